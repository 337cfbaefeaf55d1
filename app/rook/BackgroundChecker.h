#pragma once
// What keeps the mail checker running beside the window: the tray icon with its menu, checks
// for new mail on request and every N minutes, and desktop notifications of what is new.
//
// A check covers every account whose password is known (in this session or in the keyring),
// runs on a thread of its own with its own connection, never overlaps another check and never
// starts while the window lists the mailbox; a press of the button ends a running check. After
// a failure the next check waits 1, 2, 4 ... up to 60 minutes, and the failure is told once,
// not at every retry. The window's list gets lines only from the button.
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/rook/Credentials.h"
#include "app/rook/DesktopNotifier.h"
#include "app/rook/ListingControl.h"
#include "app/rook/MailSession.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/NewMailCheck.h"

namespace rook::app {

class TBackgroundChecker : public QObject {
public:
    static constexpr int MaxBackOffMinutes = 60;
    // A periodic check due while the window lists waits this long and tries again.
    static constexpr int BusyRetryMs = 30000;

    // Checks the accounts of session with the passwords credentials knows or obtains, and
    // gives way to listing. stateDirectory: where the seen messages are kept
    // (TSeenMessagesStore).
    TBackgroundChecker(TListingControl& listing, const TMailSession& session,
                       TCredentials& credentials, std::string stateDirectory);
    ~TBackgroundChecker() override;

    // Starts a check now unless one runs or the window lists. interactive: asks for passwords
    // that are not known (a check the user asked for); a periodic check skips those accounts.
    void CheckNow(bool interactive);
    // A periodic check a few seconds from now (after resume, or when the network is back),
    // unless periodic checks are off; never sooner than MinTriggeredGapMs after the last check.
    void CheckSoon();
    static constexpr int SoonDelayMs = 3000;
    static constexpr int MinTriggeredGapMs = 60000;
    bool Checking() const { return worker_.joinable(); }
    // Ends a running check at its next wait, without a report.
    void CancelCheck();
    // The longest a whole check may take (CheckDeadlineMinutes of the settings unless set here,
    // as tests do); a check still running then ends with a failure that says so.
    int CheckDeadlineMs() const;
    void SetCheckDeadlineMs(int milliseconds) { deadlineMs_ = milliseconds; }
    // Takes up changed settings: the check interval.
    void SettingsChanged();

    // Messages found new since the window was last shown.
    int NewCount() const { return newCount_; }
    // Milliseconds until the next periodic check; -1 when none is planned.
    int NextCheckInMs() const;
    int Failures() const { return failures_; }
    // The delay before the next periodic check after failures failed checks in a row.
    static int DelayMinutes(int intervalMinutes, int failures);

    QMenu* TrayMenu() { return &menu_; }
    QAction* CheckAction;
    QAction* ShowAction;
    QAction* SettingsAction;
    QAction* QuitAction;
    // The tray icon, or nullptr when the desktop has no tray.
    QSystemTrayIcon* Tray() { return tray_.get(); }
    QString ToolTip() const;
    // What the window or a check is doing, as the second line of the tooltip; empty for none.
    void ShowStatus(const QString& text);

    // What the user picked on a new-mail notification (a TMailAction key): show the window,
    // open the mail program, mark its messages as seen (they leave the new count), or delete
    // its one message on the server, after asking, by its unique id and only when that id
    // still names the message that was announced.
    void Act(int token, const QString& action);
    // The notifications that can still be acted on, by token.
    struct TNotifiedMail {
        TMailAccount Account;
        std::vector<TNewMessage> Messages;
    };
    const std::map<int, TNotifiedMail>& Notified() const { return notified_; }

    // Called when a check has ended and its results are shown (tests wait for it).
    std::function<void()> OnCheckDone;
    // Ends the program (Quit in the menu).
    std::function<void()> OnQuit;
    // Show window and Settings… in the menu.
    std::function<void()> OnShowWindow;
    std::function<void()> OnEditSettings;

private:
    struct TAccountJob {
        TMailAccount Account;
        std::string Password;
    };
    struct TAccountResult {
        TMailAccount Account;
        bool Failed = false;
        bool LoginRefused = false;
        std::string Error;
        TNewMailReport Report;
    };

    void Schedule();
    void Run(std::vector<TAccountJob> jobs);
    void Finished(const std::vector<TAccountResult>& results);
    void ShowWindow();
    void OpenMailProgram();
    void MarkSeen(int token);
    void DeleteOnServer(int token);
    // Tells the outcome of an action: in a box when it failed, else in the tooltip's status.
    void Tell(const QString& text, bool failed);
    void UpdateTray();

    TListingControl& listing_;
    const TMailSession& session_;
    TCredentials& credentials_;
    std::string stateDirectory_;
    // The longest LOGIN-DELAY of the last check's servers, in whole minutes.
    int loginDelayMinutes_ = 0;
    QMenu menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    TDesktopNotifier notifier_;
    QTimer timer_;
    std::thread worker_;
    QElapsedTimer sinceCheck_;  // since the last check ended; invalid before the first
    std::atomic<bool> cancel_{false};
    std::atomic<bool> overDeadline_{false};
    QTimer deadline_;
    int deadlineMs_ = 0;
    // The handler of the connection the check has open, for a cancel that must not wait for
    // the next pause in the server's data.
    std::mutex handlerLock_;
    TInterruptibleSSLIOHandler* handler_ = nullptr;
    void CancelHandler();
    int failures_ = 0;
    bool failureTold_ = false;
    int newCount_ = 0;
    QString toolTip_;
    QString status_;
    std::map<int, TNotifiedMail> notified_;
    int lastToken_ = 0;
    bool acting_ = false;  // an action talks to the server; others wait for it
};

}  // namespace rook::app
