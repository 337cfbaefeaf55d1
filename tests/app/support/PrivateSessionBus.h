#pragma once
// A session bus of the test's own (dbus-daemon with a configuration that activates no
// services), so that notification and keyring tests never reach the desktop's bus. Creating
// it points DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS of this process at it; create it
// before anything uses the session bus. Services started on it end with it.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace rook::test {

class TPrivateSessionBus {
public:
    static constexpr int StartDeadlineMs = 10000;

    TPrivateSessionBus();
    ~TPrivateSessionBus();

    bool Started() const { return !address_.isEmpty(); }
    // Why it did not start.
    const QString& Error() const { return error_; }
    std::string Directory() const { return dir_.Path(); }
    const QString& Address() const { return address_; }

    // Starts program on the bus with the extra environment and stdin text; waits until it
    // prints a line starting with readyLine (when given) or until it owns busName (when
    // given), StartDeadlineMs at most. False, with Error() set, otherwise.
    bool StartService(const QString& program, const QStringList& arguments,
                      const QStringList& extraEnvironment, const QByteArray& input,
                      const QString& readyLine, const QString& busName);

private:
    TempDir dir_;
    QString address_;
    QString error_;
    std::unique_ptr<QProcess> daemon_;
    std::vector<std::unique_ptr<QProcess>> services_;
};

}  // namespace rook::test
