// rook-list with an account that signs in with its OAuth provider, end to end: the real
// authorization server, its Dovecot, and the desktop keyring (gnome-keyring on a private
// session bus). After every case no token is found in the settings or state files, the
// output or the environment.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <fstream>
#include <memory>
#include <string>

#include "OAuthTestServers.h"
#include "PrivateSessionBus.h"
#include "app/oauth/OAuthAccount.h"
#include "support/TempDir.h"

namespace rook::test {

TPrivateSessionBus* SessionBus = nullptr;

namespace {

const char* const AccountName = "work";

// A home of rook-list's own: settings with one OAuth account, state and cache beside it.
class TOAuthHome {
public:
    TOAuthHome(const std::string& clientId, const std::string& login) {
        const TOAuthTestServers& s = OAuthTestServers();
        account_.Name = AccountName;
        account_.Host = s.PopHost;
        account_.Port = s.PopsPort;
        account_.User = login;
        account_.RootCertFile = s.CAFile;
        account_.OAuth.Provider = "custom";
        account_.OAuth.ClientId = clientId;
        account_.OAuth.Issuer = s.Issuer;
        account_.OAuth.AuthorizationEndpoint = s.Issuer + "/auth";
        account_.OAuth.TokenEndpoint = s.Issuer + "/token";
        account_.OAuth.DeviceEndpoint = s.Issuer + "/device/auth";
        account_.OAuth.RevocationEndpoint = s.Issuer + "/token/revocation";
        account_.OAuth.Scope = s.Scope;
        app::TMailSettings settings;
        settings.Accounts.push_back(account_);
        app::SaveSettings(settings, SettingsFile());
    }
    std::string Path() const { return home_.Path(); }
    std::string SettingsFile() const { return home_.Path() + "/config/rook/mailcheck.conf"; }
    const app::TMailAccount& Account() const { return account_; }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = QString::fromStdString(home_.Path());
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        return env;
    }

private:
    TempDir home_;
    app::TMailAccount account_;
};

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs rook-list with the arguments; with a login, that user signs in at the address and with
// the code rook-list prints.
TRun RookList(const TOAuthHome& home, const QStringList& arguments, const std::string& login = {}) {
    QProcess p;
    p.setProcessEnvironment(home.Environment());
    p.start(QString::fromStdString(ROOK_LIST), arguments);
    TRun run;
    if (!login.empty()) {
        // The device flow: read the code, then sign in as the user does on another machine.
        static const QRegularExpression Code(
            QStringLiteral("open (\\S+)\\nand enter the code (\\S+) "));
        QString out;
        QRegularExpressionMatch match;
        for (int waited = 0; waited < 30000 && !(match = Code.match(out)).hasMatch();
             waited += 100) {
            p.waitForReadyRead(100);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        run.Out = out.toStdString();
        if (match.hasMatch()) {
            TempDir dir;
            TBrowserUser user(dir.Path(), login, TBrowserTamper::None,
                              match.captured(2).toStdString());
            EXPECT_EQ(user.Run(QUrl(match.captured(1))), 0) << user.Report();
        } else {
            ADD_FAILURE() << "no device code in: " << run.Out;
        }
    }
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.Out += p.readAllStandardOutput().toStdString();
    run.Err = p.readAllStandardError().toStdString();
    return run;
}

QStringList Account(const QStringList& more = {}) {
    return QStringList{QStringLiteral("--account"), AccountName} + more;
}

// Nothing that looks like a token (oidc-provider's are 43 base64url characters), and not the
// refresh token the keyring holds, in any file under the home, in the output or the
// environment.
void ExpectNoTokenMaterial(const TOAuthHome& home, const std::vector<TRun>& runs,
                           const QString& refreshToken) {
    static const QRegularExpression TokenLike(QStringLiteral("[A-Za-z0-9_-]{40,}"));
    std::vector<std::pair<std::string, QString>> texts;
    QDirIterator files(QString::fromStdString(home.Path()), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (f.open(QIODevice::ReadOnly))
            texts.emplace_back(f.fileName().toStdString(), QString::fromUtf8(f.readAll()));
    }
    for (const TRun& run : runs) {
        texts.emplace_back("stdout", QString::fromStdString(run.Out));
        texts.emplace_back("stderr", QString::fromStdString(run.Err));
    }
    texts.emplace_back("environment", home.Environment().toStringList().join(u'\n'));
    for (const auto& [where, text] : texts) {
        const QRegularExpressionMatch m = TokenLike.match(text);
        EXPECT_FALSE(m.hasMatch()) << where << " holds " << m.captured().toStdString();
        if (!refreshToken.isEmpty()) {
            EXPECT_FALSE(text.contains(refreshToken)) << where;
        }
    }
}

class RookListSignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SessionBus->Started()) << SessionBus->Error().toStdString();
        const QString dir = QString::fromStdString(keyringHome_->Path());
        ASSERT_TRUE(SessionBus->StartService(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
             QStringLiteral("--components=secrets")},
            {QStringLiteral("HOME=") + dir, QStringLiteral("XDG_DATA_HOME=") + dir,
             QStringLiteral("XDG_RUNTIME_DIR=") + dir},
            "keyring-test-password", {}, QStringLiteral("org.freedesktop.secrets")))
            << SessionBus->Error().toStdString();
    }
    static std::unique_ptr<TempDir> keyringHome_;
    app::TKeyringTokenStore keyring_;
};
std::unique_ptr<TempDir> RookListSignIn::keyringHome_ = std::make_unique<TempDir>();

// --sign-in by the device flow, then listings with either mechanism and no password asked.
TEST_F(RookListSignIn, SignsInThenListsWithEitherMechanism) {
    const TOAuthTestServers& s = OAuthTestServers();
    TOAuthHome home(s.ClientId, s.Login);
    const TRun signIn = RookList(home, Account({QStringLiteral("--sign-in")}), s.Login);
    ASSERT_EQ(signIn.ExitCode, 0) << signIn.Out << signIn.Err;
    EXPECT_NE(signIn.Out.find("Signed in"), std::string::npos) << signIn.Out;
    const auto refreshToken = keyring_.Read(app::RefreshTokenKey(home.Account()));
    ASSERT_TRUE(refreshToken.has_value());

    std::vector<TRun> runs{signIn};
    for (const char* mechanism : {"XOAUTH2", "OAUTHBEARER"}) {
        app::TMailSettings settings = app::LoadSettings(home.SettingsFile());
        settings.Accounts[0].OAuth.Mechanism = mechanism;
        app::SaveSettings(settings, home.SettingsFile());
        const TRun list = RookList(home, Account());
        EXPECT_EQ(list.ExitCode, 0) << mechanism << list.Err;
        EXPECT_NE(list.Out.find("There are " + std::to_string(s.MessageCount) + " messages"),
                  std::string::npos)
            << list.Out;
        runs.push_back(list);
    }
    ExpectNoTokenMaterial(home, runs,
                          keyring_.Read(app::RefreshTokenKey(home.Account())).value_or(QString()));
    keyring_.Forget(app::RefreshTokenKey(home.Account()));
}

// Access tokens that live a few seconds: a later listing gets a new one for the kept refresh
// token, and the provider's new refresh token replaces the old one in the keyring.
TEST_F(RookListSignIn, AnExpiredAccessTokenIsRenewedWithoutTheUser) {
    const TOAuthTestServers& s = OAuthTestServers();
    TOAuthHome home(s.ShortClientId, s.Login);
    const TRun signIn = RookList(home, Account({QStringLiteral("--sign-in")}), s.Login);
    ASSERT_EQ(signIn.ExitCode, 0) << signIn.Out << signIn.Err;
    const QString first = keyring_.Read(app::RefreshTokenKey(home.Account())).value_or(QString());
    TRun list = RookList(home, Account());
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    QThread::sleep(static_cast<unsigned long>(s.ShortTtl) + 1);
    list = RookList(home, Account());
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_NE(list.Out.find("There are " + std::to_string(s.MessageCount) + " messages"),
              std::string::npos)
        << list.Out;
    const QString now = keyring_.Read(app::RefreshTokenKey(home.Account())).value_or(QString());
    EXPECT_FALSE(now.isEmpty());
    EXPECT_NE(now, first);
    ExpectNoTokenMaterial(home, {signIn, list}, now);
    keyring_.Forget(app::RefreshTokenKey(home.Account()));
}

// A sign-in the user revoked at the provider: the listing is a refused login (exit 3) with a
// hint to sign in again, and the dead refresh token is forgotten.
TEST_F(RookListSignIn, ARevokedSignInIsARefusedLoginWithAHint) {
    const TOAuthTestServers& s = OAuthTestServers();
    TOAuthHome home(s.ClientId, s.RookListRevokeLogin);
    const TRun signIn =
        RookList(home, Account({QStringLiteral("--sign-in")}), s.RookListRevokeLogin);
    ASSERT_EQ(signIn.ExitCode, 0) << signIn.Out << signIn.Err;
    EXPECT_EQ(RookList(home, Account()).ExitCode, 0);
    RevokeAllGrants(s.RookListRevokeLogin);
    const TRun refused = RookList(home, Account());
    EXPECT_EQ(refused.ExitCode, 3) << refused.Err;
    EXPECT_NE(refused.Err.find("--account work --sign-in"), std::string::npos) << refused.Err;
    EXPECT_FALSE(keyring_.Read(app::RefreshTokenKey(home.Account())).has_value());
    const TRun again = RookList(home, Account());
    EXPECT_EQ(again.ExitCode, 3) << again.Err;
    EXPECT_NE(again.Err.find("Not signed in"), std::string::npos) << again.Err;
    ExpectNoTokenMaterial(home, {signIn, refused, again}, {});
}

// No client id: nothing is sent, the message says how to register one, exit 2.
TEST_F(RookListSignIn, NoClientIdSaysHowToRegister) {
    TOAuthHome home("", OAuthTestServers().Login);
    const TRun run = RookList(home, Account({QStringLiteral("--sign-in")}));
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_NE(run.Err.find("To register your own"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace rook::test

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    rook::test::TPrivateSessionBus bus;
    rook::test::SessionBus = &bus;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
