#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <fstream>

namespace rook::test {

namespace {

// A session bus that anyone of this user may use and that starts nothing by itself.
constexpr const char* Config = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%DIR%</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void StopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

}  // namespace

TPrivateSessionBus::TPrivateSessionBus() {
    // Whatever happens below, nothing of the tests may reach the desktop's own bus.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string config = Config;
    config.replace(config.find("%DIR%"), 5, dir_.Path());
    const std::string configFile = dir_.Path() + "/bus.conf";
    std::ofstream(configFile) << config;

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(QStringLiteral("dbus-daemon"));
    daemon_->setArguments({QStringLiteral("--config-file=") + QString::fromStdString(configFile),
                           QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon_->start();
    if (!daemon_->waitForStarted(StartDeadlineMs)) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_->errorString();
        return;
    }
    const QDeadlineTimer deadline(StartDeadlineMs);
    while (!daemon_->canReadLine() && !deadline.hasExpired() &&
           daemon_->state() == QProcess::Running) {
        daemon_->waitForReadyRead(100);
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon gave no address: ") +
                 QString::fromUtf8(daemon_->readAllStandardError());
        StopProcess(*daemon_);
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
    // It stands in for the system bus too: logind's and NetworkManager's signals come from the
    // tests, and nothing reaches the machine's own bus.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8().constData(), 1);
}

TPrivateSessionBus::~TPrivateSessionBus() {
    for (auto& service : services_) StopProcess(*service);
    if (daemon_) StopProcess(*daemon_);
}

bool TPrivateSessionBus::StartService(const QString& program, const QStringList& arguments,
                                      const QStringList& extraEnvironment, const QByteArray& input,
                                      const QString& readyLine, const QString& busName) {
    if (!Started()) return false;
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    for (const QString& entry : extraEnvironment) {
        const auto eq = entry.indexOf('=');
        environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(StartDeadlineMs)) {
        error_ = program + QStringLiteral(" did not start: ") + process->errorString();
        return false;
    }
    // Written out now: the waits below run no event loop that would do it.
    if (!input.isEmpty()) {
        process->write(input);
        process->waitForBytesWritten(StartDeadlineMs);
    }
    process->closeWriteChannel();
    const QDeadlineTimer deadline(StartDeadlineMs);
    bool ready = false;
    while (!ready && !deadline.hasExpired() && process->state() == QProcess::Running) {
        if (!readyLine.isEmpty()) {
            process->waitForReadyRead(100);
            while (process->canReadLine()) {
                if (QString::fromUtf8(process->readLine()).startsWith(readyLine)) ready = true;
            }
        } else {
            ready = QDBusConnection::sessionBus().interface()->isServiceRegistered(busName);
            if (!ready) QThread::msleep(100);
        }
    }
    if (!ready) {
        error_ = program + QStringLiteral(" did not get ready (") +
                 (process->state() == QProcess::Running
                      ? QStringLiteral("still running")
                      : QStringLiteral("exit code %1").arg(process->exitCode())) +
                 QStringLiteral("): ") + QString::fromUtf8(process->readAllStandardError()) +
                 QString::fromUtf8(process->readAllStandardOutput());
        StopProcess(*process);
        return false;
    }
    services_.push_back(std::move(process));
    return true;
}

}  // namespace rook::test
