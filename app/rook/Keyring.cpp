#include "app/rook/Keyring.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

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
    QTimer::singleShot(TKeyring::TimeoutMs, &loop, &QEventLoop::quit);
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

QString KeyringKey(const TMailAccount& account) {
    return QString::fromStdString(account.User + "@" + account.Host + ":" +
                                  std::to_string(account.Port));
}

std::optional<std::string> TKeyring::Read(const TMailAccount& account) {
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(KeyringKey(account));
    const QKeychain::Error error = Run(job, lastError_);
    if (error == QKeychain::EntryNotFound) lastError_.clear();
    if (error != QKeychain::NoError) return std::nullopt;
    return job.textData().toStdString();
}

bool TKeyring::Write(const TMailAccount& account, const std::string& password) {
    QKeychain::WritePasswordJob job(Service);
    job.setKey(KeyringKey(account));
    job.setTextData(QString::fromStdString(password));
    return Run(job, lastError_) == QKeychain::NoError;
}

void TKeyring::Forget(const TMailAccount& account) {
    QKeychain::DeletePasswordJob job(Service);
    job.setKey(KeyringKey(account));
    if (Run(job, lastError_) == QKeychain::EntryNotFound) lastError_.clear();
}

}  // namespace rook::app
