// The mail checker's window, with its tray icon and background checks where the desktop has a
// tray. Options: --settings opens the account settings at start; --demo DIR uses the demo
// mailbox of the test server running in DIR.
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "app/rook/AddAccountDialog.h"
#include "app/rook/BackgroundChecker.h"
#include "app/rook/RookApplication.h"
#include "app/rook/Unit1.h"
#include "app/rook/WindowWithChecker.h"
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
    "--demo DIR uses the demo mailbox of the test server running in DIR.\n";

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

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = AnswerWithoutDisplay(argc, argv)) return *exitCode;
    rook::app::TRookApplication application(argc, argv);
    bool editSettings = false;
    const char* demoDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0) {
            editSettings = true;
        } else if (std::strcmp(argv[i], "--demo") == 0 && i + 1 < argc) {
            demoDir = argv[++i];
        } else {
            std::cerr << Usage;
            return rook::app::ExitUsage;
        }
    }

    std::unique_ptr<rook::app::TPrivateDirectory> attachments;
    rook::app::TForm1 form;
    rook::app::TMailSession& session = form.Session();
    std::string stateDirectory;
    try {
        attachments = std::make_unique<rook::app::TPrivateDirectory>("rook");
        form.RkMessage1->SetAttachmentTempDirectory(attachments->Path());
        if (demoDir != nullptr) {
            std::string password;
            session.SetAccount(rook::app::LoadDemoAccount(demoDir, password));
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
    if (editSettings) {
        form.EditSettings();
    } else if (demoDir == nullptr && session.Settings().Accounts.empty() &&
               rook::app::OfferFirstAccount(session, form.Credentials(), &form)) {
        checker.SettingsChanged();
    }
    return application.exec();
}
