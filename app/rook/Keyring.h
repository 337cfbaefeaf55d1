#pragma once
// The desktop keyring (the Secret Service, through QtKeychain) for passwords the user asked to
// remember, one entry per account identity (AccountIdentity). Never falls back to a file:
// without a keyring service nothing is stored and the password is asked for as before.
#include <QString>

#include <optional>
#include <string>

#include "app/shared/MailSettings.h"

namespace rook::app {

class TKeyring {
public:
    // Longest wait for the keyring service; it may have to start first.
    static constexpr int TimeoutMs = 10000;

    // The stored password of account, or nothing (none stored, no keyring, locked, refused).
    // An entry of an earlier version (LegacyAccountKey) is found too, and moved.
    std::optional<std::string> Read(const TMailAccount& account);
    // Stores the password; false when there is no keyring to hold it.
    bool Write(const TMailAccount& account, const std::string& password);
    // Forgets the stored password, if any.
    void Forget(const TMailAccount& account);

    // Why the last operation failed; empty after a success or when nothing was stored.
    const QString& LastError() const { return lastError_; }

private:
    std::optional<std::string> ReadEntry(const std::string& key);
    void ForgetEntry(const std::string& key);

    QString lastError_;
};

}  // namespace rook::app
