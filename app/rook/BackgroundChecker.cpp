#include "app/rook/BackgroundChecker.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTime>

#include <algorithm>

#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/MailboxListing.h"
#include "app/shared/PrivateDirectory.h"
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
    connect(ShowAction, &QAction::triggered, this, [this] { ShowWindow(); });
    connect(SettingsAction, &QAction::triggered, this, [this] {
        if (OnEditSettings) OnEditSettings();
    });
    OnQuit = [] { QApplication::quit(); };
    connect(QuitAction, &QAction::triggered, this, [this] {
        CancelCheck();
        listing_.CancelListing();
        if (OnQuit) OnQuit();
    });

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

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (listing_.Listing() || Checking()) {
            timer_.start(BusyRetryMs);
            return;
        }
        CheckNow(false);
    });
    Schedule();
}

TBackgroundChecker::~TBackgroundChecker() {
    CancelCheck();
    if (worker_.joinable()) worker_.join();
}

int TBackgroundChecker::DelayMinutes(int intervalMinutes, int failures) {
    if (failures <= 0) return intervalMinutes;
    const int shift = std::min(failures - 1, 6);
    return std::min(1 << shift, MaxBackOffMinutes);
}

int TBackgroundChecker::NextCheckInMs() const {
    return timer_.isActive() ? timer_.remainingTime() : -1;
}

void TBackgroundChecker::SettingsChanged() { Schedule(); }

void TBackgroundChecker::Schedule() {
    const int interval = session_.Settings().CheckEveryMinutes;
    if (interval <= 0 || Checking()) {
        if (interval <= 0) timer_.stop();
        return;
    }
    timer_.start(DelayMinutes(interval, failures_) * 60000);
}

void TBackgroundChecker::CancelCheck() { cancel_ = true; }

void TBackgroundChecker::CheckSoon() {
    if (session_.Settings().CheckEveryMinutes <= 0) return;
    int delay = SoonDelayMs;
    if (sinceCheck_.isValid()) {
        delay = std::max<int>(delay, MinTriggeredGapMs - static_cast<int>(sinceCheck_.elapsed()));
    }
    if (!timer_.isActive() || timer_.remainingTime() > delay) timer_.start(delay);
}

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
    if (jobs.empty()) {
        toolTip_ = QStringLiteral("Rook: no account to check (Check now asks for passwords)");
        UpdateTray();
        Schedule();
        if (OnCheckDone) OnCheckDone();
        return;
    }
    timer_.stop();
    cancel_ = false;
    ShowStatus(QStringLiteral("Checking for new mail…"));
    worker_ = std::thread([this, jobs = std::move(jobs)]() mutable { Run(std::move(jobs)); });
}

// On the check's own thread: one connection after another, results handed to the GUI thread.
void TBackgroundChecker::Run(std::vector<TAccountJob> jobs) {
    std::vector<TAccountResult> results;
    const TSeenMessagesStore store(stateDirectory_);
    for (TAccountJob& job : jobs) {
        if (cancel_) break;
        TAccountResult result;
        result.Account = job.Account;
        TInterruptibleSSLIOHandler handler;
        handler.WhileWaiting = [this, &handler] {
            if (cancel_) handler.Cancel();
        };
        TRkPOP3 client;
        TRkMessage message;
        try {
            // Without TOP a message comes whole; its attachments must not outlive the check.
            TPrivateDirectory attachments("rook-check");
            message.SetAttachmentTempDirectory(attachments.Path());
            result.Report =
                CheckNewMail(client, handler, message, job.Account, job.Password, &store);
        } catch (const ECancelled&) {
            break;
        } catch (const EListingError& e) {
            result.Failed = true;
            result.LoginRefused = e.Kind() == TListingFailure::Authentication;
            result.Error = e.what();
        } catch (const std::exception& e) {
            result.Failed = true;
            result.Error = e.what();
        }
        std::fill(job.Password.begin(), job.Password.end(), '\0');
        results.push_back(std::move(result));
    }
    QMetaObject::invokeMethod(
        this, [this, results = std::move(results)] { Finished(results); }, Qt::QueuedConnection);
}

void TBackgroundChecker::Finished(const std::vector<TAccountResult>& results) {
    if (worker_.joinable()) worker_.join();
    sinceCheck_.start();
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
        QList<TMailSummary> summaries;
        for (const TNewMessage& m : result.Report.New) {
            summaries.push_back({Text(m.Sender), Text(m.Subject)});
        }
        newCount_ += static_cast<int>(summaries.size());
        notifier_.SetSound(session_.Settings().NotificationSound);
        notifier_.Notify(results.size() > 1 ? name : QString(), summaries);
    }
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

void TBackgroundChecker::ShowWindow() {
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
