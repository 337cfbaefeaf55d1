#pragma once
// The passwords of the window and its checker: those the user gave in this session (memory
// only) and those the user asked to keep in the desktop keyring, with the policy around them.
// A password is taken from memory, else from the keyring when the account keeps it there, else
// asked for; it goes into the keyring once the server accepted it; a refused one is forgotten
// in both places, so that the next use asks again.
//
// For an account that signs in with an OAuth provider the "password" is a fresh access token
// (TOAuthSignIns): obtained by refreshing the sign-in, or by signing in again when the user
// agrees.
//
// All of this holds for accounts of the settings file. A fixed account (the demo, a session
// without a settings file) has the one password it was given: it is neither stored nor
// forgotten.
#include <map>
#include <set>
#include <string>

#include "app/rook/Keyring.h"
#include "app/rook/MailSession.h"
#include "app/rook/OAuthSignIns.h"

class QWidget;

namespace rook::app {

class TCredentials {
public:
    // dialogParent: the window the password dialog opens over.
    explicit TCredentials(const TMailSession& session, QWidget* dialogParent = nullptr);
    ~TCredentials();
    TCredentials(const TCredentials&) = delete;
    TCredentials& operator=(const TCredentials&) = delete;

    // The password of account known in this session; empty when there is none.
    const std::string& Password(const TMailAccount& account) const;
    void SetPassword(const TMailAccount& account, std::string password);
    // Forgets the session's password of account (the keyring keeps its own).
    void Forget(const TMailAccount& account);

    // Makes the password of account known: from memory, else from the keyring when the account
    // keeps it there, else (mayAsk) from the user. False when there is none (or the user
    // cancelled).
    bool Obtain(const TMailAccount& account, bool mayAsk);
    // The server accepted the password: kept in the keyring when the account asks for that.
    // False when it was to be kept and could not be (Keyring().LastError() says why): it is
    // then kept for this session only.
    bool Accepted(const TMailAccount& account);
    // The server refused the password: forgotten here and in the keyring.
    void Refused(const TMailAccount& account);

    TKeyring& Keyring() { return keyring_; }
    // The sign-ins of accounts that log in with an OAuth provider.
    TOAuthSignIns& SignIns() { return signIns_; }

private:
    bool Ask(const TMailAccount& account);
    // The passwords belong to accounts of the settings file (not to a fixed account).
    bool Managed() const;

    const TMailSession& session_;
    QWidget* dialogParent_;
    // Both by AccountIdentity.
    std::map<std::string, std::string> passwords_;
    TKeyring keyring_;
    TOAuthSignIns signIns_;
    // Keyring entries known to hold the session's password (read from there, or written).
    std::set<std::string> inKeyring_;
};

}  // namespace rook::app
