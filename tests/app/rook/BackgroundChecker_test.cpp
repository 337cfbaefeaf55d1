// The tray's checker driven through its menu, against the application's Dovecot, with
// notifications recorded by a stand-in service on the tests' private session bus.
#include "app/rook/BackgroundChecker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "AppTestServers.h"
#include "PrivateSessionBus.h"
#include "app/rook/SettingsDialog.h"
#include "app/rook/Unit1.h"
#include "app/rook/WindowWithChecker.h"
#include "app/shared/SeenMessages.h"
#include "support/ScriptedPop3Server.h"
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

TEST_F(Checker, TheFirstCheckRecordsTheMailboxThenNewMailIsNotifiedOnce) {
    const TMailAccount account = AppAccount("rook");
    Use(account, AppPassword("rook"));
    // The mail already on the server is no news: it is counted once.
    CheckNow();
    const auto first = Notifications(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["body"].toString(), "3 messages on the server");
    EXPECT_NE(first[0]["category"].toString(), "email.arrived");
    EXPECT_EQ(checker_->NewCount(), 0);

    // Two of them forgotten, as if they had arrived since.
    const TSeenMessagesStore store(state_.Path());
    TSeenMessagesStore::TLoaded seen = store.Load(account);
    ASSERT_TRUE(seen.Found);
    ASSERT_EQ(seen.Seen.UIDs.size(), 3u);
    seen.Seen.UIDs.resize(1);
    seen.Seen.Sizes.resize(1);
    store.Save(account, seen.Seen);
    CheckNow();
    const auto second = Notifications(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1]["summary"].toString(), "2 new messages");
    EXPECT_EQ(second[1]["category"].toString(), "email.arrived");
    const QString body = second[1]["body"].toString();
    EXPECT_FALSE(body.contains("Quarterly report")) << body.toStdString();
    EXPECT_TRUE(body.contains(QString::fromUtf8("Ren\xC3\xA9"))) << body.toStdString();
    EXPECT_TRUE(body.contains("(no subject)")) << body.toStdString();
    EXPECT_EQ(checker_->NewCount(), 2);
    EXPECT_EQ(form_.ListBox1->count(), 0);  // the list gets lines only from the button

    CheckNow();
    EXPECT_EQ(Notifications().size(), 2u);  // nothing new the third time
    EXPECT_EQ(checker_->NewCount(), 2);
    checker_->ShowAction->trigger();  // showing the window counts them as seen
    EXPECT_EQ(checker_->NewCount(), 0);
    EXPECT_TRUE(form_.isVisible());
}

TEST_F(Checker, ACheckThatOutlastsItsDeadlineEndsWithAFailureThatSaysSo) {
    // A greeting that never ends: a byte every 50 ms, far inside the read time limit.
    rook::test::TScriptedPop3Server slow(
        {{"", "+OK slow", rook::test::TScriptAction::Trickle, "x"}});
    TMailAccount account = rook::test::StartTLSAccountAt(slow.Host(), slow.Port());
    account.ReadTimeout = 60000;
    Use(account, "secret");
    checker_->SetCheckDeadlineMs(500);
    QElapsedTimer took;
    took.start();
    CheckNow();
    EXPECT_LT(took.elapsed(), account.ReadTimeout);  // ended by the deadline, not the read limit
    EXPECT_EQ(checker_->Failures(), 1);
    const auto told = Notifications(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0]["body"].toString().contains("took longer than 0.5 seconds"))
        << told[0]["body"].toString().toStdString();
    EXPECT_TRUE(slow.Transcript().empty());  // nothing was sent to it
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

// The spare mailbox of the test server, which only this test changes: its messages by subject.
class TSpareMailbox {
public:
    // Adds a copy of the fixture message as a new file; Dovecot gives it a new unique id.
    void Add(const std::string& fixture) {
        const std::string path = rook::test::AppMaildir("spare") + "/new/" +
                                 std::to_string(++added_) + "." + fixture + ".rook-test";
        std::filesystem::copy_file(
            std::string(ROOK_SOURCE_DIR "/tests/fixtures/app-mailbox/rook/") + fixture, path);
        // The server reads the mail as nobody.
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    void Remove(const std::string& fixture) {
        for (const std::string& file : Files()) {
            if (file.find(fixture) != std::string::npos) std::filesystem::remove(file);
        }
    }
    // The files, by the fixture they were copied from; sorted.
    std::vector<std::string> Fixtures() const {
        std::vector<std::string> names;
        for (const std::string& file : Files()) {
            const std::string name = std::filesystem::path(file).filename().string();
            names.push_back(
                name.substr(name.find('.') + 1, name.find(".eml") + 4 - name.find('.') - 1));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    ~TSpareMailbox() {
        for (const std::string& file : Files()) std::filesystem::remove(file);
    }

private:
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const char* sub : {"/new", "/cur"}) {
            for (const auto& entry :
                 std::filesystem::directory_iterator(rook::test::AppMaildir("spare") + sub)) {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }
    int added_ = 0;
};

TEST_F(Checker, NotificationActionsShowOpenMarkSeenAndDeleteExactlyTheAnnouncedMessage) {
    TSpareMailbox mailbox;
    mailbox.Add("01-plain.eml");
    const TMailAccount account = AppAccount("spare");
    rook::test::TempDir outside;
    const std::string marker = outside.Path() + "/mail-program-started";
    TMailSettings settings;
    settings.Accounts.push_back(account);
    settings.MailProgram = "/usr/bin/touch \"" + marker + "\"";
    form_.Session().SetSettings(settings);
    form_.Credentials().SetPassword(account, AppPassword("spare"));
    CheckNow();  // the first check: what is there is no news
    ASSERT_EQ(Notifications(1).size(), 1u);

    // Each new message gets a notification with the actions; picks one as the user would.
    std::vector<std::string> boxes;
    bool confirm = true;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(box->text().toStdString());
            // Clicked, as the box tells its caller the button that was clicked.
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* no = box->button(QMessageBox::Cancel);
            if (yes != nullptr && confirm) {
                yes->click();
            } else if (no != nullptr) {
                no->click();
            } else {
                box->done(QMessageBox::Ok);
            }
        }
    });
    watcher.start(20);
    const auto announce = [&](const std::string& fixture) -> int {
        mailbox.Add(fixture);
        const std::size_t before = Notifications().size();
        CheckNow();
        const auto told = Notifications(before + 1);
        EXPECT_EQ(told.size(), before + 1);
        if (told.size() != before + 1) return 0;
        QStringList actions;
        for (const auto& action : told.back()["actions"].toArray()) actions << action.toString();
        EXPECT_EQ(actions, (QStringList{"default", "Show Rook", "open", "Open mail program", "seen",
                                        "Mark as seen", "delete", "Delete on server…"}));
        return told.back()["id"].toInt();
    };
    const auto invoke = [](int id, const char* action) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                           "/org/freedesktop/Notifications",
                                                           "org.rookmail.Test", "Invoke");
        call << static_cast<uint>(id) << QString::fromLatin1(action);
        QDBusConnection::sessionBus().call(call);
    };

    form_.hide();
    const int shown = announce("02-encoded.eml");
    invoke(shown, "default");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_.isVisible(); }, 5000));

    const int opened = announce("03-no-subject.eml");
    invoke(opened, "open");
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, 5000))
        << ::testing::PrintToString(boxes);

    mailbox.Remove("03-no-subject.eml");
    const int seen = announce("03-no-subject.eml");
    const int newBefore = checker_->NewCount();
    invoke(seen, "seen");
    EXPECT_TRUE(QTest::qWaitFor([&] { return checker_->NewCount() == newBefore - 1; }, 5000));
    EXPECT_EQ(checker_->Notified().count(seen), 0u);

    // Delete: asked first; cancelled, nothing happens.
    mailbox.Remove("03-no-subject.eml");
    const int kept = announce("03-no-subject.eml");
    confirm = false;
    invoke(kept, "delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 1; }, 5000));
    EXPECT_NE(boxes[0].find("Delete \xE2\x80\x9C(no subject)\xE2\x80\x9D from Bob"),
              std::string::npos)
        << boxes[0];
    QTest::qWait(300);
    EXPECT_EQ(mailbox.Fixtures(),
              (std::vector<std::string>{"01-plain.eml", "02-encoded.eml", "03-no-subject.eml"}));

    // Confirmed: exactly that message goes, and the server committed it (a new session sees
    // it gone).
    confirm = true;
    mailbox.Remove("03-no-subject.eml");
    const int doomed = announce("03-no-subject.eml");
    invoke(doomed, "delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return mailbox.Fixtures().size() == 2; }, 10000))
        << ::testing::PrintToString(boxes) << ::testing::PrintToString(mailbox.Fixtures());
    EXPECT_EQ(mailbox.Fixtures(), (std::vector<std::string>{"01-plain.eml", "02-encoded.eml"}));
    EXPECT_EQ(boxes.size(), 2u);  // the question only

    // The announced message was replaced meanwhile (same text, new unique id): refused.
    const int changed = announce("03-no-subject.eml");
    mailbox.Remove("03-no-subject.eml");
    mailbox.Add("03-no-subject.eml");
    invoke(changed, "delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 4; }, 10000));
    EXPECT_NE(boxes[3].find("was not deleted: the server no longer holds that message"),
              std::string::npos)
        << boxes[3];
    EXPECT_EQ(mailbox.Fixtures(),
              (std::vector<std::string>{"01-plain.eml", "02-encoded.eml", "03-no-subject.eml"}));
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
