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
// Longest wait for the service to take a failure notice.
constexpr int ServiceTimeoutMs = 2000;

}  // namespace

QString TDesktopNotifier::Summary(const QString& account, int count) {
    const QString what =
        count == 1 ? QStringLiteral("1 new message") : QStringLiteral("%1 new messages").arg(count);
    return account.isEmpty() ? what : QStringLiteral("%1 — %2").arg(what, account);
}

QString TDesktopNotifier::Body(const QList<TMailSummary>& messages) {
    QStringList lines;
    for (int i = 0; i < messages.size() && i < MaxListed; ++i) {
        const QString subject =
            messages[i].Subject.isEmpty() ? QStringLiteral("(no subject)") : messages[i].Subject;
        lines << QStringLiteral("%1: %2").arg(messages[i].From.toHtmlEscaped(),
                                              subject.toHtmlEscaped());
    }
    if (messages.size() > MaxListed) {
        lines << QStringLiteral("and %1 more").arg(messages.size() - MaxListed);
    }
    return lines.join('\n');
}

bool TDesktopNotifier::Notify(const QString& account, const QList<TMailSummary>& messages) {
    if (messages.isEmpty()) return true;
    return Send(QStringLiteral("mail-unread"), QStringLiteral("email.arrived"),
                Summary(account, static_cast<int>(messages.size())), Body(messages), false);
}

bool TDesktopNotifier::NotifyFailure(const QString& summary, const QString& body) {
    return Send(QStringLiteral("dialog-warning"), QStringLiteral("network.error"), summary, body,
                true);
}

bool TDesktopNotifier::Send(const QString& icon, const QString& category, const QString& summary,
                            const QString& body, bool waitForService) {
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
    call << QStringLiteral("Rook") << 0u << icon << summary << body << QStringList() << hints
         << ExpireTimeout;
    call.setAutoStartService(true);
    // A failure is told once, so whether the service took it decides whether the tray tells
    // it instead; new mail never waits for the desktop.
    if (!waitForService) return bus.send(call);
    return bus.call(call, QDBus::Block, ServiceTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace rook::app
