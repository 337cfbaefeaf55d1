/*
 * Stores, reads and deletes passwords in the desktop keyring by running one QtKeychain job at a
 * time through RunKeyringJob with a time limit. The public calls turn an account into its key, and
 * the entry helpers do the work. They share lastError_, which Read also uses to tell a missing
 * entry from a keyring that failed.
 */
#include "app/rook/Keyring.h"

#include "app/keyring/KeyringJob.h"
#include "app/shared/AccountIdentity.h"

namespace rook::app {

std::optional<std::string> TKeyring::Read(const TMailAccount& account) {
    if (std::optional<std::string> password = ReadEntry(AccountIdentity(account))) {
        return password;
    }
    // An error here means the keyring itself failed, so a second lookup would only risk another
    // wait of up to TimeoutMs. A missing entry leaves lastError_ empty and goes on to the older
    // key.
    if (!lastError_.isEmpty()) return std::nullopt;
    // An entry an earlier version stored under user, host and port moves to the identity once.
    std::optional<std::string> legacy = ReadEntry(LegacyAccountKey(account));
    // The old entry goes only after the new one is written. If the write fails, the old one stays,
    // the password is still returned, and the next Read tries the move again.
    if (legacy && Write(account, *legacy)) ForgetEntry(LegacyAccountKey(account));
    return legacy;
}

std::optional<std::string> TKeyring::ReadEntry(const std::string& key) {
    QKeychain::ReadPasswordJob job(KeyringService);
    job.setKey(QString::fromStdString(key));
    const QKeychain::Error error = RunKeyringJob(job, TKeyring::TimeoutMs, lastError_);
    // A missing entry is an ordinary answer, not a failure to show the user; Read relies on this
    // to go on to the older key.
    if (error == QKeychain::EntryNotFound) lastError_.clear();
    if (error != QKeychain::NoError) return std::nullopt;
    return job.textData().toStdString();
}

bool TKeyring::Write(const TMailAccount& account, const std::string& password) {
    QKeychain::WritePasswordJob job(KeyringService);
    job.setKey(QString::fromStdString(AccountIdentity(account)));
    job.setTextData(QString::fromStdString(password));
    return RunKeyringJob(job, TKeyring::TimeoutMs, lastError_) == QKeychain::NoError;
}

void TKeyring::Forget(const TMailAccount& account) { ForgetEntry(AccountIdentity(account)); }

void TKeyring::ForgetEntry(const std::string& key) {
    QKeychain::DeletePasswordJob job(KeyringService);
    job.setKey(QString::fromStdString(key));
    if (RunKeyringJob(job, TKeyring::TimeoutMs, lastError_) == QKeychain::EntryNotFound)
        lastError_.clear();
}

}  // namespace rook::app
