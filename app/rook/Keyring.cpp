#include "app/rook/Keyring.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include "app/shared/AccountIdentity.h"

namespace rook::app {

namespace {

const QString Service = QStringLiteral("rook mail checker");

// Runs job and waits for it, TKeyring::TimeoutMs at most; the job's error, or OtherError on
// time-out.
QKeychain::Error Run(QKeychain::Job& job, QString& error) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A timer of its own rather than QTimer::singleShot: it goes when the wait ends.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(TKeyring::TimeoutMs);
    job.start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        error = QStringLiteral("The keyring did not answer");
        return QKeychain::OtherError;
    }
    error = job.error() == QKeychain::NoError ? QString() : job.errorString();
    return job.error();
}

}  // namespace

std::optional<std::string> TKeyring::Read(const TMailAccount& account) {
    if (std::optional<std::string> password = ReadEntry(AccountIdentity(account))) {
        return password;
    }
    if (!lastError_.isEmpty()) return std::nullopt;
    // An entry an earlier version stored under user, host and port moves to the identity once.
    std::optional<std::string> legacy = ReadEntry(LegacyAccountKey(account));
    if (legacy && Write(account, *legacy)) ForgetEntry(LegacyAccountKey(account));
    return legacy;
}

std::optional<std::string> TKeyring::ReadEntry(const std::string& key) {
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(QString::fromStdString(key));
    const QKeychain::Error error = Run(job, lastError_);
    if (error == QKeychain::EntryNotFound) lastError_.clear();
    if (error != QKeychain::NoError) return std::nullopt;
    return job.textData().toStdString();
}

bool TKeyring::Write(const TMailAccount& account, const std::string& password) {
    QKeychain::WritePasswordJob job(Service);
    job.setKey(QString::fromStdString(AccountIdentity(account)));
    job.setTextData(QString::fromStdString(password));
    return Run(job, lastError_) == QKeychain::NoError;
}

void TKeyring::Forget(const TMailAccount& account) { ForgetEntry(AccountIdentity(account)); }

void TKeyring::ForgetEntry(const std::string& key) {
    QKeychain::DeletePasswordJob job(Service);
    job.setKey(QString::fromStdString(key));
    if (Run(job, lastError_) == QKeychain::EntryNotFound) lastError_.clear();
}

}  // namespace rook::app
