// The OAuth client against a real authorization server (oidc-provider) on loopback, and the
// tokens it gets against a real Dovecot whose oauth2 passdb checks them by introspection.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <optional>
#include <string>

#include "OAuthTestServers.h"
#include "app/oauth/OAuthClient.h"
#include "pop3/RkPOP3.h"
#include "pop3/RkSASLCollection.h"
#include "sasl/RkSASLOAuth.h"
#include "support/TempDir.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::test {
namespace {

using app::TOAuthClient;
using app::TOAuthError;
using app::TOAuthMechanism;
using app::TOAuthProvider;
using app::TOAuthResult;

// Logs in to the OAuth Dovecot with the token and returns the message count; a refused token
// raises (the STAT of a session that is not logged in is refused).
int MessagesWithToken(const std::string& user, const QString& token, TOAuthMechanism mechanism) {
    const TOAuthTestServers& s = OAuthTestServers();
    TRkSSLIOHandlerSocketOpenSSL handler;
    TRkPOP3 client;
    client.SetIOHandler(&handler);
    client.SetHost(s.PopHost);
    client.SetUseTLS(utUseImplicitTLS);
    client.SetPort(s.PopsPort);
    client.SetReadTimeout(15000);
    handler.SetHost(s.PopHost);
    handler.SSLOptions()->SetRootCertFile(s.CAFile);
    handler.SSLOptions()->SetMethod(sslvSSLv23);
    TRkSASLXOAuth2 xoauth2;
    TRkSASLOAuthBearer oauthbearer;
    oauthbearer.SetHost(s.PopHost);
    oauthbearer.SetPort(s.PopsPort);
    TRkSASLOAuthBearerBase& sasl = mechanism == TOAuthMechanism::XOAUTH2
                                       ? static_cast<TRkSASLOAuthBearerBase&>(xoauth2)
                                       : static_cast<TRkSASLOAuthBearerBase&>(oauthbearer);
    sasl.SetUsername(user);
    sasl.SetAccessToken(token.toStdString());
    client.SetAuthType(atSASL);
    client.SASLMechanisms().Add()->SetSASL(&sasl);
    client.OpenConnection();
    const int count = client.MessageCount();
    client.CloseConnection();
    return count;
}

TOAuthClient::TOptions Options() {
    TOAuthClient::TOptions o;
    o.RootCertFile = QString::fromStdString(OAuthTestServers().CAFile);
    o.RequestTimeoutMs = 15000;
    o.SignInTimeoutMs = 60000;
    return o;
}

TOAuthResult SignIn(TOAuthClient& client, const TBrowserUser& browser) {
    return app::WaitForResult([&](TOAuthClient::TFinished done) {
        client.SignInWithBrowser(
            [&](const QUrl& url) { return app::OpenWithCommand(browser.Command(), url); },
            std::move(done));
    });
}

TOAuthResult Refresh(TOAuthClient& client, const QString& refreshToken) {
    return app::WaitForResult(
        [&](TOAuthClient::TFinished done) { client.Refresh(refreshToken, std::move(done)); });
}

// No token material of the result in the environment of the process or a text that was shown.
void ExpectNoTokenIn(const TOAuthResult& result, const std::string& shown) {
    const QString env = QProcessEnvironment::systemEnvironment().toStringList().join(u'\n');
    for (const QString& secret : {result.Tokens.AccessToken, result.Tokens.RefreshToken}) {
        if (secret.isEmpty()) continue;
        EXPECT_FALSE(env.contains(secret));
        EXPECT_EQ(shown.find(secret.toStdString()), std::string::npos) << shown;
        EXPECT_FALSE(result.Message.contains(secret));
    }
}

struct TMechanismCase {
    const char* Name;
    TOAuthMechanism Mechanism;
    bool WithClientSecret;
};

class BrowserSignIn : public ::testing::TestWithParam<TMechanismCase> {};

// The first sign-in: the browser signs in and consents, lands on the loopback page, the code
// becomes tokens and Dovecot takes the access token with either mechanism.
TEST_P(BrowserSignIn, GivesTokensTheServerTakes) {
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.Login);
    TOAuthClient client(s.Provider(GetParam().WithClientSecret ? s.SecretClientId : s.ClientId),
                        Options());
    const TOAuthResult result = SignIn(client, browser);
    ASSERT_TRUE(result.Ok()) << result.Message.toStdString();
    EXPECT_FALSE(result.Tokens.RefreshToken.isEmpty());
    EXPECT_TRUE(result.Tokens.ExpiresAt.isValid());
    const std::string report = browser.Report();
    EXPECT_EQ(report.rfind("landed 200", 0), 0u) << report;
    EXPECT_NE(report.find("return to Rook"), std::string::npos) << report;
    EXPECT_EQ(MessagesWithToken(s.Login, result.Tokens.AccessToken, GetParam().Mechanism),
              s.MessageCount);
    EXPECT_THROW(MessagesWithToken(s.Login, result.Tokens.AccessToken + "x", GetParam().Mechanism),
                 ERkException);
    ExpectNoTokenIn(result, report);
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, BrowserSignIn,
    ::testing::Values(TMechanismCase{"XOAUTH2", TOAuthMechanism::XOAUTH2, false},
                      TMechanismCase{"OAUTHBEARER", TOAuthMechanism::OAUTHBEARER, false},
                      TMechanismCase{"XOAUTH2WithClientSecret", TOAuthMechanism::XOAUTH2, true}),
    [](const auto& param) { return std::string(param.param.Name); });

// An access token that ran out is refused by the server; the refresh token gives a new one
// without the user, and a new refresh token replaces the old one.
TEST(OAuthTokens, AnExpiredAccessTokenIsRefreshed) {
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.Login);
    TOAuthClient client(s.Provider(s.ShortClientId), Options());
    const TOAuthResult first = SignIn(client, browser);
    ASSERT_TRUE(first.Ok()) << first.Message.toStdString();
    EXPECT_EQ(MessagesWithToken(s.Login, first.Tokens.AccessToken, TOAuthMechanism::XOAUTH2),
              s.MessageCount);
    QThread::sleep(static_cast<unsigned long>(s.ShortTtl) + 1);
    EXPECT_TRUE(first.Tokens.NeedsRefresh(QDateTime::currentDateTimeUtc()));
    EXPECT_THROW(MessagesWithToken(s.Login, first.Tokens.AccessToken, TOAuthMechanism::XOAUTH2),
                 ERkException);
    const TOAuthResult second = Refresh(client, first.Tokens.RefreshToken);
    ASSERT_TRUE(second.Ok()) << second.Message.toStdString();
    EXPECT_NE(second.Tokens.AccessToken, first.Tokens.AccessToken);
    EXPECT_FALSE(second.Tokens.RefreshToken.isEmpty());
    EXPECT_FALSE(second.Tokens.NeedsRefresh(QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(MessagesWithToken(s.Login, second.Tokens.AccessToken, TOAuthMechanism::OAUTHBEARER),
              s.MessageCount);
}

// A refresh token the user revoked at the provider, or that sign-out revoked, asks for a new
// sign-in; the access tokens of the grant stop working too.
TEST(OAuthTokens, ARevokedRefreshTokenAsksToSignInAgain) {
    const TOAuthTestServers& s = OAuthTestServers();
    for (bool bySignOut : {false, true}) {
        SCOPED_TRACE(bySignOut ? "revoked by sign-out" : "revoked at the provider");
        TempDir dir;
        TBrowserUser browser(dir.Path(), s.LibraryRevokeLogin);
        TOAuthClient client(s.Provider(s.ClientId), Options());
        const TOAuthResult signedIn = SignIn(client, browser);
        ASSERT_TRUE(signedIn.Ok()) << signedIn.Message.toStdString();
        if (bySignOut) {
            const TOAuthResult revoked = app::WaitForResult([&](TOAuthClient::TFinished done) {
                client.Revoke(signedIn.Tokens.RefreshToken, std::move(done));
            });
            EXPECT_TRUE(revoked.Ok()) << revoked.Message.toStdString();
        } else {
            RevokeAllGrants(s.LibraryRevokeLogin);
        }
        const TOAuthResult refreshed = Refresh(client, signedIn.Tokens.RefreshToken);
        EXPECT_EQ(refreshed.Error, TOAuthError::SignInAgain) << refreshed.Message.toStdString();
        EXPECT_TRUE(refreshed.Message.contains(QLatin1String("Sign in again")))
            << refreshed.Message.toStdString();
        EXPECT_TRUE(refreshed.Tokens.AccessToken.isEmpty());
        EXPECT_FALSE(refreshed.Message.contains(signedIn.Tokens.RefreshToken));
        if (!bySignOut) {
            EXPECT_THROW(MessagesWithToken(s.LibraryRevokeLogin, signedIn.Tokens.AccessToken,
                                           TOAuthMechanism::XOAUTH2),
                         ERkException);
        }
    }
}

struct TRefusedCase {
    const char* Name;
    TBrowserTamper Tamper;
    bool UntrustedTokenEndpoint;
    TOAuthError Expected;
};

class RefusedSignIn : public ::testing::TestWithParam<TRefusedCase> {};

// A redirect with another state, a code whose challenge belongs to another verifier, and a
// token endpoint whose certificate does not verify: no tokens, a clear reason.
TEST_P(RefusedSignIn, GivesNoTokens) {
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.Login, GetParam().Tamper);
    TOAuthProvider provider = s.Provider(s.ClientId);
    if (GetParam().UntrustedTokenEndpoint)
        provider.Endpoints.TokenEndpoint = s.UntrustedIssuer + "/token";
    const size_t untrustedEventsBefore = ProviderEvents(s.UntrustedEvents).size();
    TOAuthClient client(provider, Options());
    const TOAuthResult result = SignIn(client, browser);
    EXPECT_EQ(result.Error, GetParam().Expected) << result.Message.toStdString();
    EXPECT_TRUE(result.Tokens.AccessToken.isEmpty());
    EXPECT_FALSE(result.Message.isEmpty());
    const std::string report = browser.Report();
    if (GetParam().Tamper == TBrowserTamper::State) {
        EXPECT_NE(report.find("did not accept"), std::string::npos) << report;
    }
    if (GetParam().Tamper == TBrowserTamper::Challenge) {
        bool refusedByServer = false;
        for (const QJsonObject& e : ProviderEvents(s.Events))
            refusedByServer |=
                e.value(QLatin1String("kind")).toString() == QLatin1String("grant_error") &&
                e.value(QLatin1String("detail"))
                    .toString()
                    .contains(QLatin1String("code_verifier does not match"));
        EXPECT_TRUE(refusedByServer);
    }
    // Not one request reached the server behind the untrusted certificate.
    EXPECT_EQ(ProviderEvents(s.UntrustedEvents).size(), untrustedEventsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSignIn,
    ::testing::Values(TRefusedCase{"WrongState", TBrowserTamper::State, false,
                                   TOAuthError::StateMismatch},
                      TRefusedCase{"WrongCodeVerifier", TBrowserTamper::Challenge, false,
                                   TOAuthError::SignInAgain},
                      TRefusedCase{"UntrustedTokenEndpoint", TBrowserTamper::None, true,
                                   TOAuthError::Certificate}),
    [](const auto& param) { return std::string(param.param.Name); });

// The device flow: the user code is shown, the user signs in elsewhere, and the polls keep to
// the interval, 5 s longer after the provider's slow_down.
TEST(DeviceSignIn, HonoursIntervalAndSlowDown) {
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TOAuthClient client(s.Provider(s.ClientId), Options());
    std::optional<app::TDeviceCode> shown;
    const TOAuthResult result = app::WaitForResult([&](TOAuthClient::TFinished done) {
        client.SignInWithDevice(
            [&](const app::TDeviceCode& code) {
                shown = code;
                TBrowserUser browser(dir.Path(), s.Login, TBrowserTamper::None,
                                     code.UserCode.toStdString());
                EXPECT_EQ(browser.Run(code.VerificationUri), 0) << browser.Report();
            },
            std::move(done));
    });
    ASSERT_TRUE(result.Ok()) << result.Message.toStdString();
    ASSERT_TRUE(shown);
    EXPECT_EQ(MessagesWithToken(s.Login, result.Tokens.AccessToken, TOAuthMechanism::XOAUTH2),
              s.MessageCount);

    std::vector<QJsonObject> polls;
    for (const QJsonObject& e : ProviderEvents(s.Events))
        if (e.value(QLatin1String("user_code")).toString() == shown->UserCode) polls.push_back(e);
    ASSERT_GE(polls.size(), 2u);
    EXPECT_EQ(polls[0].value(QLatin1String("outcome")).toString(), QLatin1String("slow_down"));
    for (size_t i = 1; i < polls.size(); ++i) {
        EXPECT_EQ(polls[i].value(QLatin1String("outcome")).toString(), QLatin1String("polled"))
            << i;
        const double gap = polls[i].value(QLatin1String("t")).toDouble() -
                           polls[i - 1].value(QLatin1String("t")).toDouble();
        EXPECT_GE(gap, polls[i].value(QLatin1String("interval")).toDouble() - 0.2) << i;
    }
}

// Without a client id nothing is sent, and the text says how to register one.
TEST(OAuthConfiguration, NoClientIdSaysHowToRegisterOne) {
    for (const TOAuthProvider& preset : app::OAuthPresets()) {
        TOAuthProvider provider = preset;
        provider.ClientId.clear();
        TOAuthClient client(provider, Options());
        bool opened = false;
        const TOAuthResult result = app::WaitForResult([&](TOAuthClient::TFinished done) {
            client.SignInWithBrowser([&](const QUrl&) { return opened = true; }, std::move(done));
        });
        EXPECT_EQ(result.Error, TOAuthError::NotConfigured);
        EXPECT_FALSE(opened);
        EXPECT_TRUE(result.Message.contains(QLatin1String("To register your own")))
            << result.Message.toStdString();
    }
}

// A user who never comes back: the wait ends at the limit; Cancel ends it at once.
TEST(OAuthConfiguration, TheBrowserWaitEnds) {
    const TOAuthTestServers& s = OAuthTestServers();
    TOAuthClient::TOptions options = Options();
    options.SignInTimeoutMs = 1500;
    TOAuthClient client(s.Provider(s.ClientId), options);
    const TOAuthResult timedOut = app::WaitForResult([&](TOAuthClient::TFinished done) {
        client.SignInWithBrowser([](const QUrl&) { return true; }, std::move(done));
    });
    EXPECT_EQ(timedOut.Error, TOAuthError::TimedOut);
    QTimer canceller;
    canceller.setSingleShot(true);
    QObject::connect(&canceller, &QTimer::timeout, [&] { client.Cancel(); });
    const TOAuthResult cancelled = app::WaitForResult([&](TOAuthClient::TFinished done) {
        client.SignInWithBrowser([&](const QUrl&) { return true; }, std::move(done));
        canceller.start(100);
    });
    EXPECT_EQ(cancelled.Error, TOAuthError::Cancelled);
    EXPECT_FALSE(client.Busy());
}

}  // namespace
}  // namespace rook::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
