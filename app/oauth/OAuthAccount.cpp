/*
 * Ties one mail account to an OAuth client and a refresh token store, and blocks the caller until
 * each asynchronous client operation has its result. The account's settings are laid over a preset
 * or an empty custom provider, and the client is built from that. Sign-ins pass through Keep,
 * which holds the tokens in memory and writes the refresh token to the store. FreshAccessToken and
 * SignOut use the held refresh token first and ask the store only when there is none, under the
 * same RefreshTokenKey.
 */
#include "app/oauth/OAuthAccount.h"

#include <QDateTime>

#include "app/keyring/KeyringJob.h"
#include "app/shared/AccountIdentity.h"

namespace rook::app {

namespace {

// An empty setting means "not set", so it keeps the preset's value; a setting can replace a preset
// value but cannot blank it.
void Override(std::string& field, const std::string& setting) {
    if (!setting.empty()) field = setting;
}

}  // namespace

std::optional<QString> TKeyringTokenStore::Read(const QString& key) {
    QKeychain::ReadPasswordJob job(KeyringService);
    job.setKey(key);
    const QKeychain::Error error = RunKeyringJob(job, TKeyringTokenStore::TimeoutMs, lastError_);
    // A missing entry is an ordinary answer, not a failure: the caller still gets nothing, but
    // LastError() stays empty.
    if (error == QKeychain::EntryNotFound) lastError_.clear();
    if (error != QKeychain::NoError) return std::nullopt;
    return job.textData();
}

bool TKeyringTokenStore::Write(const QString& key, const QString& token) {
    QKeychain::WritePasswordJob job(KeyringService);
    job.setKey(key);
    job.setTextData(token);
    return RunKeyringJob(job, TKeyringTokenStore::TimeoutMs, lastError_) == QKeychain::NoError;
}

void TKeyringTokenStore::Forget(const QString& key) {
    QKeychain::DeletePasswordJob job(KeyringService);
    job.setKey(key);
    // Forgetting a token that was not stored counts as done, so signing out twice leaves no error
    // behind.
    if (RunKeyringJob(job, TKeyringTokenStore::TimeoutMs, lastError_) == QKeychain::EntryNotFound)
        lastError_.clear();
}

QString RefreshTokenKey(const TMailAccount& account) {
    return QString::fromStdString("oauth:" + AccountIdentity(account));
}

TOAuthProvider OAuthProviderFor(const TMailAccount& account) {
    const TOAuthSettings& s = account.OAuth;
    TOAuthProvider provider;
    if (const TOAuthProvider* preset = FindOAuthPreset(s.Provider)) {
        // A copy, so that the overrides below change this account's provider and not the shared
        // preset.
        provider = *preset;
    } else {
        provider = CustomOAuthProvider({});
    }
    Override(provider.ClientId, s.ClientId);
    Override(provider.ClientSecret, s.ClientSecret);
    Override(provider.Endpoints.Issuer, s.Issuer);
    Override(provider.Endpoints.AuthorizationEndpoint, s.AuthorizationEndpoint);
    Override(provider.Endpoints.TokenEndpoint, s.TokenEndpoint);
    Override(provider.Endpoints.DeviceAuthorizationEndpoint, s.DeviceEndpoint);
    Override(provider.Endpoints.RevocationEndpoint, s.RevocationEndpoint);
    Override(provider.Endpoints.Scope, s.Scope);
    ParseOAuthMechanism(s.Mechanism, provider.Mechanism);
    // Host and port come from the account even when a preset matched.
    provider.Host = account.Host;
    provider.Port = account.Port;
    return provider;
}

TOAuthClient::TOptions TOAuthAccount::DefaultOptions(const TMailAccount& account) {
    TOAuthClient::TOptions options;
    options.RootCertFile = QString::fromStdString(account.RootCertFile);
    options.RequestTimeoutMs = account.ReadTimeout;
    return options;
}

TOAuthAccount::TOAuthAccount(const TMailAccount& account, TRefreshTokenStore& store,
                             TOAuthClient::TOptions options)
    : account_(account), store_(store), client_(OAuthProviderFor(account), std::move(options)) {}

TOAuthResult TOAuthAccount::Keep(TOAuthResult result) {
    if (!result.Ok()) return result;
    // Reached only on success, so a failed sign-in leaves the earlier tokens and the stored entry
    // as they were.
    tokens_ = result.Tokens;
    // A provider that rotates refresh tokens invalidates the old one: the new one is stored.
    sessionOnly_ = !tokens_.RefreshToken.isEmpty() &&
                   !store_.Write(RefreshTokenKey(account_), tokens_.RefreshToken);
    return result;
}

TOAuthResult TOAuthAccount::SignInWithBrowser(const TOAuthClient::TOpenBrowser& open) {
    return Keep(WaitForResult(
        [&](TOAuthClient::TFinished done) { client_.SignInWithBrowser(open, std::move(done)); }));
}

TOAuthResult TOAuthAccount::SignInWithDevice(const TOAuthClient::TShowDeviceCode& show) {
    return Keep(WaitForResult(
        [&](TOAuthClient::TFinished done) { client_.SignInWithDevice(show, std::move(done)); }));
}

TOAuthResult TOAuthAccount::FreshAccessToken() {
    if (!tokens_.NeedsRefresh(QDateTime::currentDateTimeUtc())) {
        TOAuthResult held;
        held.Tokens = tokens_;
        return held;
    }
    // The held token comes first: when the store could not keep it, this is the only copy. The
    // store serves the first call after a start.
    QString refreshToken = tokens_.RefreshToken;
    if (refreshToken.isEmpty())
        refreshToken = store_.Read(RefreshTokenKey(account_)).value_or(QString());
    if (refreshToken.isEmpty()) {
        TOAuthResult none;
        none.Error = TOAuthError::SignInAgain;
        none.Message = QStringLiteral("Not signed in with %1. Sign in first.")
                           .arg(QString::fromStdString(Provider().DisplayName));
        return none;
    }
    TOAuthResult result = WaitForResult(
        [&](TOAuthClient::TFinished done) { client_.Refresh(refreshToken, std::move(done)); });
    if (result.Error == TOAuthError::SignInAgain) {
        // Only SignInAgain drops the grant. A timeout or network failure falls through to the next
        // return and keeps the refresh token for a later try.
        tokens_.Clear();
        sessionOnly_ = false;
        store_.Forget(RefreshTokenKey(account_));
        return result;
    }
    if (!result.Ok()) return result;
    // Kept in the store only when it changed, so that a check does not write the keyring.
    if (result.Tokens.RefreshToken == refreshToken && !sessionOnly_) {
        // Comparing works for providers that send no new refresh token too, because the client
        // then fills in the one it was given.
        tokens_ = result.Tokens;
        return result;
    }
    // Also taken with an unchanged token while sessionOnly_ is set, so each refresh tries the
    // store again.
    return Keep(std::move(result));
}

TOAuthResult TOAuthAccount::SignOut() {
    // Read before anything is cleared, since the revocation has to send it.
    QString refreshToken = tokens_.RefreshToken;
    if (refreshToken.isEmpty())
        refreshToken = store_.Read(RefreshTokenKey(account_)).value_or(QString());
    TOAuthResult result = WaitForResult(
        [&](TOAuthClient::TFinished done) { client_.Revoke(refreshToken, std::move(done)); });
    tokens_.Clear();
    sessionOnly_ = false;
    store_.Forget(RefreshTokenKey(account_));
    return result;
}

// Asks the store when no token is held, so with a keyring store this may wait up to its TimeoutMs.
bool TOAuthAccount::SignedIn() {
    return !tokens_.RefreshToken.isEmpty() || store_.Read(RefreshTokenKey(account_)).has_value();
}

}  // namespace rook::app
