#pragma once
// Signing in with an OAuth 2.0 provider (RFC 6749) from a desktop program, over Qt Network:
//   - the authorization code flow with PKCE (RFC 7636, S256) for native apps (RFC 8252): the
//     browser opens the provider's page, the answer comes to a loopback redirect on 127.0.0.1
//     at a port chosen at run time, its state is checked, and the code is exchanged at once;
//   - the device authorization grant (RFC 8628) for machines without a browser, polling at the
//     interval the provider asks for and slower after slow_down;
//   - refreshing the access token, and revoking a token on sign-out (RFC 7009).
// Every request goes over HTTPS with the certificate chain and the host name checked; a
// redirect of a request is not followed. Tokens, codes, verifiers and states live in memory
// only: nothing here writes them to a file, a log, the environment, a command line or an
// error text, and a provider's error text is cleaned of anything the request carried.
//
// The operations run in the Qt event loop of the calling thread and end by calling their
// completion exactly once: on success, on failure, on Cancel() or when the client is
// destroyed (then with Cancelled). Every one of them has a time limit.
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "app/oauth/OAuthProvider.h"

namespace rook::app {

struct TOAuthTokens {
    // The access token is taken as expired this long before it does, at most a quarter of its
    // lifetime, so that a check does not start with a token that runs out on the way.
    static constexpr int RefreshMarginSeconds = 60;

    QString AccessToken;
    QString RefreshToken;
    QDateTime IssuedAt;   // UTC
    QDateTime ExpiresAt;  // UTC; invalid when the provider did not say
    QString Scope;        // as granted, when the provider said

    bool HasAccessToken() const { return !AccessToken.isEmpty(); }
    // No access token, or one that expires within the margin.
    bool NeedsRefresh(const QDateTime& now) const;
    void Clear();
};

enum class TOAuthError {
    None,
    NotConfigured,  // no client id, an endpoint missing or not https
    Cancelled,      // Cancel(), or the client went away
    TimedOut,       // the user did not finish in time, or the provider did not answer
    StateMismatch,  // the redirect did not answer Rook's own request
    SignInAgain,    // invalid_grant: the refresh token or code is no longer valid
    AccessDenied,   // the user or the provider declined
    Certificate,    // the provider's certificate did not verify
    Network,        // no connection
    Protocol        // any other refusal or an answer that is not OAuth
};

struct TOAuthResult {
    TOAuthError Error = TOAuthError::None;
    QString Message;  // for the user; never token material
    TOAuthTokens Tokens;

    bool Ok() const { return Error == TOAuthError::None; }
};

// What the user needs for the device flow: where to go and which code to type there.
struct TDeviceCode {
    QUrl VerificationUri;
    QUrl VerificationUriComplete;  // with the code in it; may be empty
    QString UserCode;
    int ExpiresIn = 0;  // seconds
};

class TOAuthClient {
public:
    struct TOptions {
        QString RootCertFile;             // extra trusted root certificates (PEM); empty for none
        int RequestTimeoutMs = 30000;     // one HTTPS request
        int SignInTimeoutMs = 5 * 60000;  // the user's part of the browser sign-in
    };
    // Longest answer read from the provider.
    static constexpr qint64 MaxAnswerBytes = 256 * 1024;
    // The longest wait for the device flow, whatever the provider allows.
    static constexpr int MaxDeviceWaitSeconds = 30 * 60;

    using TFinished = std::function<void(const TOAuthResult&)>;
    using TOpenBrowser = std::function<bool(const QUrl&)>;
    using TShowDeviceCode = std::function<void(const TDeviceCode&)>;

    TOAuthClient(TOAuthProvider provider, TOptions options);
    ~TOAuthClient();
    TOAuthClient(const TOAuthClient&) = delete;
    TOAuthClient& operator=(const TOAuthClient&) = delete;

    const TOAuthProvider& Provider() const;

    // Opens the authorization address with open (false: the browser could not be started) and
    // waits for the answer on the loopback redirect; then exchanges the code.
    void SignInWithBrowser(const TOpenBrowser& open, TFinished done);
    // Asks for a device code, hands it to show, and polls until the user has signed in.
    void SignInWithDevice(const TShowDeviceCode& show, TFinished done);
    // New tokens for a refresh token; a provider that sends no new refresh token leaves the
    // given one in the result.
    void Refresh(const QString& refreshToken, TFinished done);
    // Revokes a refresh token where the provider has a revocation endpoint; without one it
    // succeeds at once (there is nothing to tell the provider).
    void Revoke(const QString& refreshToken, TFinished done);
    // Ends the running operation with Cancelled.
    void Cancel();
    bool Busy() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};

// Starts an operation and runs the event loop until it has finished; for the console and
// tests. Every operation has a time limit, so this returns.
TOAuthResult WaitForResult(const std::function<void(TOAuthClient::TFinished)>& start);

// Starts command (split as a shell would, without running a shell) with the address as its
// last argument; false when it could not be started. The programs' "browser command" setting.
bool OpenWithCommand(const QString& command, const QUrl& url);

// The state text of a sign-in for the user, e.g. "expires 19 Dec 2026 21:04".
QString DescribeExpiry(const TOAuthTokens& tokens);

}  // namespace rook::app
