/*
 * Turns an asynchronous keychain job into a blocking call by running a local event loop until the
 * job finishes or the timer fires.
 */
#include "app/keyring/KeyringJob.h"

#include <QEventLoop>
#include <QTimer>

namespace rook::app {

QKeychain::Error RunKeyringJob(QKeychain::Job& job, int timeoutMs, QString& error) {
    // The caller owns the job, and its error is still read after it has finished.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A timer of its own rather than QTimer::singleShot: it goes when the wait ends.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    job.start();
    // A job that finished inside start() has already called quit, which a loop not yet running
    // ignores.
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        error = QStringLiteral("The keyring did not answer");
        return QKeychain::OtherError;
    }
    error = job.error() == QKeychain::NoError ? QString() : job.errorString();
    return job.error();
}

}  // namespace rook::app
