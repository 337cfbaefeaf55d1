#pragma once
// Desktop notifications through the freedesktop Notifications service on the session bus.
// Without a session bus or without the service nothing is shown and nothing is reported: the
// tray icon and the window still say what is new. Where the service offers actions, a new-mail
// notification carries them, and the action the user picks is handed to OnAction.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace rook::app {

struct TMailSummary {
    QString From;
    QString Subject;
};

// The actions of a new-mail notification: their keys and the texts shown.
struct TMailAction {
    static constexpr const char* Show = "default";  // a click on the notification itself
    static constexpr const char* Open = "open";
    static constexpr const char* Seen = "seen";
    static constexpr const char* Delete = "delete";
};

class TDesktopNotifier : public QObject {
    Q_OBJECT

public:
    // Messages named one by one in a notification; the rest are counted.
    static constexpr int MaxListed = 5;
    // Longest wait for the service: for its capabilities, once, and for a failure notice.
    static constexpr int ServiceTimeoutMs = 2000;

    TDesktopNotifier();

    // The notification's summary and body for these new messages of account (sender and
    // subject escaped: servers may read the body as markup).
    static QString Summary(const QString& account, int count);
    static QString Body(const QList<TMailSummary>& messages);

    // Sends the notification without waiting for the service; false when there is no session
    // bus to send it on. token names it to OnAction; withDelete offers "Delete on server…"
    // (for a notification of one message).
    bool Notify(const QString& account, const QList<TMailSummary>& messages, int token = 0,
                bool withDelete = false);
    // A failed check, with the warning icon and the error category; shown once by the caller's
    // choice. False when the notification service did not take it.
    bool NotifyFailure(const QString& summary, const QString& body);
    // A notice (an account's first check), with the information icon.
    bool NotifyInfo(const QString& summary, const QString& body);
    // New-mail notifications ask for the desktop's "message-new-email" sound.
    void SetSound(bool sound) { sound_ = sound; }

    // The user picked action (a TMailAction key) on the notification of token.
    std::function<void(int token, const QString& action)> OnAction;

private Q_SLOTS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    bool OffersActions();
    bool Send(const QString& icon, const QString& category, const QString& summary,
              const QString& body, const QStringList& actions, int token, bool waitForService);

    bool sound_ = false;
    std::optional<bool> actions_;  // whether the service offers actions, once asked
    QMap<uint, int> tokens_;       // notification id -> token, while it may be acted on
};

}  // namespace rook::app
