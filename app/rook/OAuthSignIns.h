#pragma once
// The window's sign-ins with OAuth providers, one per account: the browser sign-in with a
// dialog that waits for it (and can cancel it), the access token a check logs in with, sign-out,
// and the state the settings dialog shows. Tokens stay in memory and in the keyring (see
// TOAuthAccount); what needs the user's attention is said once, not at every check.
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/oauth/OAuthAccount.h"
#include "app/shared/MailSettings.h"

class QWidget;

namespace rook::app {

class TOAuthSignIns {
public:
    // The program that opens the sign-in page; empty: the desktop's browser.
    void SetBrowserCommand(std::string command) { browserCommand_ = std::move(command); }

    // Signs account in with the browser, showing a dialog while it waits; failures are shown
    // in a message box. True when signed in.
    bool SignIn(const TMailAccount& account, QWidget* parent);
    // The access token for a check of account. When the provider wants a new sign-in, asks the
    // user whether to sign in again: at every press (mayAsk), once for periodic checks.
    std::optional<std::string> AccessToken(const TMailAccount& account, bool mayAsk,
                                           QWidget* parent);
    // The server refused the access token: the next check gets a new one.
    void TokenRefused(const TMailAccount& account);
    // Revokes where the provider can and forgets the tokens.
    void SignOut(const TMailAccount& account, QWidget* parent);
    // "Signed in as ..., access expires ..." or "Not signed in".
    QString State(const TMailAccount& account);

private:
    TOAuthAccount& Of(const TMailAccount& account);
    void TellIfSessionOnly(const TMailAccount& account, TOAuthAccount& oauth, QWidget* parent);

    TKeyringTokenStore store_;
    std::string browserCommand_;
    std::map<QString, std::unique_ptr<TOAuthAccount>> accounts_;
    std::set<QString> toldSessionOnly_;
    std::set<QString> askedAgain_;
};

}  // namespace rook::app
