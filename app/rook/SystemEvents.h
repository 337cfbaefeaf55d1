#pragma once
// What the system tells a mail checker on the system bus: the computer woke from suspend
// (logind's PrepareForSleep(false)) and the network is back (NetworkManager's StateChanged to
// "connected, global"). Either is a good moment for a check; without the system bus or the
// services nothing is told.
#include <QObject>

#include <functional>

namespace rook::app {

class TSystemEvents : public QObject {
    Q_OBJECT

public:
    // NetworkManager's NM_STATE_CONNECTED_GLOBAL: full network access.
    static constexpr unsigned ConnectedGlobal = 70;

    TSystemEvents();

    std::function<void()> OnResumed;
    std::function<void()> OnNetworkBack;

private Q_SLOTS:
    void PrepareForSleep(bool starting);
    void NetworkStateChanged(uint state);

private:
    // Unknown until NetworkManager first says; the first "connected" after start is news only
    // when a state before it was not connected.
    uint networkState_ = 0;
};

}  // namespace rook::app
