/*
 * Turns two system bus signals into the callbacks OnResumed and OnNetworkBack, either of which may
 * stay unset.
 */
#include "app/rook/SystemEvents.h"

#include <QDBusConnection>

namespace rook::app {

TSystemEvents::TSystemEvents() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // SLOT is matched as text at run time, so the slot's parameter type has to fit the signal's
    // D-Bus argument.
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                this, SLOT(PrepareForSleep(bool)));
    bus.connect(QStringLiteral("org.freedesktop.NetworkManager"),
                QStringLiteral("/org/freedesktop/NetworkManager"),
                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"),
                this, SLOT(NetworkStateChanged(uint)));
}

void TSystemEvents::PrepareForSleep(bool starting) {
    if (!starting && OnResumed) OnResumed();
}

void TSystemEvents::NetworkStateChanged(uint state) {
    // Only the change into 70 counts: after 70, another 70 is silent, while 60 and then 70 calls
    // OnNetworkBack once.
    const bool back = state == ConnectedGlobal && networkState_ != ConnectedGlobal;
    networkState_ = state;
    if (back && OnNetworkBack) OnNetworkBack();
}

}  // namespace rook::app
