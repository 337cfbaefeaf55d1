#pragma once
// The window program put together: the window, its tray checker, the system's resume and
// network signals, and what closing the window does. main() makes one;
// tests make one to drive the program as a user would.
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/rook/BackgroundChecker.h"
#include "app/rook/SystemEvents.h"
#include "app/rook/Unit1.h"
#include "app/shared/PrivateDirectory.h"

namespace rook::app {

struct TStartOptions {
    bool Help = false;          // --help, -h: answered before anything starts
    bool Version = false;       // --version: the same
    bool EditSettings = false;  // --settings
    bool InTray = false;        // --tray
    std::string DemoDir;        // --demo DIR
};

// The options of the command line; raises EUsageError for a wrong one. Arguments of one dash
// may be the toolkit's own ("-style fusion"); once the toolkit took those (toolkitDone), any
// that is left is wrong too.
TStartOptions ParseStartOptions(int argc, char** argv, bool toolkitDone);

class TRookProgram {
public:
    // Reads the settings (an unreadable file is kept, reported and opened in the dialog by
    // Show). Raises when the program cannot run at all (no private directory, no demo server).
    explicit TRookProgram(const TStartOptions& options);
    ~TRookProgram();

    // Shows the window in front (a second start of the program asked for it).
    void BringForward();
    // Shows the window (or only the tray icon, for --tray where there is one) and what the
    // start asks for: the settings dialog, or the reason the settings could not be read.
    void Show();

    TForm1& Form() { return *form_; }
    TBackgroundChecker& Checker() { return *checker_; }
    TSystemEvents& SystemEvents() { return *systemEvents_; }
    // Why the settings file could not be read; empty when it could.
    const QString& SettingsProblem() const { return settingsProblem_; }

    // Ends the program; QCoreApplication::quit unless a test says otherwise.
    std::function<void()> OnQuit;

private:
    bool CloseKeepsRunning();
    bool FirstStart() const;

    TStartOptions options_;
    std::unique_ptr<TPrivateDirectory> attachments_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TBackgroundChecker> checker_;
    std::unique_ptr<TSystemEvents> systemEvents_;
    QString settingsProblem_;
    bool toldWhereItWent_ = false;
};

}  // namespace rook::app
