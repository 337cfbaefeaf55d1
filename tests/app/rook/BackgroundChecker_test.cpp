// The tray's checker driven through its menu, against the application's Dovecot, with
// notifications recorded by a stand-in service on the tests' private session bus.
#include "app/rook/BackgroundChecker.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestServers.h"
#include "PrivateSessionBus.h"
#include "app/rook/SettingsDialog.h"
#include "app/rook/Unit1.h"
#include "app/rook/WindowWithChecker.h"
#include "support/TempDir.h"

namespace rook::test {
// Set up by the program's main before the application object exists.
extern TPrivateSessionBus* SessionBus;
}  // namespace rook::test

namespace rook::app {
namespace {

using rook::test::AppAccount;
using rook::test::AppPassword;

constexpr int CheckDeadlineMs = 30000;

class Checker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        record_ = new std::string(rook::test::SessionBus->Directory() + "/notifications.jsonl");
        standIn_ = rook::test::SessionBus->StartService(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(ROOK_SOURCE_DIR "/tests/app/support/notification-standin.py"),
             QString::fromStdString(*record_)},
            {}, {}, QStringLiteral("ready"), {});
    }
    void SetUp() override {
        ASSERT_TRUE(standIn_) << rook::test::SessionBus->Error().toStdString();
        QFile::remove(QString::fromStdString(*record_));
        checker_ = std::make_unique<TBackgroundChecker>(form_, form_.Session(), form_.Credentials(),
                                                        state_.Path());
        ConnectWindowAndChecker(form_, *checker_);
        checker_->OnQuit = [this] { ++quits_; };
        checker_->OnCheckDone = [this] { ++checks_; };
    }
    void TearDown() override { checker_.reset(); }

    void Use(const TMailAccount& account, const std::string& password) {
        form_.Session().SetAccount(account);
        form_.Credentials().SetPassword(account, password);
    }
    // Triggers Check now and waits until its results are shown.
    void CheckNow() {
        const int before = checks_;
        checker_->CheckAction->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks_ > before; }, CheckDeadlineMs));
    }
    // The notifications recorded so far; waits a little for late ones to arrive.
    std::vector<QJsonObject> Notifications(std::size_t atLeast = 0) {
        std::vector<QJsonObject> found;
        (void)QTest::qWaitFor(
            [&] {
                found.clear();
                QFile file(QString::fromStdString(*record_));
                if (file.open(QIODevice::ReadOnly)) {
                    for (const QByteArray& line : file.readAll().split('\n')) {
                        if (!line.isEmpty())
                            found.push_back(QJsonDocument::fromJson(line).object());
                    }
                }
                return found.size() >= atLeast && atLeast > 0;
            },
            atLeast > 0 ? 5000 : 500);
        return found;
    }

    static inline std::string* record_ = nullptr;
    static inline bool standIn_ = false;
    rook::test::TempDir state_;
    TForm1 form_;
    std::unique_ptr<TBackgroundChecker> checker_;
    int quits_ = 0;
    int checks_ = 0;
};

TEST_F(Checker, NewMailIsNotifiedWithSendersAndSubjectsOnlyOnce) {
    Use(AppAccount("rook"), AppPassword("rook"));
    CheckNow();
    const auto first = Notifications(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["summary"].toString(), "3 new messages");
    EXPECT_EQ(first[0]["category"].toString(), "email.arrived");
    const QString body = first[0]["body"].toString();
    EXPECT_TRUE(body.contains("Quarterly report")) << body.toStdString();
    EXPECT_TRUE(body.contains(QString::fromUtf8("Ren\xC3\xA9"))) << body.toStdString();
    EXPECT_TRUE(body.contains("(no subject)")) << body.toStdString();
    EXPECT_EQ(checker_->NewCount(), 3);
    EXPECT_EQ(form_.ListBox1->count(), 0);  // the list gets lines only from the button

    CheckNow();
    EXPECT_EQ(Notifications().size(), 1u);  // nothing new the second time
    EXPECT_EQ(checker_->NewCount(), 3);
    checker_->ShowAction->trigger();  // showing the window counts them as seen
    EXPECT_EQ(checker_->NewCount(), 0);
    EXPECT_TRUE(form_.isVisible());
}

TEST_F(Checker, AFailingServerIsToldOnceAndTheChecksBackOff) {
    // A port nothing listens on: every connect is refused at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    TMailAccount account = AppAccount("rook");
    account.Port = probe.serverPort();
    probe.close();
    Use(account, "secret");
    form_.Session().SetSettings([&] {
        TMailSettings settings = form_.Session().Settings();
        settings.CheckEveryMinutes = 10;
        return settings;
    }());
    checker_->SettingsChanged();
    EXPECT_GT(checker_->NextCheckInMs(), 9 * 60000);
    CheckNow();
    CheckNow();
    CheckNow();
    EXPECT_EQ(checker_->Failures(), 3);
    const auto told = Notifications(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["summary"].toString(), "Checking for new mail failed");
    EXPECT_TRUE(told[0]["body"].toString().contains("Connection refused"))
        << told[0]["body"].toString().toStdString();
    // After three failures the next check waits 4 minutes, not the 10 of the setting (a
    // coarse timer may fire up to 5% late).
    EXPECT_GT(checker_->NextCheckInMs(), 3 * 60000);
    EXPECT_LT(checker_->NextCheckInMs(), 5 * 60000);
}

TEST_F(Checker, TrayMenuOffersCheckShowSettingsAndQuit) {
    QStringList texts;
    for (QAction* action : checker_->TrayMenu()->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{"Check now", "Show window", "Settings…", "Quit"}));

    bool opened = false;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto* dialog = dynamic_cast<TSettingsDialog*>(QApplication::activeModalWidget());
        opened = dialog != nullptr;
        if (dialog) dialog->reject();
    });
    checker_->SettingsAction->trigger();
    EXPECT_TRUE(opened);

    form_.hide();
    checker_->ShowAction->trigger();
    EXPECT_TRUE(form_.isVisible());

    checker_->QuitAction->trigger();
    EXPECT_EQ(quits_, 1);

    // Without an account Check now opens the settings to set one up; cancelled, nothing is
    // checked, and that is no failure.
    bool asked = false;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto* dialog = dynamic_cast<TSettingsDialog*>(QApplication::activeModalWidget());
        asked = dialog != nullptr;
        if (dialog) dialog->reject();
    });
    CheckNow();
    EXPECT_TRUE(asked);
    EXPECT_EQ(checker_->Failures(), 0);
    EXPECT_TRUE(Notifications().empty());
}

TEST(CheckDelay, BacksOffFromOneMinuteToAnHourThenReturnsToTheInterval) {
    const struct {
        int interval, failures, minutes;
    } cases[] = {{10, 0, 10}, {10, 1, 1},  {10, 2, 2},   {10, 3, 4},
                 {10, 6, 32}, {10, 7, 60}, {10, 40, 60}, {90, 0, 90}};
    for (const auto& c : cases) {
        EXPECT_EQ(TBackgroundChecker::DelayMinutes(c.interval, c.failures), c.minutes)
            << c.interval << " " << c.failures;
    }
}

TEST(NotificationText, FiveMessagesByNameThenHowManyMoreWithMarkupEscaped) {
    QList<TMailSummary> messages;
    for (int i = 1; i <= 7; ++i) {
        messages.push_back(
            {QStringLiteral("Sender %1").arg(i), QStringLiteral("<b>S%1</b>").arg(i)});
    }
    const QStringList lines = TDesktopNotifier::Body(messages).split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "Sender 1: &lt;b&gt;S1&lt;/b&gt;");
    EXPECT_EQ(lines[4], "Sender 5: &lt;b&gt;S5&lt;/b&gt;");
    EXPECT_EQ(lines[5], "and 2 more");
    EXPECT_EQ(TDesktopNotifier::Body(messages.mid(0, 1)), "Sender 1: &lt;b&gt;S1&lt;/b&gt;");
    EXPECT_EQ(TDesktopNotifier::Summary({}, 1), "1 new message");
    EXPECT_EQ(TDesktopNotifier::Summary("work", 4),
              QString::fromUtf8("4 new messages \xE2\x80\x94 work"));
}

}  // namespace
}  // namespace rook::app
