#pragma once
// One exchange with the desktop keyring (the Secret Service, through QtKeychain), shared by the
// password entries of the window and the sign-in entries of OAuth accounts. Never falls back to
// a file: without a keyring service the job fails and nothing is stored.
#include <QString>

#include <qt6keychain/keychain.h>

namespace rook::app {

// The service name every entry of Rook's is filed under.
inline const QString KeyringService = QStringLiteral("rook mail checker");

// Runs job and waits for it, timeoutMs at most (the service may have to start first): the job's
// error, or OtherError with "The keyring did not answer" on time-out; error gets its text
// (empty after a success).
QKeychain::Error RunKeyringJob(QKeychain::Job& job, int timeoutMs, QString& error);

}  // namespace rook::app
