// The mail checker's window, with its tray icon and background checks where the desktop has a
// tray. Options: --settings opens the account settings at start; --tray starts in the tray (as
// the autostart entry does); --demo DIR uses the demo mailbox of the test server running in DIR.
#include <unistd.h>

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/rook/RookApplication.h"
#include "app/rook/RookProgram.h"
#include "app/rook/SingleInstance.h"
#include "app/shared/CommandLine.h"
#include "app/shared/ProgramInfo.h"

namespace {

constexpr const char* Usage =
    "usage: rook [--settings] [--tray] [--demo DIR]\n"
    "       rook --help | --version\n"
    "Shows the mailbox listing window. --settings opens the account settings at start;\n"
    "--tray starts in the tray with the window hidden (where the desktop has a tray);\n"
    "--demo DIR uses the demo mailbox of the test server running in DIR (also --demo=DIR).\n"
    "A second start brings the running window forward.\n";

[[noreturn]] void ExitWithoutDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "rook: cannot open a window: no graphical display could be reached "
                 "(DISPLAY=%s, WAYLAND_DISPLAY=%s). Start Rook from a desktop session, or list "
                 "the mailbox on the console with rook-list.\n",
                 x11 != nullptr ? x11 : "", wayland != nullptr ? wayland : "");
    std::fflush(stderr);
    _exit(1);
}

// Qt ends a program it cannot give a display with warnings, a fatal message and an abort; Rook
// ends it with one line that says what to do, and exit status 1. The warnings of a start that
// succeeds are printed after it.
QStringList startupMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) ExitWithoutDisplay();
    startupMessages << message;
}

int UsageError(const rook::app::EUsageError& e) {
    std::cerr << "rook: " << e.what() << '\n' << Usage;
    return rook::app::ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The command line is read before the application object exists, which needs a display: a
    // wrong one, --help and --version never depend on it.
    rook::app::TStartOptions options;
    try {
        options = rook::app::ParseStartOptions(argc, argv, false);
    } catch (const rook::app::EUsageError& e) {
        return UsageError(e);
    }
    if (options.Help) {
        std::cout << Usage;
        return 0;
    }
    if (options.Version) {
        rook::app::PrintVersion("rook");
        return 0;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        ExitWithoutDisplay();
    }
    qInstallMessageHandler(StartupMessageHandler);
    rook::app::TRookApplication application(argc, argv);
    qInstallMessageHandler(nullptr);
    for (const QString& message : startupMessages) qWarning("%s", qUtf8Printable(message));
    try {
        options = rook::app::ParseStartOptions(argc, argv, true);
    } catch (const rook::app::EUsageError& e) {
        return UsageError(e);
    }
    // The window's own close and the tray's Quit end the program, never a dialog's close.
    QApplication::setQuitOnLastWindowClosed(false);

    // One Rook per user; the demo is a session of its own beside it.
    rook::app::TSingleInstance instance;
    if (options.DemoDir.empty() && !instance.Claim()) {
        if (rook::app::TSingleInstance::ActivateRunning()) return 0;
        std::cerr << "rook: Rook is already running for this user but does not answer; end it "
                     "and start Rook anew.\n";
        return 1;
    }
    std::optional<rook::app::TRookProgram> program;
    try {
        program.emplace(options);
    } catch (const std::exception& e) {
        std::cerr << "rook: " << e.what() << '\n';
        rook::app::TRookApplication::ShowError(QString::fromUtf8(e.what()));
        return 1;
    }
    instance.OnActivate = [&program] { program->BringForward(); };
    program->Show();
    return application.exec();
}
