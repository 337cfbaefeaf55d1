#pragma once
// One Rook per user: the first start owns the name org.rookmail.Rook on the session bus; a later
// start asks that one to bring its window forward and ends. Without a session bus every start
// runs on its own.
#include <QObject>
#include <QString>

#include <functional>

namespace rook::app {

class TSingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.rookmail.Rook")

public:
    static constexpr const char* ServiceName = "org.rookmail.Rook";
    static constexpr const char* ObjectPath = "/org/rookmail/Rook";
    // Longest wait for the running instance to answer.
    static constexpr int ActivateTimeoutMs = 5000;

    // Takes the name; false when another instance of this user holds it. True without a
    // session bus (nothing to share it with).
    bool Claim();
    // Asks the instance holding the name to show its window; false when none answered.
    static bool ActivateRunning();

    // The running instance was asked to show its window.
    std::function<void()> OnActivate;

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();
};

}  // namespace rook::app
