// The remembered password: the desktop keyring on a private session bus, first without a
// keyring service, then with gnome-keyring-daemon unlocked by the test; a password the server
// refuses is forgotten there.
#include "app/rook/Keyring.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppTestServers.h"
#include "PrivateSessionBus.h"
#include "app/rook/RookApplication.h"
#include "app/rook/Unit1.h"
#include "support/TempDir.h"

namespace rook::test {
TPrivateSessionBus* SessionBus = nullptr;
}  // namespace rook::test

namespace rook::app {
namespace {

using rook::test::AppAccount;
using rook::test::AppPassword;

TMailAccount Remembered(const std::string& user) {
    TMailAccount account = AppAccount(user);
    account.RememberPassword = true;
    return account;
}

// Closes every message box that opens, keeping its text.
struct TBoxCloser {
    std::vector<std::string> texts;
    QTimer timer;
    TBoxCloser() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        timer.start(20);
    }
};

TEST(Keyring, AskedForWithoutAServiceThenStoredReadAndForgottenWithOne) {
    ASSERT_TRUE(rook::test::SessionBus->Started()) << rook::test::SessionBus->Error().toStdString();
    const TMailAccount account = Remembered("rook");
    TKeyring keyring;
    // No keyring service on the bus: nothing is stored, nothing is read, and the window's
    // check of a remembered account finds no password without asking.
    EXPECT_FALSE(keyring.Write(account, "secret"));
    EXPECT_FALSE(keyring.LastError().isEmpty());
    EXPECT_FALSE(keyring.Read(account).has_value());
    {
        TForm1 form;
        form.Session().SetAccount(account);
        EXPECT_FALSE(form.Credentials().Obtain(account, false));
    }

    rook::test::TempDir home;
    const QString homeDir = QString::fromStdString(home.Path());
    ASSERT_TRUE(rook::test::SessionBus->StartService(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
         QStringLiteral("--components=secrets")},
        {QStringLiteral("HOME=") + homeDir, QStringLiteral("XDG_DATA_HOME=") + homeDir,
         QStringLiteral("XDG_RUNTIME_DIR=") + homeDir},
        "keyring-test-password", {}, QStringLiteral("org.freedesktop.secrets")))
        << rook::test::SessionBus->Error().toStdString();

    const TMailAccount other = Remembered("empty");
    ASSERT_TRUE(keyring.Write(account, "first")) << keyring.LastError().toStdString();
    ASSERT_TRUE(keyring.Write(account, "second")) << keyring.LastError().toStdString();
    ASSERT_TRUE(keyring.Write(other, "other's")) << keyring.LastError().toStdString();
    EXPECT_EQ(keyring.Read(account), "second");
    EXPECT_EQ(keyring.Read(other), "other's");
    keyring.Forget(account);
    EXPECT_FALSE(keyring.Read(account).has_value());
    EXPECT_TRUE(keyring.LastError().isEmpty());  // not stored is no failure
    EXPECT_EQ(keyring.Read(other), "other's");

    // A stored password the server refuses is forgotten; the right one, once accepted, is
    // stored.
    rook::test::TempDir config;
    TForm1 form;
    form.Session().SetSettingsFile(config.Path() + "/mailcheck.conf");
    form.Session().SetAccount(account);
    ASSERT_TRUE(keyring.Write(account, "wrong"));
    TBoxCloser boxes;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 5000));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Authentication failed"), std::string::npos) << boxes.texts[0];
    EXPECT_FALSE(keyring.Read(account).has_value());
    EXPECT_TRUE(form.Credentials().Password(account).empty());

    form.Credentials().SetPassword(account, AppPassword("rook"));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(form.ListBox1->count(), 4);
    EXPECT_EQ(keyring.Read(account), AppPassword("rook"));
    keyring.Forget(account);
    keyring.Forget(other);
}

}  // namespace
}  // namespace rook::app

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    rook::test::TPrivateSessionBus bus;
    rook::test::SessionBus = &bus;
    rook::app::TRookApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
