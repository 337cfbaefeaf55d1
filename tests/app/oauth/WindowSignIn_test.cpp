// The window with an account that signs in with its OAuth provider: the first press asks to
// sign in and the browser step runs (the form-submitting script as the browser command); the
// listing logs in with the access token; the settings dialog shows the state and signs out;
// a revoked sign-in asks again. The keyring is gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "OAuthTestServers.h"
#include "PrivateSessionBus.h"
#include "app/rook/SettingsDialog.h"
#include "app/rook/Unit1.h"
#include "support/TempDir.h"

namespace rook::test {

// Drives the main window against the running test servers, by clicks on its button or by calls to
// its credentials object, with a script in place of the browser. OAuthSettings turns the server
// data into settings with one account, and TBoxAnswerer closes message boxes from a timer while
// the call that opened them is still waiting. main owns the session bus and publishes it through
// this pointer before the tests run. Order matters: the first case needs a bus without a keyring,
// and the WindowSignIn suite then starts one for the cases after it.
TPrivateSessionBus* SessionBus = nullptr;

namespace {

using app::TForm1;
using app::TMailAccount;
using app::TMailSettings;

// Answers every message box that opens (Yes where it asks, else OK), keeping its text.
struct TBoxAnswerer {
    // In the order the boxes were answered. The cases use the size to tell how often the user was
    // asked.
    std::vector<std::string> texts;
    // Read at each tick, so a case can change the answer between two calls.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QTimer timer;
    TBoxAnswerer() {
        // A modal box runs an event loop of its own, in which this timer keeps firing; that is how
        // a box gets answered while the test's own call is blocked. An answerer must therefore
        // exist before the call that may open a box.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Boxes that are closed but not yet deleted are still among the top-level widgets;
                // without the visibility test their text would be recorded again.
                if (box == nullptr || !box->isVisible()) continue;
                texts.push_back(box->text().toStdString());
                // button() gives null for a standard button the box does not have. A notice with
                // just OK has no Yes, so the fallback presses OK.
                QAbstractButton* button = box->button(answer);
                if (button == nullptr) button = box->button(QMessageBox::Ok);
                if (button != nullptr) button->click();
            }
        });
        timer.start(20);
    }
};

// Sets no device endpoint, which leaves the browser step as the way to sign in. The account is not
// given a name, and browser may be empty for a case that does not sign in.
TMailSettings OAuthSettings(const std::string& login, const std::string& browser) {
    const TOAuthTestServers& s = OAuthTestServers();
    TMailAccount a;
    a.Host = s.PopHost;
    a.Port = s.PopsPort;
    a.User = login;
    a.RootCertFile = s.CAFile;
    a.OAuth.Provider = "custom";
    a.OAuth.ClientId = s.ClientId;
    a.OAuth.Issuer = s.Issuer;
    a.OAuth.AuthorizationEndpoint = s.Issuer + "/auth";
    a.OAuth.TokenEndpoint = s.Issuer + "/token";
    a.OAuth.RevocationEndpoint = s.Issuer + "/token/revocation";
    a.OAuth.Scope = s.Scope;
    TMailSettings settings;
    settings.Accounts.push_back(a);
    settings.BrowserCommand = browser;
    return settings;
}

// Defined first: it must run before any case starts the keyring on the bus.
TEST(WindowWithoutKeyring, KeepsTheSignInForTheSessionAndSaysSoOnce) {
    ASSERT_TRUE(SessionBus->Started()) << SessionBus->Error().toStdString();
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.Login);
    TForm1 form;
    form.Session().SetSettingsFile(dir.Path() + "/mailcheck.conf");
    form.Session().SetSettings(OAuthSettings(s.Login, browser.Command().toStdString()));
    TBoxAnswerer boxes;
    const TMailAccount account = form.Session().Account();
    EXPECT_TRUE(form.Credentials().Obtain(account, true));
    EXPECT_TRUE(form.Credentials().Obtain(account, false));
    // Counted after both calls: the second Obtain finds the sign-in of the first and adds neither
    // a question nor a notice. The assertion also guards the index used next.
    ASSERT_EQ(boxes.texts.size(), 2u);  // the question, then the notice
    EXPECT_NE(boxes.texts[1].find("no desktop keyring"), std::string::npos) << boxes.texts[1];
    EXPECT_TRUE(form.Credentials().SignIns().State(account).endsWith(
        QStringLiteral("(for this session only: no keyring)")));
}

// The keyring is started once for the suite, not for each case, so what a case stores there can
// outlive it.
class WindowSignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SessionBus->Started()) << SessionBus->Error().toStdString();
        // Static, because the daemon goes on using the directory after this function returns. It
        // is destroyed after main's locals, the bus among them.
        static TempDir keyringHome;
        const QString dir = QString::fromStdString(keyringHome.Path());
        // With --unlock the daemon reads the password from standard input, so no prompt appears.
        // HOME and the XDG directories point into the temporary directory, which keeps the user's
        // own keyring out of the test.
        ASSERT_TRUE(SessionBus->StartService(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
             QStringLiteral("--components=secrets")},
            {QStringLiteral("HOME=") + dir, QStringLiteral("XDG_DATA_HOME=") + dir,
             QStringLiteral("XDG_RUNTIME_DIR=") + dir},
            "keyring-test-password", {}, QStringLiteral("org.freedesktop.secrets")))
            << SessionBus->Error().toStdString();
    }
};

// Covers one sign-in from start to end: made by a click, reused by a second click, then shown and
// removed by the dialog.
TEST_F(WindowSignIn, FirstPressSignsInThenListsAndTheDialogSignsOut) {
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.Login);
    TForm1 form;
    form.Session().SetSettingsFile(dir.Path() + "/mailcheck.conf");
    form.Session().SetSettings(OAuthSettings(s.Login, browser.Command().toStdString()));
    TBoxAnswerer boxes;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 5000));

    // The click returns after the button's handler has run, with the question, the browser step
    // and the listing inside it, so the checks below need no waiting.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Sign in first"), std::string::npos) << boxes.texts[0];
    // A listing adds one row besides those of the messages: 3 messages make 4 rows. The second
    // press appends to the list instead of replacing it, which makes 8.
    EXPECT_EQ(form.ListBox1->count(), s.MessageCount + 1);
    EXPECT_NE(browser.Report().find("return to Rook"), std::string::npos);

    // Signed in: the next press lists without a question.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(form.ListBox1->count(), 2 * (s.MessageCount + 1));

    app::TSettingsDialog dialog(form.Session().Settings(), {}, &form);
    // The dialog works on the window's own sign-ins, so it sees the one made by the click and
    // signs out the same one.
    dialog.SetSignIns(&form.Credentials().SignIns());
    // The dialog is not shown here, so isVisible() is false for its children; isVisibleTo() tells
    // whether the button would appear if the dialog did.
    EXPECT_TRUE(dialog.SignInButton->isVisible() || dialog.SignInButton->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.SignInState->text().startsWith(QStringLiteral("Signed in as rook")))
        << dialog.SignInState->text().toStdString();
    dialog.SignOutButton->click();
    EXPECT_EQ(dialog.SignInState->text(), QStringLiteral("Not signed in"));
}

// After a revocation the first Obtain asks and is told No; the second must fail without asking
// again.
TEST_F(WindowSignIn, ARevokedSignInAsksOnceForPeriodicChecks) {
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.WindowRevokeLogin);
    TForm1 form;
    form.Session().SetSettingsFile(dir.Path() + "/mailcheck.conf");
    form.Session().SetSettings(OAuthSettings(s.WindowRevokeLogin, browser.Command().toStdString()));
    const TMailAccount account = form.Session().Account();
    TBoxAnswerer boxes;
    // This case calls SignIn directly instead of pressing the button, so it hands over the browser
    // command itself. No question comes before such a sign-in, which is why the list of texts is
    // still empty below.
    form.Credentials().SignIns().SetBrowserCommand(browser.Command().toStdString());
    ASSERT_TRUE(form.Credentials().SignIns().SignIn(account, &form));
    EXPECT_TRUE(form.Credentials().Obtain(account, false));
    EXPECT_TRUE(boxes.texts.empty());

    RevokeAllGrants(s.WindowRevokeLogin);
    // The revocation happens at the server alone; this call is what tells the window's side about
    // it.
    form.Credentials().SignIns().TokenRefused(account);  // as after the server refused the token
    boxes.answer = QMessageBox::No;
    EXPECT_FALSE(form.Credentials().Obtain(account, false));
    EXPECT_FALSE(form.Credentials().Obtain(account, false));
    // No box had opened before the revocation, so a single text for the two calls shows that the
    // second one stayed silent.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Sign in again"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(form.Credentials().SignIns().State(account), QStringLiteral("Not signed in"));
}

// Periodic checks with access tokens that live a few seconds: each check gets a fresh one,
// renewed without the user.
TEST_F(WindowSignIn, AnAccessTokenThatExpiredBetweenChecksIsRenewed) {
    // The login is the usual one; what differs is the client id, whose access tokens live ShortTtl
    // seconds.
    const TOAuthTestServers& s = OAuthTestServers();
    TempDir dir;
    TBrowserUser browser(dir.Path(), s.Login);
    TMailSettings settings = OAuthSettings(s.Login, browser.Command().toStdString());
    settings.Accounts[0].OAuth.ClientId = s.ShortClientId;
    TForm1 form;
    form.Session().SetSettingsFile(dir.Path() + "/mailcheck.conf");
    form.Session().SetSettings(settings);
    const TMailAccount account = form.Session().Account();
    TBoxAnswerer boxes;
    form.Credentials().SignIns().SetBrowserCommand(browser.Command().toStdString());
    ASSERT_TRUE(form.Credentials().SignIns().SignIn(account, &form));
    ASSERT_TRUE(form.Credentials().Obtain(account, false));
    // Kept for comparison: a different value after the wait shows that Obtain fetched a new token
    // and did not hand out the old one.
    const std::string first = form.Credentials().Password(account);
    // The extra second puts the wait past the expiry: a lifetime of 5 seconds gives 6000 ms. qWait
    // keeps the event loop running meanwhile.
    QTest::qWait((s.ShortTtl + 1) * 1000);
    ASSERT_TRUE(form.Credentials().Obtain(account, false));
    EXPECT_NE(form.Credentials().Password(account), first);
    EXPECT_TRUE(boxes.texts.empty());
    form.show();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(boxes.texts.empty());
    // The earlier Obtain calls list nothing, so the one click accounts for all rows.
    EXPECT_EQ(form.ListBox1->count(), s.MessageCount + 1);
}

// With no client id the dialog says how to register one, and there is nothing to press.
TEST_F(WindowSignIn, TheDialogSaysHowToRegisterAClientId) {
    // OAuthTestServers() reads the env file, so even this case, which does not sign in, needs the
    // servers to have been started.
    TMailSettings settings = OAuthSettings(OAuthTestServers().Login, {});
    // Clearing the struct removes the test server's client id and endpoints; the account then
    // names a provider and nothing else.
    settings.Accounts[0].OAuth = {};
    settings.Accounts[0].OAuth.Provider = "microsoft";
    // The window is there for its sign-ins and as the dialog's parent; the settings go to the
    // dialog directly.
    TForm1 form;
    app::TSettingsDialog dialog(settings, {}, &form);
    dialog.SetSignIns(&form.Credentials().SignIns());
    EXPECT_TRUE(dialog.SignInState->text().contains(QStringLiteral("To register your own")))
        << dialog.SignInState->text().toStdString();
    EXPECT_TRUE(dialog.SignInState->text().contains(QStringLiteral("entra.microsoft.com")));
    EXPECT_FALSE(dialog.SignInButton->isEnabled());
}

}  // namespace
}  // namespace rook::test

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already in the environment wins, so the windows can be watched on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so it is destroyed after it and the bus object outlives
    // everything Qt tears down there.
    rook::test::TPrivateSessionBus bus;
    rook::test::SessionBus = &bus;
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
