/*
 * Builds new-mail, failure and information notices and passes them all through Send, which makes
 * one D-Bus call to the notification service. When a notification carries actions, Send records
 * the id the service returned together with the caller's token. The service's later signals arrive
 * with that id; ActionInvoked looks up the token and calls OnAction, and NotificationClosed drops
 * the entry. The signals are delivered only while the object's thread runs its event loop.
 */
#include "app/rook/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace rook::app {

namespace {

constexpr const char* Service = "org.freedesktop.Notifications";
constexpr const char* Path = "/org/freedesktop/Notifications";
constexpr const char* Interface = "org.freedesktop.Notifications";
// Milliseconds a notification stays; the server's own default would be -1.
constexpr int ExpireTimeout = 10000;

}  // namespace

QString TDesktopNotifier::Summary(const QString& account, int count) {
    const QString what =
        count == 1 ? QStringLiteral("1 new message") : QStringLiteral("%1 new messages").arg(count);
    return account.isEmpty() ? what : QStringLiteral("%1 — %2").arg(what, account);
}

// One line per message up to MaxListed, then a count of the rest. With 7 messages the body has
// five lines and "and 2 more"; with exactly 5 there is no closing line.
QString TDesktopNotifier::Body(const QList<TMailSummary>& messages) {
    QStringList lines;
    for (int i = 0; i < messages.size() && i < MaxListed; ++i) {
        const QString subject =
            messages[i].Subject.isEmpty() ? QStringLiteral("(no subject)") : messages[i].Subject;
        // The two-argument arg() fills both places in one pass, so a sender containing the text
        // "%2" is not replaced by the subject. Chained arg() calls would do that.
        lines << QStringLiteral("%1: %2").arg(messages[i].From.toHtmlEscaped(),
                                              subject.toHtmlEscaped());
    }
    if (messages.size() > MaxListed) {
        lines << QStringLiteral("and %1 more").arg(messages.size() - MaxListed);
    }
    return lines.join('\n');
}

TDesktopNotifier::TDesktopNotifier() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus no signals are connected, and Send later returns false for the same reason.
    if (!bus.isConnected()) return;
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
}

bool TDesktopNotifier::Notify(const QString& account, const QList<TMailSummary>& messages,
                              int token, bool withDelete) {
    // Nothing to tell is not a failure, so the caller has no reason to report it another way.
    if (messages.isEmpty()) return true;
    QStringList actions;
    // Token 0 means that the caller wants no actions. It is tested first, so the service is not
    // queried for its capabilities when the answer would not matter.
    if (token != 0 && OffersActions()) {
        // The service expects a flat list of pairs, each key followed by its visible label. An odd
        // count or a swapped pair would attach the wrong text to an action.
        actions << TMailAction::Show << QStringLiteral("Show Rook") << TMailAction::Open
                << QStringLiteral("Open mail program") << TMailAction::Seen
                << QStringLiteral("Mark as seen");
        if (withDelete) actions << TMailAction::Delete << QStringLiteral("Delete on server…");
    }
    return Send(QStringLiteral("mail-unread"), QStringLiteral("email.arrived"),
                Summary(account, static_cast<int>(messages.size())), Body(messages), actions, token,
                false);
}

// Passes true for waitForService, so false also covers a service that is absent, answers with an
// error or stays silent for ServiceTimeoutMs.
bool TDesktopNotifier::NotifyFailure(const QString& summary, const QString& body) {
    return Send(QStringLiteral("dialog-warning"), QStringLiteral("network.error"), summary, body,
                {}, 0, true);
}

bool TDesktopNotifier::NotifyInfo(const QString& summary, const QString& body) {
    return Send(QStringLiteral("dialog-information"), QStringLiteral("email"), summary,
                body.toHtmlEscaped(), {}, 0, false);
}

// Asks once and keeps the answer for the life of the object. An error or a timeout is kept as "no
// actions" too, so a silent service costs this wait only once.
bool TDesktopNotifier::OffersActions() {
    if (!actions_) {
        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                           QStringLiteral("GetCapabilities"));
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, ServiceTimeoutMs);
        actions_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   reply.arguments().front().toStringList().contains(QStringLiteral("actions"));
    }
    return *actions_;
}

bool TDesktopNotifier::Send(const QString& icon, const QString& category, const QString& summary,
                            const QString& body, const QStringList& actions, int token,
                            bool waitForService) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), category);
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("rook"));
    if (sound_ && category == QStringLiteral("email.arrived")) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-email"));
    }
    // The order and types are those of the Notify method: application name, id to replace, icon,
    // summary, body, actions, hints, timeout. The id must be unsigned, hence 0u, and 0 means a new
    // notification rather than a replacement.
    call << QStringLiteral("Rook") << 0u << icon << summary << body << actions << hints
         << ExpireTimeout;
    call.setAutoStartService(true);
    // A failure is told once, so whether the service took it decides whether the tray tells
    // it instead; the id of a notification with actions names it in the service's
    // ActionInvoked signal. Plain new mail never waits for the desktop.
    if (!waitForService && actions.isEmpty()) return bus.send(call);
    // Reached by failure notices and by notifications with actions, which need the id in the
    // reply. For the plain case above, true means only that the message was queued on the bus.
    const QDBusMessage reply = bus.call(call, QDBus::Block, ServiceTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    if (!actions.isEmpty() && !reply.arguments().isEmpty()) {
        tokens_.insert(reply.arguments().front().toUInt(), token);
    }
    return true;
}

void TDesktopNotifier::ActionInvoked(uint id, const QString& action) {
    const auto it = tokens_.constFind(id);
    if (it == tokens_.constEnd()) return;  // not one of ours, or no longer acted on
    // Copied before the entry is removed, since removal invalidates the iterator. Removing before
    // the callback also means that a second signal for the same id finds nothing.
    const int token = it.value();
    // Every action but a click on the notification ends what it can do.
    if (action != QLatin1String(TMailAction::Show)) tokens_.remove(id);
    if (OnAction) OnAction(token, action);
}

void TDesktopNotifier::NotificationClosed(uint id, uint) { tokens_.remove(id); }

}  // namespace rook::app
