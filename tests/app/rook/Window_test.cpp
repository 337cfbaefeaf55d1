// The window driven as a user drives it: clicks on Button1 (offscreen), against the
// application's Dovecot. Error boxes, the settings dialog and the password dialog are answered
// by a watcher that polls for the active modal window.
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestServers.h"
#include "PrivateSessionBus.h"
#include "app/rook/MessagePreview.h"
#include "app/rook/RookApplication.h"
#include "app/rook/SettingsDialog.h"
#include "app/rook/Unit1.h"
#include "core/RkIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ScriptedPop3Server.h"
#include "support/TempDir.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {
namespace {

using rook::test::AppAccount;
using rook::test::AppPassword;

// Answers modal windows while a click runs: records and closes message boxes, and hands other
// dialogs to the test's handler.
class TModalWatcher {
public:
    TModalWatcher() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    std::vector<std::string> boxes;
    std::function<void(QWidget*)> onDialog;
    // Picks the action to choose from an open popup menu (nullptr closes it).
    std::function<QAction*(QMenu*)> onMenu;

private:
    void Poll() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* chosen = onMenu ? onMenu(menu) : nullptr;
            if (!onMenu) ADD_FAILURE() << "unexpected menu";
            if (chosen == nullptr) {
                menu->close();
                return;
            }
            // Posted, so that what the action opens runs outside this timer's handler.
            menu->setActiveAction(chosen);
            QCoreApplication::postEvent(menu, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, {}));
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->done(QMessageBox::Ok);
        } else if (onDialog) {
            onDialog(modal);
        } else {
            ADD_FAILURE() << "unexpected dialog " << modal->windowTitle().toStdString();
            qobject_cast<QDialog*>(modal)->reject();
        }
    }
    QTimer timer_;
};

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        form_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_, 5000));
        // No wait of the test may last forever.
        form_.RkPOP31->SetReadTimeout(10000);
    }
    void Use(const std::string& user, const std::string& password) {
        form_.Session().SetAccount(AppAccount(user));
        form_.Credentials().SetPassword(form_.Session().Account(), password);
    }
    void Press() { QTest::mouseClick(form_.Button1, Qt::LeftButton); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < form_.ListBox1->count(); ++i) {
            lines.push_back(form_.ListBox1->item(i)->text().toStdString());
        }
        return lines;
    }

    TForm1 form_;
    TModalWatcher watcher_;
};

const std::vector<std::string> kRookListing = {"There are 3 messages", "1 - Quarterly report",
                                               "2 - Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 3,50",
                                               "3 - "};

TEST_F(Window, GeometryAndTexts) {
    EXPECT_EQ(form_.windowTitle(), "Form1");
    EXPECT_EQ(form_.size(), QSize(426, 293));
    // A Wayland compositor places windows itself; a client cannot ask for a position.
    if (QGuiApplication::platformName() != "wayland") {
        EXPECT_EQ(form_.pos(), QPoint(0, 0));
    }
    EXPECT_NE(form_.minimumSize(), form_.maximumSize());  // sizable
    EXPECT_EQ(form_.Button1->geometry(), QRect(320, 120, 75, 25));
    EXPECT_EQ(form_.Button1->text(), "Button1");
    EXPECT_EQ(form_.ListBox1->geometry(), QRect(8, 8, 289, 241));
    EXPECT_EQ(form_.ListBox1->count(), 0);
    EXPECT_EQ(form_.font().pointSize(), 8);
    EXPECT_EQ(form_.Button1->nextInFocusChain(), form_.ListBox1);
    EXPECT_TRUE(form_.isWindow());  // the main window carries its own task-bar entry
}

TEST_F(Window, LinesAreThirteenPixelsHigh) {
    Use("rook", AppPassword("rook"));
    Press();
    ASSERT_GT(form_.ListBox1->count(), 1);
    EXPECT_TRUE(form_.ListBox1->uniformItemSizes());
    for (int i = 0; i < form_.ListBox1->count(); ++i) {
        EXPECT_EQ(form_.ListBox1->visualItemRect(form_.ListBox1->item(i)).height(), 13);
    }
}

TEST_F(Window, TheMessageObjectStartsWithOneEmptySender) {
    ASSERT_EQ(form_.RkMessage1->FromList().Count(), 1);
    EXPECT_TRUE(form_.RkMessage1->From().Address().empty());
    EXPECT_EQ(form_.RkMessage1->AttachmentEncoding(), "MIME");
    EXPECT_TRUE(form_.RkMessage1->ConvertPreamble());
}

TEST_F(Window, LinesAppearWhileTheListingRuns) {
    Use("rook", AppPassword("rook"));
    // Samples what the list shows each time the listing lets the window handle its events.
    std::vector<int> seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (form_.Listing()) seen.push_back(form_.ListBox1->count());
    });
    sampler.start(0);
    Press();
    const int total = static_cast<int>(kRookListing.size());
    EXPECT_EQ(form_.ListBox1->count(), total);
    EXPECT_NE(std::find_if(seen.begin(), seen.end(), [&](int n) { return n >= 1 && n < total; }),
              seen.end());
}

TEST_F(Window, TheStatusBarSaysWhatTheListingDoes) {
    const TMailAccount account = AppAccount("rook");
    const std::string endpoint = account.Host + ":" + std::to_string(account.Port);
    std::vector<std::string> texts;
    form_.OnStatusText = [&](const QString& text) { texts.push_back(text.toStdString()); };
    const struct {
        const char* name;
        std::string password;
        std::vector<std::string> expected;  // in this order, others may come between
        std::string last;                   // how the last text starts
    } cases[] = {
        {"listed",
         AppPassword("rook"),
         {"Connecting to " + endpoint + "…", "Logging in to " + endpoint + " as rook…",
          "Counting the messages…", "Retrieving 1 of 3", "Retrieving 2 of 3", "Retrieving 3 of 3"},
         "Done at "},
        {"refused", "wrong", {"Logging in to " + endpoint + " as rook…"}, "Failed at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        texts.clear();
        Use("rook", c.password);
        Press();
        auto at = texts.begin();
        for (const std::string& expected : c.expected) {
            at = std::find(at, texts.end(), expected);
            ASSERT_NE(at, texts.end()) << expected << " in " << ::testing::PrintToString(texts);
        }
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back().rfind(c.last, 0), 0u) << texts.back();
        EXPECT_EQ(form_.StatusBar->currentMessage().toStdString(), texts.back());
    }
    EXPECT_NE(texts.back().find("Authentication failed"), std::string::npos) << texts.back();
    // The list and the button keep their places; the status bar runs along the bottom edge.
    EXPECT_EQ(form_.ListBox1->geometry(), QRect(8, 8, 289, 241));
    EXPECT_EQ(form_.StatusBar->geometry().bottom(), form_.height() - 1);
    EXPECT_GE(form_.StatusBar->geometry().top(), 249);
}

TEST_F(Window, ClosingTheWindowCancelsAListingThatWaitsOnASilentServer) {
    // Accepts the connection and never sends a greeting.
    rook::test::TScriptedPop3Server silent({{"", "", rook::test::TScriptAction::Stall}});
    const TMailAccount account = rook::test::StartTLSAccountAt(silent.Host(), silent.Port());
    form_.Session().SetAccount(account);
    form_.Credentials().SetPassword(account, "secret");
    QTimer::singleShot(300, &form_, [this] { form_.close(); });
    Press();
    // Ended by the close, not by the 10 s read time-out, which would have shown an error.
    EXPECT_TRUE(watcher_.boxes.empty()) << watcher_.boxes.front();
    EXPECT_FALSE(form_.isVisible());
    EXPECT_FALSE(form_.Listing());
    EXPECT_FALSE(form_.RkPOP31->IsConnected());
    EXPECT_TRUE(silent.Connected());
    EXPECT_TRUE(silent.Transcript().empty());  // the connection was closed, nothing was sent
}

TEST_F(Window, ContextMenuOpensTheSettings) {
    Use("rook", AppPassword("rook"));
    std::vector<std::string> shown;
    watcher_.onMenu = [&](QMenu* menu) -> QAction* {
        QAction* settings = nullptr;
        for (QAction* action : menu->actions()) {
            shown.push_back(action->text().toStdString());
            if (action->text().startsWith("Settings")) settings = action;
        }
        return settings;
    };
    bool opened = false;
    watcher_.onDialog = [&](QWidget* modal) {
        auto* dialog = dynamic_cast<TSettingsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        opened = true;
        EXPECT_EQ(dialog->HostEdit->text().toStdString(), AppAccount("rook").Host);
        EXPECT_EQ(dialog->AccountBox->count(), 1);
        dialog->reject();
    };
    emit form_.ListBox1->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(opened);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Settings…"), shown.end());
}

// Removing the account on show moves the box to the one left: that account is shown and
// kept as it was, and nothing is stored for the removed one.
TEST(SettingsDialog, RemovingTheShownAccountShowsAndKeepsTheOneLeft) {
    TMailSettings settings;
    settings.Accounts.resize(2);
    settings.Accounts[0].Name = "first";
    settings.Accounts[0].Host = "pop.first.test";
    settings.Accounts[0].User = "ann";
    settings.Accounts[1].Name = "second";
    settings.Accounts[1].Host = "pop.second.test";
    settings.Accounts[1].User = "bob";
    settings.DefaultAccount = "first";
    TSettingsDialog dialog(settings, "");
    dialog.AccountBox->setCurrentIndex(1);
    ASSERT_EQ(dialog.HostEdit->text().toStdString(), "pop.second.test");
    dialog.RemoveButton->click();
    EXPECT_EQ(dialog.AccountBox->count(), 1);
    EXPECT_EQ(dialog.HostEdit->text().toStdString(), "pop.first.test");
    const TMailSettings kept = dialog.Settings();
    ASSERT_EQ(kept.Accounts.size(), 1u);
    EXPECT_EQ(kept.Accounts[0].Name, "first");
    EXPECT_EQ(kept.Accounts[0].Host, "pop.first.test");
    EXPECT_EQ(kept.Accounts[0].User, "ann");
}

TEST_F(Window, PressListsCountAndSubjectsAndASecondPressAppendsTheSameBlock) {
    Use("rook", AppPassword("rook"));
    Press();
    EXPECT_EQ(Lines(), kRookListing);
    // Whole messages by default: the last one's body was read.
    EXPECT_FALSE(form_.RkMessage1->Body().Empty());
    Press();
    std::vector<std::string> twice = kRookListing;
    twice.insert(twice.end(), kRookListing.begin(), kRookListing.end());
    EXPECT_EQ(Lines(), twice);
    EXPECT_TRUE(watcher_.boxes.empty());
    EXPECT_FALSE(form_.RkPOP31->IsConnected());
}

// A double-click on a message's line opens its preview over a connection of its own; the count
// line opens nothing.
TEST_F(Window, DoubleClickingAMessageLineShowsItsPreview) {
    Use("rook", AppPassword("rook"));
    Press();
    ASSERT_EQ(Lines(), kRookListing);
    const auto doubleClick = [this](int row) {
        const QPoint at = form_.ListBox1->visualItemRect(form_.ListBox1->item(row)).center();
        // The first click of the two, then the second, which the view takes as a double-click.
        QTest::mouseClick(form_.ListBox1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form_.ListBox1->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(0);
    EXPECT_TRUE(form_.Preview.isNull());
    const struct {
        int row;
        std::string password;
        std::vector<std::string> shown;
    } cases[] = {
        {1,
         AppPassword("rook"),
         {"From: Alice <alice@example.org>\nDate: Mon, 14 Dec 2026 09:00:00 +0000\n"
          "Subject: Quarterly report\n\nThe report is attached in spirit.\n"}},
        {2,
         AppPassword("rook"),
         {"Ren\xC3\xA9", "Subject: Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 3,50\n", "Bis bald."}},
        {1, "wrong", {"Message 1 could not be fetched: ", "Authentication failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        form_.Credentials().SetPassword(form_.Session().Account(), c.password);
        doubleClick(c.row);
        ASSERT_FALSE(form_.Preview.isNull());
        EXPECT_TRUE(form_.Preview->isVisible());
        const std::string text = form_.Preview->Text->toPlainText().toStdString();
        for (const std::string& part : c.shown)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        form_.Preview->close();
    }
    EXPECT_EQ(Lines(), kRookListing);
    EXPECT_TRUE(watcher_.boxes.empty());
}

TEST_F(Window, EmptyMailboxGivesTheCountLineOnly) {
    Use("empty", AppPassword("empty"));
    Press();
    EXPECT_EQ(Lines(), std::vector<std::string>{"There are 0 messages"});
    EXPECT_TRUE(watcher_.boxes.empty());
}

TEST_F(Window, WrongPasswordShowsTheServersTextAndTheNextPressWorks) {
    Use("rook", "wrong");
    Press();
    ASSERT_EQ(watcher_.boxes.size(), 1u);
    EXPECT_NE(watcher_.boxes[0].find("Authentication failed"), std::string::npos)
        << watcher_.boxes[0];
    EXPECT_TRUE(Lines().empty());
    form_.Credentials().SetPassword(form_.Session().Account(), AppPassword("rook"));
    Press();
    EXPECT_EQ(Lines(), kRookListing);
    EXPECT_EQ(watcher_.boxes.size(), 1u);
}

TEST_F(Window, UntrustedCertificateEndsThePressWithTheTLSError) {
    auto account = AppAccount("rook");
    account.RootCertFile.clear();
    form_.Session().SetAccount(account);
    form_.Credentials().SetPassword(account, AppPassword("rook"));
    Press();
    ASSERT_EQ(watcher_.boxes.size(), 1u);
    EXPECT_NE(watcher_.boxes[0].find("SSL"), std::string::npos) << watcher_.boxes[0];
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Window, FailureAfterConnectingClosesSoTheNextPressStartsAfresh) {
    Use("rook", AppPassword("rook"));
    // Lines longer than this fail while the greeting is read, after the connection is up.
    const int normal = form_.RkSSLIOHandlerSocketOpenSSL1->MaxLineLength();
    form_.RkSSLIOHandlerSocketOpenSSL1->SetMaxLineLength(8);
    Press();
    ASSERT_EQ(watcher_.boxes.size(), 1u);
    EXPECT_FALSE(form_.RkPOP31->IsConnected());
    form_.RkSSLIOHandlerSocketOpenSSL1->SetMaxLineLength(normal);
    Press();
    EXPECT_EQ(watcher_.boxes.size(), 1u) << watcher_.boxes.back();
    EXPECT_EQ(Lines(), kRookListing);
}

TEST_F(Window, SecondPressDuringAListingFailsAndTheFirstListingGoesOn) {
    Use("rook", AppPassword("rook"));
    // Presses once while the first listing processes pending messages after a message line.
    QTimer nested;
    bool pressed = false;
    QObject::connect(&nested, &QTimer::timeout, [&] {
        if (pressed || form_.ListBox1->count() < 2) return;
        pressed = true;
        Press();
    });
    nested.start(0);
    Press();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Lines(), kRookListing);
    ASSERT_EQ(watcher_.boxes.size(), 1u);
    EXPECT_EQ(watcher_.boxes[0], "This value can not be set while the client is connected.");
}

// The settings chosen in the dialog (here: headers only) are saved and used by the press.
TEST_F(Window, MissingAccountOpensTheSettingsThenAsksForThePassword) {
    rook::test::TempDir dir;
    const std::string settingsFile = dir.Path() + "/rook/mailcheck.conf";
    form_.Session().SetSettingsFile(settingsFile);
    const TMailAccount account = AppAccount("rook");
    std::vector<std::string> dialogs;
    watcher_.onDialog = [&](QWidget* modal) {
        if (auto* d = dynamic_cast<TSettingsDialog*>(modal)) {
            dialogs.push_back("settings");
            d->HostEdit->setText(QString::fromStdString(account.Host));
            d->PortEdit->setValue(account.Port);
            d->UserEdit->setText(QString::fromStdString(account.User));
            d->RootCertEdit->setText(QString::fromStdString(account.RootCertFile));
            EXPECT_EQ(d->DownloadBox->currentText(), "Whole messages");
            d->DownloadBox->setCurrentText(QStringLiteral("Headers only"));
            d->accept();
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            dialogs.push_back("password");
            EXPECT_EQ(input->textEchoMode(), QLineEdit::Password);
            input->setTextValue(QString::fromStdString(AppPassword("rook")));
            input->accept();
        }
    };
    Press();
    EXPECT_EQ(dialogs, (std::vector<std::string>{"settings", "password"}));
    EXPECT_EQ(Lines(), kRookListing);
    EXPECT_TRUE(form_.RkMessage1->Body().Empty());  // the messages came by TOP n 0
    std::stringstream saved;
    saved << std::ifstream(settingsFile).rdbuf();
    EXPECT_NE(saved.str().find("Host=" + account.Host), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("Download=headers"), std::string::npos) << saved.str();
    EXPECT_EQ(saved.str().find(AppPassword("rook")), std::string::npos);
}

TEST_F(Window, ThePasswordIsAskedForOnlyOnceTheServerIsReached) {
    // A port nothing listens on: refused at once, and no password was asked for.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    TMailAccount refused = AppAccount("rook");
    refused.Port = probe.serverPort();
    probe.close();
    int asked = 0;
    watcher_.onDialog = [&](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(input, nullptr);
        ++asked;
        EXPECT_EQ(input->windowTitle(), "Rook: password");
        EXPECT_GE(input->width(), 360);  // the title and the account are not cut short
        input->setTextValue(QString::fromStdString(AppPassword("rook")));
        input->accept();
    };
    form_.Session().SetAccount(refused);
    Press();
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(watcher_.boxes.size(), 1u);
    EXPECT_NE(watcher_.boxes[0].find("refused"), std::string::npos) << watcher_.boxes[0];
    // The server there: asked once it answered, and the listing goes on.
    form_.Session().SetAccount(AppAccount("rook"));
    Press();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Lines(), kRookListing) << form_.StatusBar->currentMessage().toStdString();
}

TEST_F(Window, CancelledSettingsLeaveEverythingAsItWas) {
    watcher_.onDialog = [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); };
    Press();
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(watcher_.boxes.empty());
    EXPECT_FALSE(form_.Session().Account().IsComplete());
}

}  // namespace
}  // namespace rook::app

namespace rook::test {
TPrivateSessionBus* SessionBus = nullptr;
}  // namespace rook::test

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before anything opens the session bus: notifications and keyring stay in the tests.
    rook::test::TPrivateSessionBus bus;
    rook::test::SessionBus = &bus;
    rook::app::TRookApplication application(argc, argv);
    // Tests close the window; the program would end there.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
