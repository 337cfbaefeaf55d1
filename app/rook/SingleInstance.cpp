/*
 * Settles over the session bus which process is the first: Claim publishes this object and takes
 * the name, and a process that gets false can call ActivateRunning, which arrives in the first one
 * as Activate.
 */
#include "app/rook/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace rook::app {

bool TSingleInstance::Claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return true;
    // Registered before the name is taken, so that a start right after ours finds it answering.
    bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
    const auto reply =
        bus.interface()->registerService(ServiceName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // DontQueueService makes a taken name answer at once instead of putting this process in line
    // for it; an error reply counts as taken too.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        return true;
    }
    bus.unregisterObject(ObjectPath);
    return false;
}

bool TSingleInstance::ActivateRunning() {
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, ObjectPath, ServiceName,
                                                       QStringLiteral("Activate"));
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, ActivateTimeoutMs);
    // An error, such as a timeout, comes back as a message of another type.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void TSingleInstance::Activate() {
    if (OnActivate) OnActivate();
}

}  // namespace rook::app
