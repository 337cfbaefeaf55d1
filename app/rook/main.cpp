// The mail checker's window, with its tray icon and background checks where the desktop has a
// tray. Options: --settings opens the account settings at start; --demo DIR uses the demo
// mailbox of the test server running in DIR.
#include <iostream>
#include <memory>
#include <string>

#include "app/rook/BackgroundChecker.h"
#include "app/rook/RookApplication.h"
#include "app/rook/Unit1.h"
#include "app/rook/WindowWithChecker.h"
#include "app/shared/CommandLine.h"
#include "app/shared/MailSettings.h"
#include "app/shared/PrivateDirectory.h"
#include "app/shared/ProgramInfo.h"
#include "app/shared/SeenMessages.h"
#include "message/RkMessage.h"

namespace {

constexpr const char* Usage =
    "usage: rook [--settings] [--demo DIR]\n"
    "       rook --help | --version\n"
    "Shows the mailbox listing window. --settings opens the account settings at start;\n"
    "--demo DIR uses the demo mailbox of the test server running in DIR (also --demo=DIR).\n";

struct TOptions {
    bool Help = false;
    bool Version = false;
    bool EditSettings = false;
    std::string DemoDir;
};

// The command line is read before the application object exists, which needs a display: a
// wrong one, --help and --version never depend on it. Arguments of one dash may be the
// toolkit's own ("-style fusion"); once the toolkit took those (toolkitDone), any that is left
// is wrong too.
TOptions ParseOptions(int argc, char** argv, bool toolkitDone) {
    TOptions options;
    for (const rook::app::TArgument& argument :
         rook::app::ReadCommandLine(argc, argv, {{"--demo"}, {"--settings"}})) {
        if (argument.IsOperand()) {
            if (toolkitDone) throw rook::app::EUsageError("unexpected argument " + argument.Value);
        } else if (rook::app::AsksForHelp(argument)) {
            options.Help = true;
        } else if (rook::app::AsksForVersion(argument)) {
            options.Version = true;
        } else if (argument.Option == "--settings") {
            options.EditSettings = true;
        } else {
            options.DemoDir = argument.Value;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseOptions(argc, argv, false);
    } catch (const rook::app::EUsageError& e) {
        std::cerr << "rook: " << e.what() << '\n' << Usage;
        return rook::app::ExitUsage;
    }
    if (options.Help) {
        std::cout << Usage;
        return 0;
    }
    if (options.Version) {
        rook::app::PrintVersion("rook");
        return 0;
    }
    rook::app::TRookApplication application(argc, argv);
    try {
        options = ParseOptions(argc, argv, true);
    } catch (const rook::app::EUsageError& e) {
        std::cerr << "rook: " << e.what() << '\n' << Usage;
        return rook::app::ExitUsage;
    }

    std::unique_ptr<rook::app::TPrivateDirectory> attachments;
    rook::app::TForm1 form;
    rook::app::TMailSession& session = form.Session();
    std::string stateDirectory;
    try {
        attachments = std::make_unique<rook::app::TPrivateDirectory>("rook");
        form.RkMessage1->SetAttachmentTempDirectory(attachments->Path());
        if (!options.DemoDir.empty()) {
            std::string password;
            session.SetAccount(rook::app::LoadDemoAccount(options.DemoDir, password));
            form.Credentials().SetPassword(session.Account(), std::move(password));
            // The demo's server lives only as long as the program: so does what it has seen.
            stateDirectory = attachments->Path() + "/seen";
        } else {
            session.SetSettingsFile(rook::app::SettingsFilePath());
            session.SetSettings(rook::app::LoadSettings(session.SettingsFile()));
            stateDirectory = rook::app::TSeenMessagesStore::DefaultDirectory();
        }
    } catch (const std::exception& e) {
        std::cerr << "rook: " << e.what() << '\n';
        return 1;
    }
    rook::app::TBackgroundChecker checker(form, session, form.Credentials(), stateDirectory);
    rook::app::ConnectWindowAndChecker(form, checker);
    QApplication::setQuitOnLastWindowClosed(checker.Tray() == nullptr);
    form.show();
    if (options.EditSettings) form.EditSettings();
    return application.exec();
}
