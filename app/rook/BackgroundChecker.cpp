/*
 * Runs mail checks on a worker thread and shows their outcome in the tray and in notifications.
 * CheckNow gathers accounts and passwords on the GUI thread and starts Run, which checks the
 * accounts in turn and queues the results back to Finished; that joins the thread, updates counts
 * and back-off, and plans the next check through Schedule. A cancel reaches the worker through an
 * atomic flag and, under a lock, through the handler of the open connection. Finished files
 * announced mail under tokens, which Act later uses to mark it seen or delete it on the server.
 */
#include "app/rook/BackgroundChecker.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTime>

#include <algorithm>

#include "app/rook/MailProgram.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/MailboxListing.h"
#include "app/shared/PrivateDirectory.h"
#include "common/RkScopeExit.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"

namespace rook::app {

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// An envelope with the number of new messages on it.
QIcon TrayIcon(int newCount) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 3));
    painter.setBrush(QColor(0xf4, 0xf1, 0xe8));
    painter.drawRect(4, 14, 56, 38);
    painter.drawPolyline(QPolygon({QPoint(4, 14), QPoint(32, 36), QPoint(60, 14)}));
    // The badge is left out at 0. Its circle is 34 pixels wide, so 20-pixel digits shrink to 14
    // from 100 on, and beyond 999 a single sign replaces the number.
    if (newCount > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xc6, 0x28, 0x28));
        painter.drawEllipse(30, 0, 34, 34);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(newCount > 99 ? 14 : 20);
        painter.setFont(font);
        painter.drawText(QRect(30, 0, 34, 34), Qt::AlignCenter,
                         newCount > 999 ? QStringLiteral("∞") : QString::number(newCount));
    }
    return QIcon(pixmap);
}

// "10 minutes", "1 minute", "0.5 seconds".
std::string DurationText(int milliseconds) {
    // Only whole minutes take this form: 600000 gives "10 minutes", while 90000 falls through to
    // "90 seconds".
    if (milliseconds % 60000 == 0) {
        const int minutes = milliseconds / 60000;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    return QString::number(milliseconds / 1000.0, 'g', 3).toStdString() + " seconds";
}

}  // namespace

TBackgroundChecker::TBackgroundChecker(TListingControl& listing, const TMailSession& session,
                                       TCredentials& credentials, std::string stateDirectory)
    : CheckAction(new QAction(QStringLiteral("Check now"), this)),
      ShowAction(new QAction(QStringLiteral("Show window"), this)),
      SettingsAction(new QAction(QStringLiteral("Settings…"), this)),
      QuitAction(new QAction(QStringLiteral("Quit"), this)),
      listing_(listing),
      session_(session),
      credentials_(credentials),
      stateDirectory_(std::move(stateDirectory)) {
    menu_.addAction(CheckAction);
    menu_.addAction(ShowAction);
    menu_.addAction(SettingsAction);
    menu_.addSeparator();
    menu_.addAction(QuitAction);
    connect(CheckAction, &QAction::triggered, this, [this] { CheckNow(true); });
    notifier_.OnAction = [this](int token, const QString& action) { Act(token, action); };
    connect(ShowAction, &QAction::triggered, this, [this] { ShowWindow(); });
    connect(SettingsAction, &QAction::triggered, this, [this] {
        if (OnEditSettings) OnEditSettings();
    });
    // A default the owner may replace; Quit calls whatever OnQuit holds at that moment.
    OnQuit = [] { QApplication::quit(); };
    connect(QuitAction, &QAction::triggered, this, [this] {
        CancelCheck();
        listing_.CancelListing();
        if (OnQuit) OnQuit();
    });

    // Without a tray tray_ stays null, and everything that touches it tests for that; checks and
    // notifications work all the same.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setContextMenu(&menu_);
        connect(tray_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger) ShowWindow();
                });
    }
    toolTip_ = QStringLiteral("Rook: no new mail");
    UpdateTray();
    if (tray_) tray_->show();

    // The flag must be set before the cancel: Run reads it when the cancelled connection throws,
    // to tell a check that ran out of time from one that was called off.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        overDeadline_ = true;
        CancelCheck();
    });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The timer fires once per start, so a check that finds the mailbox busy has to start it
        // again here, or periodic checks would end.
        if (listing_.Listing() || Checking()) {
            timer_.start(BusyRetryMs);
            return;
        }
        CheckNow(false);
    });
    Schedule();
}

// The worker uses members of this object, and destroying a joinable std::thread ends the program,
// so it is cancelled and then joined. A Finished still queued for this object is dropped by Qt.
TBackgroundChecker::~TBackgroundChecker() {
    CancelCheck();
    if (worker_.joinable()) worker_.join();
}

// After a failure the interval no longer counts: 1 failure gives 1 minute, 4 give 8, and 7 give
// 64, cut to 60. The limit on the shift keeps a long run of failures from overflowing the int.
int TBackgroundChecker::DelayMinutes(int intervalMinutes, int failures) {
    if (failures <= 0) return intervalMinutes;
    const int shift = std::min(failures - 1, 6);
    return std::min(1 << shift, MaxBackOffMinutes);
}

int TBackgroundChecker::NextCheckInMs() const {
    return timer_.isActive() ? timer_.remainingTime() : -1;
}

void TBackgroundChecker::SettingsChanged() { Schedule(); }

// Restarts the countdown from now with the longer of the back-off or interval and the last
// LOGIN-DELAY. During a check it plans nothing, since Finished calls it again; an interval of 0 or
// less stops the timer even then.
void TBackgroundChecker::Schedule() {
    const int interval = session_.Settings().CheckEveryMinutes;
    if (interval <= 0 || Checking()) {
        if (interval <= 0) timer_.stop();
        return;
    }
    // Never more often than a server's LOGIN-DELAY allows, backed off or not.
    timer_.start(std::max(DelayMinutes(interval, failures_), loginDelayMinutes_) * 60000);
}

// The flag stops Run between accounts and the handler interrupts the connection now open. Setting
// the flag first covers a handler registered just after CancelHandler looked: its own polling
// finds the flag.
void TBackgroundChecker::CancelCheck() {
    cancel_ = true;
    CancelHandler();
}

void TBackgroundChecker::CancelHandler() {
    // Run clears handler_ under this same lock before the handler is destroyed, so the pointer
    // stays valid for the whole Cancel call.
    const std::lock_guard<std::mutex> hold(handlerLock_);
    if (handler_ != nullptr) handler_->Cancel();
}

int TBackgroundChecker::CheckDeadlineMs() const {
    return deadlineMs_ > 0 ? deadlineMs_ : session_.Settings().CheckDeadlineMinutes * 60000;
}

void TBackgroundChecker::CheckSoon() {
    if (session_.Settings().CheckEveryMinutes <= 0) return;
    // Takes the longest of three waits. With the last check ended 20 seconds ago, the gap leaves
    // 40 seconds; a LOGIN-DELAY of 5 minutes would make it 280.
    int delay = SoonDelayMs;
    if (sinceCheck_.isValid()) {
        delay = std::max<int>(delay, MinTriggeredGapMs - static_cast<int>(sinceCheck_.elapsed()));
        // Not sooner than the servers' LOGIN-DELAY after the last check either.
        delay = std::max<int>(delay,
                              loginDelayMinutes_ * 60000 - static_cast<int>(sinceCheck_.elapsed()));
    }
    // Only ever brings the next check forward; one already due sooner keeps its time.
    if (!timer_.isActive() || timer_.remainingTime() > delay) timer_.start(delay);
}

// Returns without calling OnCheckDone when a check or a listing is running. Passwords are fetched
// here, before the thread starts, because Obtain may have to ask the user.
void TBackgroundChecker::CheckNow(bool interactive) {
    if (Checking() || listing_.Listing()) return;
    std::vector<TAccountJob> jobs;
    for (const TMailAccount& account : session_.Settings().Accounts) {
        if (!account.IsComplete() || !credentials_.Obtain(account, interactive)) continue;
        jobs.push_back({account, credentials_.Password(account)});
    }
    if (jobs.empty() && interactive && !session_.Account().IsComplete()) {
        // Nothing to check yet: the user asked, so the way to set an account up opens.
        ShowStatus(QStringLiteral("No account is set up yet"));
        if (OnEditSettings) OnEditSettings();
        if (OnCheckDone) OnCheckDone();
        return;
    }
    // Not counted as a failure: the back-off stays as it is, and the next periodic check is still
    // planned in case a password is known by then.
    if (jobs.empty()) {
        toolTip_ = QStringLiteral("Rook: no account to check (Check now asks for passwords)");
        UpdateTray();
        Schedule();
        if (OnCheckDone) OnCheckDone();
        return;
    }
    // Finished starts the timer again. Both flags must be cleared before the thread starts, or an
    // earlier cancel would end this check at its first account. The deadline covers all accounts
    // together, not each one.
    timer_.stop();
    cancel_ = false;
    overDeadline_ = false;
    deadline_.start(CheckDeadlineMs());
    ShowStatus(QStringLiteral("Checking for new mail…"));
    // Checking() is true from here until Finished joins the thread, even after Run itself has
    // returned.
    worker_ = std::thread([this, jobs = std::move(jobs)]() mutable { Run(std::move(jobs)); });
}

// On the check's own thread: one connection after another, results handed to the GUI thread.
void TBackgroundChecker::Run(std::vector<TAccountJob> jobs) {
    std::vector<TAccountResult> results;
    const TSeenMessagesStore store(stateDirectory_);
    for (TAccountJob& job : jobs) {
        // Accounts already checked keep their results, which are still reported after a cancel.
        if (cancel_) break;
        TAccountResult result;
        result.Account = job.Account;
        TInterruptibleSSLIOHandler handler;
        // Catches a cancel that came before handler_ was set below, when CancelHandler had nothing
        // to call.
        handler.WhileWaiting = [this, &handler] {
            if (cancel_) handler.Cancel();
        };
        {
            const std::lock_guard<std::mutex> hold(handlerLock_);
            handler_ = &handler;
        }
        // Declared after the handler, so it runs before the handler is destroyed, on every way out
        // of this round, including break and exceptions.
        const TRkScopeExit forget([this] {
            const std::lock_guard<std::mutex> hold(handlerLock_);
            handler_ = nullptr;
        });
        TRkPOP3 client;
        TRkMessage message;
        try {
            // Without TOP a message comes whole; its attachments must not outlive the check.
            const TPrivateDirectory attachments("rook-check",
                                                TPrivateDirectory::TPlace::InMemoryWherePossible);
            StoreAttachmentsIn(message, attachments);
            result.Report = CheckNewMail(client, handler, message, job.Account, job.Password,
                                         &store, {}, nullptr, TFirstCheck::RecordAsSeen);
        } catch (const ECancelled&) {
            // A check called off leaves no result for this account, so it counts neither as failed
            // nor as free of new mail. Only the deadline turns the cancel into a failure to
            // report.
            if (!overDeadline_) break;
            result.Failed = true;
            result.Error = "The check took longer than " + DurationText(CheckDeadlineMs()) +
                           " and was stopped: the server sends too slowly. Try again later, or "
                           "allow a check more time in the settings";
            results.push_back(std::move(result));
            break;
        } catch (const EListingError& e) {
            result.Failed = true;
            // Only noted here: Finished passes the refusal to the credentials on the GUI thread.
            result.LoginRefused = e.Kind() == TListingFailure::Authentication;
            result.Error = e.UserText();
        } catch (const std::exception& e) {
            result.Failed = true;
            result.Error = e.what();
        }
        std::fill(job.Password.begin(), job.Password.end(), '\0');
        results.push_back(std::move(result));
    }
    // The breaks above skip the overwriting inside the loop, and accounts never reached still hold
    // their passwords, so all jobs are gone over once more.
    for (TAccountJob& job : jobs) std::fill(job.Password.begin(), job.Password.end(), '\0');
    // Sent even when results is empty, since only Finished joins the thread and plans the next
    // check. It must be queued: called directly, it would have the worker join itself.
    QMetaObject::invokeMethod(
        this, [this, results = std::move(results)] { Finished(results); }, Qt::QueuedConnection);
}

void TBackgroundChecker::Finished(const std::vector<TAccountResult>& results) {
    // Posting the results was the worker's last step, so this wait is short. It has to come before
    // Schedule, which plans nothing while Checking() is true.
    if (worker_.joinable()) worker_.join();
    deadline_.stop();
    sinceCheck_.start();
    loginDelayMinutes_ = 0;
    bool failed = false;
    QStringList failures;
    for (const TAccountResult& result : results) {
        const QString name = Text(result.Account.DisplayName());
        if (result.Failed) {
            failed = true;
            failures << QStringLiteral("%1: %2").arg(name, Text(result.Error));
            if (result.LoginRefused) credentials_.Refused(result.Account);
            continue;
        }
        if (result.Report.FirstCheck) {
            // Said once: the mail already there is known now, and only new mail is announced.
            const int count = result.Report.Count;
            const QString body = count == 1
                                     ? QStringLiteral("1 message on the server")
                                     : QStringLiteral("%1 messages on the server").arg(count);
            notifier_.NotifyInfo(QStringLiteral("Rook now checks %1").arg(name), body);
            continue;
        }
        QList<TMailSummary> summaries;
        // Seconds rounded up to whole minutes so the wait is never too short: 60 gives 1, 61 gives
        // 2. The longest delay among the accounts applies to the next check of them all.
        loginDelayMinutes_ = std::max(loginDelayMinutes_, (result.Report.LoginDelay + 59) / 60);
        for (const TNewMessage& m : result.Report.New) {
            // A message the server would not give has no sender or subject to tell.
            if (m.Error.empty()) summaries.push_back({Text(m.Sender), Text(m.Subject)});
        }
        if (summaries.isEmpty()) continue;
        newCount_ += static_cast<int>(summaries.size());
        // Tokens only count up, so a late click on an old notification can not hit newer mail.
        const int token = ++lastToken_;
        notified_[token] = {result.Account, result.Report.New};
        // Deleting needs the unique id that says the message is still the one announced.
        const bool deletable =
            result.Report.New.size() == 1 && !result.Report.New.front().UID.empty();
        notifier_.SetSound(session_.Settings().NotificationSound);
        notifier_.Notify(results.size() > 1 ? name : QString(), summaries, token, deletable);
    }
    // One failed account makes the whole check count as failed, and several still add just one to
    // the back-off.
    if (failed) {
        ++failures_;
        if (!failureTold_) {
            failureTold_ = true;
            // Told once: by the desktop's notifications, or by the tray where there are none.
            const QString summary = QStringLiteral("Checking for new mail failed");
            if (!notifier_.NotifyFailure(summary, failures.join('\n').toHtmlEscaped()) && tray_) {
                tray_->showMessage(summary, failures.join('\n'), QSystemTrayIcon::Warning);
            }
        }
    } else if (!results.empty()) {
        // Reached only when at least one account was checked and none failed. A check cancelled
        // before any result leaves the back-off and the told flag alone.
        failures_ = 0;
        failureTold_ = false;
    }
    toolTip_ = newCount_ == 0 ? QStringLiteral("Rook: no new mail")
                              : QStringLiteral("Rook: %1 new").arg(newCount_);
    if (failed) toolTip_ += QStringLiteral("\n") + failures.join('\n');
    status_ = failed ? QString()
                     : QStringLiteral("Checked at %1").arg(QTime::currentTime().toString("HH:mm"));
    UpdateTray();
    Schedule();
    if (OnCheckDone) OnCheckDone();
}

void TBackgroundChecker::Act(int token, const QString& action) {
    if (action == QLatin1String(TMailAction::Show)) {
        ShowWindow();
    } else if (action == QLatin1String(TMailAction::Open)) {
        OpenMailProgram();
    } else if (action == QLatin1String(TMailAction::Seen)) {
        MarkSeen(token);
    } else if (action == QLatin1String(TMailAction::Delete)) {
        DeleteOnServer(token);
    }
}

void TBackgroundChecker::OpenMailProgram() {
    QString error;
    if (!TMailProgram::Start(session_.Settings().MailProgram, error)) Tell(error, true);
}

void TBackgroundChecker::MarkSeen(int token) {
    const auto it = notified_.find(token);
    if (it == notified_.end()) return;
    // Held at 0 because ShowWindow resets the count but keeps the tokens, so mail may be marked
    // seen after it has left the count.
    newCount_ = std::max(0, newCount_ - static_cast<int>(it->second.Messages.size()));
    notified_.erase(it);
    toolTip_ = newCount_ == 0 ? QStringLiteral("Rook: no new mail")
                              : QStringLiteral("Rook: %1 new").arg(newCount_);
    UpdateTray();
}

namespace {

// The number the message announced as message has now, when its unique id still names it and
// its size is still the one announced; 0 otherwise.
int NumberStillNaming(TRkPOP3& client, const TNewMessage& message) {
    // POP3 numbers hold for one session only, so the announced number is of no use here and the
    // message is looked up by its unique id. Numbers start at 1, which leaves 0 free to mean none.
    for (const TRkPOP3MessageUID& entry : client.ListUIDs()) {
        if (entry.UID != message.UID) continue;
        std::int64_t size = -1;
        if (!client.ListMessage(entry.Number, size) || size != message.Size) return 0;
        return entry.Number;
    }
    return 0;
}

}  // namespace

void TBackgroundChecker::DeleteOnServer(int token) {
    const auto it = notified_.find(token);
    // acting_ is needed because events are processed during the session below, so a second delete
    // could be picked before this one ends.
    if (it == notified_.end() || it->second.Messages.size() != 1 || acting_) return;
    // Copies, because the question box and the processing of events let other handlers run, and
    // MarkSeen may erase the entry that it points to.
    const TMailAccount account = it->second.Account;
    const TNewMessage message = it->second.Messages.front();
    const QString what =
        QStringLiteral("\u201C%1\u201D from %2")
            .arg(message.Subject.empty() ? QStringLiteral("(no subject)") : Text(message.Subject),
                 Text(message.From));
    const auto answer =
        QMessageBox::question(nullptr, QStringLiteral("Delete on server"),
                              QStringLiteral("Delete %1 from the server %2? It cannot be undone.")
                                  .arg(what, Text(EndpointText(account.Host, account.Port))),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) return;
    // Tested after the answer, as a check may have started while the question stood open.
    if (Checking() || listing_.Listing()) {
        Tell(QStringLiteral("Rook is reading the mailbox just now; delete the message again in a "
                            "moment."),
             true);
        return;
    }
    if (!credentials_.Obtain(account, true)) return;
    acting_ = true;
    const TRkScopeExit done([this] { acting_ = false; });
    TInterruptibleSSLIOHandler handler;
    // The session runs on the GUI thread; this keeps the windows responding while the server is
    // awaited.
    handler.WhileWaiting = [] { QApplication::processEvents(); };
    TRkPOP3 client;
    bool deleted = false;
    try {
        // DELE takes effect at QUIT, which the session ends with.
        RunMailSession(client, handler, account, credentials_.Password(account), [&] {
            // With 0 the delete command is not sent and deleted stays false. An exception after
            // it, as when the session fails to end properly, goes to the catch, so the message is
            // not reported as deleted.
            const int number = NumberStillNaming(client, message);
            deleted = number > 0 && client.DeleteMessage(number);
        });
    } catch (const std::exception& e) {
        const auto* failure = dynamic_cast<const EListingError*>(&e);
        if (failure != nullptr && failure->Kind() == TListingFailure::Authentication) {
            credentials_.Refused(account);
        }
        Tell(QStringLiteral("%1 was not deleted: %2").arg(what, QString::fromUtf8(e.what())), true);
        return;
    }
    if (!deleted) {
        Tell(QStringLiteral("%1 was not deleted: the server no longer holds that message as it "
                            "was announced (it was deleted, moved or changed meanwhile).")
                 .arg(what),
             true);
        return;
    }
    // Only now, after the session has ended without an error, does the message leave the new count
    // and its token lapse.
    MarkSeen(token);
    Tell(QStringLiteral("Deleted on the server: %1").arg(what), false);
}

void TBackgroundChecker::Tell(const QString& text, bool failed) {
    if (failed) {
        QMessageBox::warning(nullptr, QStringLiteral("Rook"), text);
        return;
    }
    ShowStatus(text);
}

void TBackgroundChecker::ShowWindow() {
    // The notified mail is kept, so notifications still on screen can be acted on after the window
    // was shown.
    newCount_ = 0;
    toolTip_ = QStringLiteral("Rook: no new mail");
    UpdateTray();
    if (OnShowWindow) OnShowWindow();
}

QString TBackgroundChecker::ToolTip() const {
    return status_.isEmpty() ? toolTip_ : toolTip_ + QStringLiteral("\n") + status_;
}

void TBackgroundChecker::ShowStatus(const QString& text) {
    status_ = text;
    UpdateTray();
}

void TBackgroundChecker::UpdateTray() {
    if (!tray_) return;
    tray_->setIcon(TrayIcon(newCount_));
    tray_->setToolTip(ToolTip());
}

}  // namespace rook::app
