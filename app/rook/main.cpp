// The mail checker's window, with its tray icon and background checks where the desktop has a
// tray. Options: --settings opens the account settings at start; --tray starts in the tray (as
// the autostart entry does); --demo DIR uses the demo mailbox of the test server running in DIR.
#include <unistd.h>

#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/rook/Autostart.h"
#include "app/rook/BackgroundChecker.h"
#include "app/rook/RookApplication.h"
#include "app/rook/SingleInstance.h"
#include "app/rook/SystemEvents.h"
#include "app/rook/Unit1.h"
#include "app/shared/MailSettings.h"
#include "app/shared/PrivateDirectory.h"
#include "app/shared/ProgramInfo.h"
#include "app/shared/SeenMessages.h"
#include "message/RkMessage.h"

namespace {

constexpr const char* Usage =
    "usage: rook [--settings] [--tray] [--demo DIR]\n"
    "       rook --help | --version\n"
    "Shows the mailbox listing window. --settings opens the account settings at start;\n"
    "--tray starts in the tray with the window hidden (where the desktop has a tray);\n"
    "--demo DIR uses the demo mailbox of the test server running in DIR.\n"
    "A second start brings the running window forward.\n";

constexpr const char* NoDisplay =
    "rook: cannot open a window: no graphical display could be reached (DISPLAY=%s, "
    "WAYLAND_DISPLAY=%s). Start Rook from a desktop session, or list the mailbox on the console "
    "with rook-list.\n";

[[noreturn]] void ExitWithoutDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, NoDisplay, x11 != nullptr ? x11 : "", wayland != nullptr ? wayland : "");
    std::fflush(stderr);
    _exit(1);
}

// Qt ends a program it cannot give a display with a fatal message and an abort; Rook ends it
// with one line that says what to do, and exit status 1.
void DisplayMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) ExitWithoutDisplay();
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// --help and --version are answered before the application object exists, which needs a
// display. Gives the exit code when one of them was asked for.
std::optional<int> AnswerWithoutDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) {
            ++i;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << Usage;
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            rook::app::PrintVersion("rook");
            return 0;
        }
    }
    return std::nullopt;
}

struct TStartOptions {
    bool EditSettings = false;
    bool InTray = false;
    const char* DemoDir = nullptr;
};

std::optional<TStartOptions> ParseOptions(int argc, char** argv) {
    TStartOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0) {
            options.EditSettings = true;
        } else if (std::strcmp(argv[i], "--tray") == 0) {
            options.InTray = true;
        } else if (std::strcmp(argv[i], "--demo") == 0 && i + 1 < argc) {
            options.DemoDir = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// A settings file that cannot be read is kept as it is, with a copy beside it: saving the
// settings dialog replaces the file.
QString KeepUnreadableSettings(const std::string& path, const std::exception& e) {
    QString text = QStringLiteral("The settings could not be read: %1").arg(QString::fromUtf8(e.what()));
    std::error_code error;
    const std::string copy = path + ".unreadable";
    if (std::filesystem::exists(path, error) &&
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                                   error)) {
        text += QStringLiteral("\n\nA copy of the file is kept as %1.").arg(QString::fromStdString(copy));
    }
    return text + QStringLiteral("\n\nCorrect the settings in the dialog that opens now.");
}

void ApplyAutostart(const rook::app::TMailSettings& settings) {
    try {
        rook::app::TAutostart::Apply(settings.StartAtLogin,
                                     QCoreApplication::applicationFilePath().toStdString());
    } catch (const std::exception& e) {
        rook::app::TRookApplication::ShowError(QString::fromUtf8(e.what()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = AnswerWithoutDisplay(argc, argv)) return *exitCode;
    const std::optional<TStartOptions> options = ParseOptions(argc, argv);
    if (!options) {
        std::cerr << Usage;
        return rook::app::ExitUsage;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        ExitWithoutDisplay();
    }
    qInstallMessageHandler(DisplayMessageHandler);
    rook::app::TRookApplication application(argc, argv);
    qInstallMessageHandler(nullptr);

    // The demo is a session of its own beside a running Rook.
    rook::app::TSingleInstance instance;
    if (options->DemoDir == nullptr && !instance.Claim()) {
        if (rook::app::TSingleInstance::ActivateRunning()) return 0;
        std::cerr << "rook: Rook is already running for this user but does not answer; end it "
                     "(or log out and in again) and start Rook anew.\n";
        return 1;
    }

    std::unique_ptr<rook::app::TPrivateDirectory> attachments;
    rook::app::TForm1 form;
    rook::app::TMailSession& session = form.Session();
    std::string stateDirectory;
    QString unreadableSettings;
    try {
        attachments = std::make_unique<rook::app::TPrivateDirectory>("rook");
        form.RkMessage1->SetAttachmentTempDirectory(attachments->Path());
        if (options->DemoDir != nullptr) {
            std::string password;
            session.SetAccount(rook::app::LoadDemoAccount(options->DemoDir, password));
            session.SetPassword(std::move(password));
            // The demo's server lives only as long as the program: so does what it has seen.
            stateDirectory = attachments->Path() + "/seen";
        } else {
            session.SetSettingsFile(rook::app::SettingsFilePath());
            stateDirectory = rook::app::TSeenMessagesStore::DefaultDirectory();
            try {
                session.SetSettings(rook::app::LoadSettings(session.SettingsFile()));
            } catch (const rook::app::ESettingsError& e) {
                unreadableSettings = KeepUnreadableSettings(session.SettingsFile(), e);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "rook: " << e.what() << '\n';
        rook::app::TRookApplication::ShowError(QString::fromUtf8(e.what()));
        return 1;
    }
    rook::app::TBackgroundChecker checker(form, stateDirectory);
    const bool ownSettings = options->DemoDir == nullptr;
    form.OnSettingsChanged = [&checker, &session, ownSettings] {
        checker.SettingsChanged();
        if (ownSettings) ApplyAutostart(session.Settings());
    };
    form.OnListingStarts = [&checker] { checker.CancelCheck(); };
    // Closing the window ends the program, unless the user keeps the checks in the tray.
    bool toldWhereItWent = false;
    form.OnCloseKeepsRunning = [&checker, &session, &toldWhereItWent] {
        if (checker.Tray() == nullptr || !session.Settings().KeepInTray) return false;
        if (!toldWhereItWent) {
            toldWhereItWent = true;
            checker.Tray()->showMessage(
                QStringLiteral("Rook is still checking for new mail"),
                QStringLiteral("Rook keeps running in the tray. Click its icon to open the "
                               "window, or choose Quit in its menu to end it."),
                QSystemTrayIcon::Information);
        }
        return true;
    };
    form.OnClosed = [] { QCoreApplication::quit(); };
    QApplication::setQuitOnLastWindowClosed(false);
    instance.OnActivate = [&form] {
        form.showNormal();
        form.raise();
        form.activateWindow();
    };
    rook::app::TSystemEvents systemEvents;
    systemEvents.OnResumed = [&checker] { checker.CheckSoon(); };
    systemEvents.OnNetworkBack = [&checker] { checker.CheckSoon(); };

    if (!options->InTray || checker.Tray() == nullptr) form.show();
    if (!unreadableSettings.isEmpty()) {
        form.show();
        QTimer::singleShot(0, &form, [&form, unreadableSettings] {
            rook::app::TRookApplication::ShowError(unreadableSettings, &form);
            form.EditSettings();
        });
    } else if (options->EditSettings) {
        form.EditSettings();
    }
    return application.exec();
}
