#pragma once
// What scripts/oauth-test-server wrote about the running authorization server and its
// Dovecot, and the user's side of the browser step (tests/oauth/browser-user.py).
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <string>
#include <vector>

#include "app/oauth/OAuthProvider.h"

namespace rook::test {

struct TOAuthTestServers {
    std::string Issuer;
    std::string UntrustedIssuer;  // the same provider under a certificate of another CA
    std::string ClientId;         // public native client
    std::string ShortClientId;    // the same, access tokens living ShortTtl seconds
    int ShortTtl = 0;
    std::string SecretClientId;  // a client with a desktop client secret
    std::string ClientSecret;
    std::string Scope;
    std::string Login;  // account at the provider and POP3 user
    // Accounts with empty mailboxes, one for each case that revokes all of an account's
    // grants: cases run in parallel.
    std::string LibraryRevokeLogin, RookListRevokeLogin, WindowRevokeLogin;
    std::string Password;
    std::string Events;  // JSON lines
    std::string UntrustedEvents;
    std::string RevokeUrl;  // + account name
    std::string CAFile;
    std::string PopHost;
    int PopsPort = 0;
    int MessageCount = 0;  // of Login's mailbox

    // A provider for this server with the given client.
    app::TOAuthProvider Provider(const std::string& clientId) const;
};

// Reads <build>/oauth-test-servers/oauth.env once; raises std::runtime_error when the
// servers are not running (the CTest fixture "oauthservers" starts them).
const TOAuthTestServers& OAuthTestServers();

// The provider's events since the start of the run, one JSON object per line.
std::vector<QJsonObject> ProviderEvents(const std::string& path);

// How the simulated user behaves in the browser.
enum class TBrowserTamper { None, State, Challenge };

// Writes the options of tests/oauth/browser-user.py into dir and returns the browser command
// that runs it, for TOAuthClient's OpenWithCommand or a program's setting.
class TBrowserUser {
public:
    TBrowserUser(const std::string& dir, const std::string& login,
                 TBrowserTamper tamper = TBrowserTamper::None, const std::string& userCode = {});
    const QString& Command() const { return command_; }
    // What the script reported: "landed <status>", "finished <status>" or "failed ...", then
    // the text of the last page; waits up to timeoutMs for it.
    std::string Report(int timeoutMs = 20000) const;
    // Runs the script on url and waits for it; for the device flow.
    int Run(const QUrl& url) const;

private:
    std::string report_;
    std::string options_;
    QString command_;
};

// POSTs to the server's test control address: every grant of the account is revoked, as the
// user does at the provider's account page.
void RevokeAllGrants(const std::string& account);

}  // namespace rook::test
