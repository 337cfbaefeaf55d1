#pragma once
// An account's sign-in with its OAuth provider, as both programs use it: the provider made from
// the account's settings, the access token in memory only, the refresh token in the desktop
// keyring only (or, where there is no keyring, in memory for the session, which the caller can
// tell the user). The access token is refreshed shortly before it expires; a refused refresh
// forgets the refresh token, so that the user is asked to sign in once, not at every check.
#include <QString>

#include <optional>

#include "app/oauth/OAuthClient.h"
#include "app/oauth/OAuthProvider.h"
#include "app/shared/MailSettings.h"

namespace rook::app {

// Where refresh tokens are kept between runs.
class TRefreshTokenStore {
public:
    virtual ~TRefreshTokenStore() = default;
    // The stored token, or nothing (none stored, or no store to ask).
    virtual std::optional<QString> Read(const QString& key) = 0;
    // False when there is no store to keep it.
    virtual bool Write(const QString& key, const QString& token) = 0;
    virtual void Forget(const QString& key) = 0;
};

// The desktop keyring (Secret Service through QtKeychain); never a file.
class TKeyringTokenStore : public TRefreshTokenStore {
public:
    // Longest wait for the keyring service; it may have to start first.
    static constexpr int TimeoutMs = 10000;

    std::optional<QString> Read(const QString& key) override;
    bool Write(const QString& key, const QString& token) override;
    void Forget(const QString& key) override;
    // Why the last operation failed; empty after a success.
    const QString& LastError() const { return lastError_; }

private:
    QString lastError_;
};

// The keyring entry of an account's refresh token: by its identity (AccountIdentity).
QString RefreshTokenKey(const TMailAccount& account);

// The provider of an account: the preset it names with what the account's settings add or
// change (client id, mechanism, endpoints, scope), or a custom provider made of the settings.
TOAuthProvider OAuthProviderFor(const TMailAccount& account);

class TOAuthAccount {
public:
    TOAuthAccount(const TMailAccount& account, TRefreshTokenStore& store)
        : TOAuthAccount(account, store, DefaultOptions(account)) {}
    TOAuthAccount(const TMailAccount& account, TRefreshTokenStore& store,
                  TOAuthClient::TOptions options);
    // The options for an account: its extra root certificates, and its read time limit for
    // each request.
    static TOAuthClient::TOptions DefaultOptions(const TMailAccount& account);

    const TMailAccount& Account() const { return account_; }
    const TOAuthProvider& Provider() const { return client_.Provider(); }
    const TOAuthTokens& Tokens() const { return tokens_; }

    // Signs in and keeps the result: the access token here, the refresh token in the store.
    TOAuthResult SignInWithBrowser(const TOAuthClient::TOpenBrowser& open);
    TOAuthResult SignInWithDevice(const TOAuthClient::TShowDeviceCode& show);
    // The access token to log in with: the one held while it is fresh, else a new one for the
    // refresh token. SignInAgain when there is none, or the provider refused it (it is then
    // forgotten).
    TOAuthResult FreshAccessToken();
    // Revokes the refresh token where the provider can, and forgets both tokens; the tokens
    // are forgotten even when the provider could not be reached.
    TOAuthResult SignOut();
    // The server refused the access token: the next FreshAccessToken() gets a new one.
    void DropAccessToken() { tokens_.AccessToken.clear(); }
    // Ends a sign-in that is waiting for the user.
    void Cancel() { client_.Cancel(); }

    // A refresh token is held here or in the store.
    bool SignedIn();
    // The last sign-in could not be stored: its refresh token lives only as long as this object.
    bool KeptForSessionOnly() const { return sessionOnly_; }

private:
    TOAuthResult Keep(TOAuthResult result);

    TMailAccount account_;
    TRefreshTokenStore& store_;
    TOAuthClient client_;
    TOAuthTokens tokens_;
    bool sessionOnly_ = false;
};

}  // namespace rook::app
