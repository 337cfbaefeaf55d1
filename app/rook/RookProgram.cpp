/*
 * Puts the window, the tray checker and the system's signals together and decides what a start
 * shows. The constructor loads the settings or the demo account, then joins the parts by callbacks
 * that run through this object. Show() comes afterwards and acts on what the constructor found: a
 * settings problem first, then the settings dialog if asked for, then the offer of a first
 * account.
 */
#include "app/rook/RookProgram.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <filesystem>

#include "app/rook/AddAccountDialog.h"
#include "app/rook/Autostart.h"
#include "app/rook/RookApplication.h"
#include "app/rook/WindowWithChecker.h"
#include "app/shared/CommandLine.h"
#include "app/shared/MailSettings.h"
#include "app/shared/SeenMessages.h"
#include "message/RkMessage.h"

namespace rook::app {

namespace {

// A settings file that cannot be read is left as it is, with a copy beside it: saving the
// settings dialog replaces the file.
QString KeepUnreadableSettings(const std::string& path, const std::exception& e) {
    QString text =
        QStringLiteral("The settings could not be read: %1").arg(QString::fromUtf8(e.what()));
    // With an error code these calls report a failure instead of throwing. If no copy can be made,
    // the text just leaves out the sentence about it. A copy from an earlier start is overwritten.
    std::error_code error;
    const std::string copy = path + ".unreadable";
    if (std::filesystem::exists(path, error) &&
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                                   error)) {
        text += QStringLiteral("\n\nA copy of the file is kept as %1.")
                    .arg(QString::fromStdString(copy));
    }
    return text + QStringLiteral("\n\nCorrect the settings in the dialog that opens now.");
}

// Shows a failure instead of passing it on: the settings are in use by then, and only the login
// entry is missing.
void ApplyAutostart(const TMailSettings& settings) {
    try {
        TAutostart::Apply(settings.StartAtLogin,
                          QCoreApplication::applicationFilePath().toStdString());
    } catch (const std::exception& e) {
        TRookApplication::ShowError(QString::fromUtf8(e.what()));
    }
}

}  // namespace

TStartOptions ParseStartOptions(int argc, char** argv, bool toolkitDone) {
    TStartOptions options;
    for (const TArgument& argument :
         ReadCommandLine(argc, argv, {{"--demo"}, {"--settings", "--tray"}})) {
        if (argument.IsOperand()) {
            // Before the toolkit has taken its own arguments an operand may be the value of one of
            // them, so it is passed over.
            if (toolkitDone) throw EUsageError("unexpected argument " + argument.Value);
        } else if (AsksForHelp(argument)) {
            options.Help = true;
        } else if (AsksForVersion(argument)) {
            options.Version = true;
        } else if (argument.Option == "--settings") {
            options.EditSettings = true;
        } else if (argument.Option == "--tray") {
            options.InTray = true;
        } else {
            // Whatever is left here is taken as --demo, so a new option needs its own branch
            // above.
            options.DemoDir = argument.Value;
        }
    }
    return options;
}

// The order of the members counts: they are destroyed in reverse, so the checker goes before the
// window it refers to, and the private directory outlasts both.
TRookProgram::TRookProgram(const TStartOptions& options)
    : OnQuit([] { QCoreApplication::quit(); }),
      options_(options),
      attachments_(std::make_unique<TPrivateDirectory>(
          "rook", TPrivateDirectory::TPlace::InMemoryWherePossible)),
      form_(std::make_unique<TForm1>()) {
    TMailSession& session = form_->Session();
    StoreAttachmentsIn(*form_->RkMessage1, *attachments_);
    std::string stateDirectory;
    if (!options_.DemoDir.empty()) {
        std::string password;
        session.SetAccount(LoadDemoAccount(options_.DemoDir, password));
        // The password is filed under the session's account, so SetAccount() has to come first.
        form_->Credentials().SetPassword(session.Account(), std::move(password));
        // The demo's server lives only as long as the program: so does what it has seen.
        stateDirectory = attachments_->Path() + "/seen";
    } else {
        session.SetSettingsFile(SettingsFilePath());
        stateDirectory = TSeenMessagesStore::DefaultDirectory();
        try {
            session.SetSettings(LoadSettings(session.SettingsFile()));
        } catch (const ESettingsError& e) {
            // The start goes on without the file's settings; a filled settingsProblem_ makes
            // Show() open the window and the dialog. Other exceptions leave the constructor.
            settingsProblem_ = KeepUnreadableSettings(session.SettingsFile(), e);
        }
    }
    form_->SetStateDirectory(stateDirectory);
    checker_ =
        std::make_unique<TBackgroundChecker>(*form_, session, form_->Credentials(), stateDirectory);
    ConnectWindowAndChecker(*form_, *checker_);
    // Calls the member at the time of the event, so an OnQuit replaced after construction is the
    // one that runs.
    checker_->OnQuit = [this] { OnQuit(); };
    const bool ownSettings = options_.DemoDir.empty();
    form_->OnSettingsChanged = [this, ownSettings] {
        checker_->SettingsChanged();
        // A demo run leaves the user's login entry alone, as its settings are not the user's own.
        if (ownSettings) ApplyAutostart(form_->Session().Settings());
    };
    form_->OnCloseKeepsRunning = [this] { return CloseKeepsRunning(); };
    form_->OnClosed = [this] { OnQuit(); };
    form_->OnStatusText = [this](const QString& text) { checker_->ShowStatus(text); };
    systemEvents_ = std::make_unique<TSystemEvents>();
    systemEvents_->OnResumed = [this] { checker_->CheckSoon(); };
    systemEvents_->OnNetworkBack = [this] { checker_->CheckSoon(); };
}

TRookProgram::~TRookProgram() = default;

void TRookProgram::BringForward() { form_->ShowInFront(); }

// Closing the window ends the program, unless the user keeps the checks in the tray; the first
// time it stays, the tray says where it went.
bool TRookProgram::CloseKeepsRunning() {
    QSystemTrayIcon* tray = checker_->Tray();
    // Without a tray icon a hidden window could not be reached again, so closing it then ends the
    // program whatever the setting says.
    if (tray == nullptr || !form_->Session().Settings().KeepInTray) return false;
    if (!toldWhereItWent_) {
        toldWhereItWent_ = true;
        tray->showMessage(QStringLiteral("Rook is still checking for new mail"),
                          QStringLiteral("Rook keeps running in the tray. Click its icon to open "
                                         "the window, or choose Quit in its menu to end it."),
                          QSystemTrayIcon::Information);
    }
    return true;
}

void TRookProgram::Show() {
    // With --tray the window stays hidden only if there is a tray icon and the settings were read;
    // otherwise the user would see nothing, or a dialog without its window.
    if (!options_.InTray || checker_->Tray() == nullptr || !settingsProblem_.isEmpty()) {
        form_->show();
    }
    if (!settingsProblem_.isEmpty()) {
        // The dialogs wait for the event loop, so Show() returns before they open. The window is
        // the timer's context: if it is gone by then, the call is dropped.
        QTimer::singleShot(0, form_.get(), [this] {
            TRookApplication::ShowError(settingsProblem_, form_.get());
            form_->EditSettings();
        });
    } else if (options_.EditSettings) {
        QTimer::singleShot(0, form_.get(), [this] { form_->EditSettings(); });
    } else if (FirstStart()) {
        QTimer::singleShot(0, form_.get(), [this] {
            if (OfferFirstAccount(form_->Session(), form_->Credentials(), form_.get()))
                checker_->SettingsChanged();
        });
    }
}

// No settings file yet: a new user, who is offered to add an account from the address.
bool TRookProgram::FirstStart() const {
    const std::string& file = form_->Session().SettingsFile();
    std::error_code error;
    // exists() also returns false when it cannot tell, for instance in a directory that may not be
    // read. It sets error then, and such a user is not taken for a new one. The error is therefore
    // tested after the call.
    return !file.empty() && form_->Session().Settings().Accounts.empty() &&
           !std::filesystem::exists(file, error) && !error;
}

}  // namespace rook::app
