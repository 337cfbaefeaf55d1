#pragma once
// Desktop notifications through the freedesktop Notifications service on the session bus.
// Without a session bus or without the service nothing is shown and nothing is reported: the
// tray icon and the window still say what is new.
#include <QString>
#include <QStringList>

namespace rook::app {

struct TMailSummary {
    QString From;
    QString Subject;
};

class TDesktopNotifier {
public:
    // Messages named one by one in a notification; the rest are counted.
    static constexpr int MaxListed = 5;

    // The notification's summary and body for these new messages of account (sender and
    // subject escaped: servers may read the body as markup).
    static QString Summary(const QString& account, int count);
    static QString Body(const QList<TMailSummary>& messages);

    // Sends the notification without waiting for the service; false when there is no session
    // bus to send it on.
    bool Notify(const QString& account, const QList<TMailSummary>& messages);
    // A failed check, with the warning icon and the error category; shown once by the caller's
    // choice. False when the notification service did not take it.
    bool NotifyFailure(const QString& summary, const QString& body);
    // New-mail notifications ask for the desktop's "message-new-email" sound.
    void SetSound(bool sound) { sound_ = sound; }

private:
    bool Send(const QString& icon, const QString& category, const QString& summary,
              const QString& body, bool waitForService);
    bool sound_ = false;
};

}  // namespace rook::app
