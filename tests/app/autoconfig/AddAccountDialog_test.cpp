// The window's "Add account" from an address, inside the discovery test network (offscreen):
// what the user sees after the search and the trial login, and that the settings dialog takes
// the account only when the user accepts it.
#include "app/rook/AddAccountDialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "TestNetwork.h"
#include "app/rook/SettingsDialog.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

using rook::test::Net;
using rook::test::TestOptions;

// Types the address and password, presses "Find settings" and waits for the search and the
// trial login to end (30 s at most).
void FindFor(TAddAccountDialog& dialog, const std::string& address, const std::string& password) {
    dialog.AddressEdit->setText(QString::fromStdString(address));
    dialog.PasswordEdit->setText(QString::fromStdString(password));
    QTest::mouseClick(dialog.FindButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.Busy(); }, 30000));
}

// The dialog as the user sees it, for the record of a run (ROOK_SCREENSHOT_DIR).
void Screenshot(QWidget& widget, const char* name) {
    const char* dir = std::getenv("ROOK_SCREENSHOT_DIR");
    if (dir != nullptr) widget.grab().save(QString(dir) + "/" + name + ".png");
}

TEST(AddAccountDialog, ShowsTheTriedServerAndHandsItOverOnlyWhenAccepted) {
    ASSERT_FALSE(Net("USER").empty()) << "not inside the test network";
    TAddAccountDialog dialog(TestOptions());
    dialog.show();
    FindFor(dialog, Net("USER"), Net("PASSWORD"));
    Screenshot(dialog, "add-account-found");
    const QString shown = dialog.ResultLabel->text();
    EXPECT_TRUE(shown.contains("pop.provider.test")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("SCRAM-SHA-256")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("provider (https://autoconfig.provider.test/"))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains("<b>")) << "the server lies in the address's domain";
    EXPECT_TRUE(dialog.StatusLabel->text().startsWith("Logged in with SCRAM-SHA-256 over TLS"))
        << dialog.StatusLabel->text().toStdString();
    ASSERT_TRUE(dialog.UseButton->isEnabled());
    QTest::mouseClick(dialog.UseButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Choice(), TAddAccountDialog::TChoice::Found);
    EXPECT_EQ(dialog.Account().Host, "pop.provider.test");
    EXPECT_EQ(dialog.Account().Port, 995);
    EXPECT_EQ(dialog.Account().User, Net("USER"));
    EXPECT_EQ(dialog.Password(), Net("PASSWORD"));
}

struct TRefusal {
    const char* Address;
    const char* Password;
    const char* Status;  // the start of what the user reads
    const char* Result;  // part of the shown server, empty when none is shown
};

TEST(AddAccountDialog, WhatCannotBeUsedIsShownAndNotOffered) {
    const TRefusal cases[] = {
        {"alice@provider.test", "wrong", "<span", "pop.provider.test"},
        // The server lies in the hosting provider's domain: shown in bold; it does not exist.
        {"dan@mxcustomer.test", "x", "<span", "pop.<b>hoster.test</b>"},
        {"uma@nothing.test", "x", "No POP3 server was found for nothing.test", ""},
        {"tom@plainport.test", "x", "No POP3 server was found", ""},
    };
    for (const TRefusal& c : cases) {
        SCOPED_TRACE(c.Address);
        TAddAccountDialog dialog(TestOptions());
        dialog.show();
        FindFor(dialog, c.Address, c.Password);
        if (std::string(c.Address) == "dan@mxcustomer.test")
            Screenshot(dialog, "add-account-foreign");
        if (std::string(c.Address) == "uma@nothing.test") Screenshot(dialog, "add-account-nothing");
        EXPECT_TRUE(dialog.StatusLabel->text().startsWith(c.Status))
            << dialog.StatusLabel->text().toStdString();
        EXPECT_TRUE(dialog.ResultLabel->text().contains(c.Result))
            << dialog.ResultLabel->text().toStdString();
        EXPECT_FALSE(dialog.UseButton->isEnabled());
        // Entering the server by hand is one click away, starting from the address.
        QTest::mouseClick(dialog.ManualButton, Qt::LeftButton);
        EXPECT_EQ(dialog.Choice(), TAddAccountDialog::TChoice::ByHand);
        EXPECT_EQ(dialog.Account().User, c.Address);
    }
}

// The settings dialog's "Add account…": the found account joins the list, named after the
// address, and the file is written only by OK.
TEST(AddAccountDialog, SettingsDialogAddsTheFoundAccount) {
    rook::test::TempDir dir;
    const std::string file = dir.Path() + "/mailcheck.conf";
    TMailSettings settings;
    TMailAccount existing;
    existing.Host = "pop.example.org";
    existing.User = "someone";
    settings.Accounts.push_back(existing);
    TSettingsDialog settingsDialog(settings, file);
    settingsDialog.DiscoveryOptions = TestOptions();
    settingsDialog.show();

    bool answered = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* add = dynamic_cast<TAddAccountDialog*>(QApplication::activeModalWidget());
        if (add == nullptr || answered) return;
        answered = true;
        watcher.stop();
        FindFor(*add, Net("USER"), Net("PASSWORD"));
        if (!add->UseButton->isEnabled()) {
            ADD_FAILURE() << add->StatusLabel->text().toStdString();
            add->reject();
            return;
        }
        QTest::mouseClick(add->UseButton, Qt::LeftButton);
    });
    watcher.start(50);
    QTest::mouseClick(settingsDialog.AddButton, Qt::LeftButton);
    ASSERT_TRUE(answered);
    Screenshot(settingsDialog, "settings-after-add");

    EXPECT_EQ(settingsDialog.AccountBox->count(), 2);
    EXPECT_EQ(settingsDialog.HostEdit->text().toStdString(), "pop.provider.test");
    EXPECT_EQ(settingsDialog.NameEdit->text().toStdString(), Net("USER"));
    EXPECT_TRUE(settingsDialog.SecurityStateLabel->text().startsWith("Encrypted: TLS"));
    EXPECT_EQ(settingsDialog.TriedPasswords().at(Net("USER")), Net("PASSWORD"));
    struct stat info {};
    EXPECT_NE(::stat(file.c_str(), &info), 0) << "nothing is written before OK";

    ASSERT_NO_THROW(CheckSettings(settingsDialog.Settings()));
    settingsDialog.accept();
    const TMailSettings saved = LoadSettings(file);
    ASSERT_EQ(saved.Accounts.size(), 2u);
    EXPECT_EQ(saved.Accounts[1].Name, Net("USER"));
    EXPECT_EQ(saved.Accounts[1].Host, "pop.provider.test");
    // The account that had no name got one, as several accounts each need one.
    EXPECT_FALSE(saved.Accounts[0].Name.empty());
}

}  // namespace
}  // namespace rook::app

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
