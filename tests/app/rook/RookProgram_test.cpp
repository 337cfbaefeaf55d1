// The window program as a whole, driven offscreen on the tests' private bus (which also stands
// in for the system bus): what closing the window does, one instance per user, an unreadable
// settings file, no display, the start-at-login entry, and checks after resume and when the
// network comes back.
#include "app/rook/RookProgram.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppTestServers.h"
#include "PrivateSessionBus.h"
#include "app/rook/Autostart.h"
#include "app/rook/MailProgram.h"
#include "app/rook/SettingsDialog.h"
#include "app/rook/SingleInstance.h"
#include "support/TempDir.h"

namespace rook::test {
// Defined in Keyring_test.cpp, whose main points it at a bus that lives until the tests have run.
// It is null before that, so it must not be used in static initialisers.
extern TPrivateSessionBus* SessionBus;
}  // namespace rook::test

namespace rook::app {
namespace {

// A file that cannot be opened gives an empty string, just as an empty file does. Compare with
// non-empty text, or check existence separately, when the difference matters.
std::string ReadFile(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Gives each test its own configuration and state directories below a temporary one, so the
// program under test neither reads nor changes the settings of the user running it.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_CONFIG_HOME");
        savedState_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home_.Path() + "/config"));
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(home_.Path() + "/state"));
    }
    void TearDown() override {
        // The program goes while the variables still point into the temporary directory, so
        // nothing it does on destruction can reach the real directories.
        program_.reset();
        // A variable that was unset before comes back empty; the XDG base directory rules treat
        // both alike.
        qputenv("XDG_CONFIG_HOME", saved_);
        qputenv("XDG_STATE_HOME", savedState_);
    }
    std::string SettingsFile() const { return home_.Path() + "/config/rook/mailcheck.conf"; }
    // Replaces the whole file. Call it before Start, as the tests expect the settings to be loaded
    // once the program is constructed.
    void WriteSettings(const std::string& text) {
        std::filesystem::create_directories(home_.Path() + "/config/rook");
        std::ofstream(SettingsFile()) << text;
    }
    // On a repeated call the new program is constructed before the old one is destroyed, and
    // references from the earlier call then dangle. OnQuit only counts, so a quit does not end the
    // test process.
    TRookProgram& Start(const TStartOptions& options = {}) {
        program_ = std::make_unique<TRookProgram>(options);
        program_->OnQuit = [this] { ++quits_; };
        return *program_;
    }

    rook::test::TempDir home_;
    QByteArray saved_, savedState_;
    std::unique_ptr<TRookProgram> program_;
    int quits_ = 0;
};

TEST_F(Program, ClosingTheWindowEndsTheProgram) {
    // Without a tray to go to, the window never just hides, whatever the setting says.
    for (const bool keepInTray : {false, true}) {
        SCOPED_TRACE(keepInTray);
        WriteSettings(keepInTray ? "KeepInTray=true\n" : "");
        // Both rounds share one fixture, so the count from the first would otherwise carry over
        // into the second.
        quits_ = 0;
        TRookProgram& program = Start();
        // Makes sure the file was really read; otherwise the round with the setting on could pass
        // while testing the default.
        ASSERT_EQ(program.Form().Session().Settings().KeepInTray, keepInTray);
        program.Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&program.Form(), 5000));
        // close() returns true only if the window accepted the close event, so a window that
        // refused to close fails here.
        EXPECT_TRUE(program.Form().close());
        EXPECT_FALSE(program.Form().isVisible());
        EXPECT_EQ(quits_, 1);
    }
}

TEST_F(Program, QuitInTheTrayMenuEndsTheProgram) {
    TRookProgram& program = Start();
    program.Show();
    program.Checker().QuitAction->trigger();
    EXPECT_EQ(quits_, 1);
}

TEST_F(Program, AnUnreadableSettingsFileOpensTheWindowWithTheReasonAndTheDialog) {
    // The first line has a value that is no number; the account after it is well formed, so there
    // is something worth keeping in the file.
    const std::string bad = "CheckEveryMinutes=often\n[Account home]\nHost=pop.example.org\n";
    WriteSettings(bad);
    TRookProgram& program = Start({.EditSettings = false, .InTray = true, .DemoDir = {}});
    std::vector<std::string> seen;
    QTimer watcher;
    // Modal dialogs run their own event loop, in which this timer keeps firing. It therefore has
    // to be started before Show. Each tick answers the dialog on top and records it, so the order
    // in which they appeared can be checked.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.push_back("box: " + box->text().toStdString());
            box->done(QMessageBox::Ok);
        } else if (auto* dialog = dynamic_cast<TSettingsDialog*>(modal)) {
            seen.push_back("settings");
            dialog->reject();
        }
    });
    watcher.start(20);
    program.Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 10000));
    EXPECT_TRUE(program.Form().isVisible());  // even when asked to start in the tray
    // The wait above is satisfied by two or more; this rejects a further dialog seen by then.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("Invalid CheckEveryMinutes \"often\""), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find(SettingsFile() + ".unreadable"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], "settings");
    // Nothing of the user's file is lost: it stays, and so does the copy.
    EXPECT_EQ(ReadFile(SettingsFile()), bad);
    EXPECT_EQ(ReadFile(SettingsFile() + ".unreadable"), bad);
}

TEST_F(Program, TheStartAtLoginSettingWritesAndRemovesTheAutostartEntry) {
    TRookProgram& program = Start();
    const std::string entry = home_.Path() + "/config/autostart/rook.desktop";
    ASSERT_EQ(TAutostart::EntryPath(), entry);
    TMailSettings settings = program.Form().Session().Settings();
    settings.StartAtLogin = true;
    program.Form().Session().SetSettings(settings);
    // Called by hand, in place of the settings dialog, to announce the settings just stored in the
    // session.
    program.Form().OnSettingsChanged();
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    // The entry starts the executable that wrote it, which here is the test program itself.
    EXPECT_NE(text.find("\nExec=\"" + QCoreApplication::applicationFilePath().toStdString() +
                        "\" --tray\n"),
              std::string::npos)
        << text;
    settings.StartAtLogin = false;
    program.Form().Session().SetSettings(settings);
    program.Form().OnSettingsChanged();
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Quoting as the desktop entry format asks: a program path with a blank, a quote and %.
    EXPECT_NE(TAutostart::EntryText("/opt/my \"mail\" 100%/rook")
                  .find("Exec=\"/opt/my \\\"mail\\\" 100%%/rook\" --tray\n"),
              std::string::npos);
}

// A second connection to the private bus that owns a system service's name and sends its
// signals, as logind and NetworkManager would on the system bus.
class TFakeSystemService {
public:
    // The service name also serves as Qt's name for the connection. It must be unique within the
    // process, since connectToBus returns the existing connection for a name already in use.
    explicit TFakeSystemService(const QString& name)
        : bus_(QDBusConnection::connectToBus(rook::test::SessionBus->Address(), name)) {
        bus_.interface()->registerService(name);
    }
    // Qt keeps named connections in a table; without this a later fake of the same name would be
    // given the old connection.
    ~TFakeSystemService() { QDBusConnection::disconnectFromBus(bus_.name()); }
    void Emit(const QString& path, const QString& interface, const QString& signal,
              const QVariant& argument) {
        // The signal's D-Bus signature comes from the type inside the variant, so callers must
        // pass the exact type: true for a boolean, 70u rather than 70 for an unsigned integer.
        QDBusMessage message = QDBusMessage::createSignal(path, interface, signal);
        message << argument;
        bus_.send(message);
    }

private:
    QDBusConnection bus_;
};

TEST_F(Program, ResumeAndTheNetworkComingBackStartACheckWithinSeconds) {
    TFakeSystemService logind(QStringLiteral("org.freedesktop.login1"));
    TFakeSystemService networkManager(QStringLiteral("org.freedesktop.NetworkManager"));
    const QString login1 = QStringLiteral("/org/freedesktop/login1");
    const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    const QString nm = QStringLiteral("org.freedesktop.NetworkManager");
    const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
    // The order matters: each case starts from the state the one before left. The last repeats the
    // value 70 just sent and expects no check, so it is the change that counts, not the value.
    const struct {
        const char* name;
        std::function<void()> signal;
        bool checks;
    } cases[] = {
        {"going to sleep", [&] { logind.Emit(login1, managerInterface, "PrepareForSleep", true); },
         false},
        {"resumed", [&] { logind.Emit(login1, managerInterface, "PrepareForSleep", false); }, true},
        {"network gone", [&] { networkManager.Emit(nmPath, nm, "StateChanged", 20u); }, false},
        {"network back", [&] { networkManager.Emit(nmPath, nm, "StateChanged", 70u); }, true},
        {"still connected", [&] { networkManager.Emit(nmPath, nm, "StateChanged", 70u); }, false},
    };
    WriteSettings("CheckEveryMinutes=60\n");
    TRookProgram& program = Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears away an early check scheduled by the previous case, which would otherwise be
        // taken for this one's.
        program.Checker().SettingsChanged();  // the next check an hour away
        ASSERT_GT(program.Checker().NextCheckInMs(), 59 * 60000);
        c.signal();
        const bool soon = QTest::qWaitFor(
            [&] {
                // A negative time is not a scheduled check, yet it would pass the upper bound
                // alone.
                return program.Checker().NextCheckInMs() >= 0 &&
                       program.Checker().NextCheckInMs() <= TBackgroundChecker::SoonDelayMs;
            },
            c.checks ? 5000 : 500);
        // An expected check ends the wait as soon as it is scheduled; where none is expected, the
        // full 500 ms pass to give the signal time to arrive.
        EXPECT_EQ(soon, c.checks);
    }
}

TEST_F(Program, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    TRookProgram& program = Start();
    TSingleInstance instance;
    ASSERT_TRUE(instance.Claim());
    int activations = 0;
    // The test holds the claim itself, so it can count the activation before passing it on to the
    // window.
    instance.OnActivate = [&] {
        ++activations;
        program.BringForward();
    };
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(ROOK_WINDOW), {});
    // Waits with the event loop running, because this process has to answer the second one over
    // D-Bus; a blocking wait would leave it without a reply. A program that failed to start is
    // also NotRunning, which the activation count below would reveal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(program.Form().isVisible());
    // The session bus connection belongs to the whole test process and outlives this test, so the
    // name is given up for later claims and starts.
    QDBusConnection::sessionBus().unregisterService(TSingleInstance::ServiceName);
}

TEST_F(Program, WithoutADisplayOneClearLineAndExitStatusOne) {
    const struct {
        const char* name;
        // The second case has DISPLAY set but no server behind it, so testing whether the variable
        // exists is not enough to pass.
        QString display;
    } cases[] = {{"no display at all", {}}, {"a display nobody serves", QStringLiteral(":4242")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess rook;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM has to go too: main sets it to offscreen if it is unset, and the child
        // would then need no display.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        if (!c.display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), c.display);
        rook.setProcessEnvironment(environment);
        rook.start(QStringLiteral(ROOK_WINDOW), {});
        ASSERT_TRUE(rook.waitForFinished(20000));
        // Qt aborts the process when it cannot load a platform plugin; that would show here as a
        // crash instead of an orderly exit.
        EXPECT_EQ(rook.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(rook.exitCode(), 1);
        const QString error = QString::fromUtf8(rook.readAllStandardError());
        EXPECT_TRUE(error.startsWith("rook: cannot open a window: no graphical display"))
            << error.toStdString();
        // Together with the check of the beginning, a single newline means that no further message
        // follows the program's own.
        EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
    }
}

}  // namespace
}  // namespace rook::app

namespace rook::app {
namespace {

// Field codes such as %u, %U, %f and %i are dropped, %% becomes one percent sign, and quotes keep
// a path with blanks together: the third case yields two elements, not three.
TEST(MailProgram, StartsTheDesktopEntrysProgramWithoutAnAddress) {
    const struct {
        const char* exec;
        QStringList command;
    } cases[] = {
        {"thunderbird %u", {"thunderbird"}},
        {"evolution --component=mail %U", {"evolution", "--component=mail"}},
        {"\"/opt/My Mail/mail\" --profile=default %u %i",
         {"/opt/My Mail/mail", "--profile=default"}},
        {"mailer --rate=100%% %f", {"mailer", "--rate=100%"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMailProgram::ExecCommand(QString::fromLatin1(c.exec)), c.command) << c.exec;
    }
    QString error;
    // A command given explicitly is split into program and arguments, and the error text stays
    // empty on success.
    EXPECT_EQ(TMailProgram::Command("claws-mail --receive-all", error),
              (QStringList{"claws-mail", "--receive-all"}));
    EXPECT_TRUE(error.isEmpty());
}

}  // namespace
}  // namespace rook::app
