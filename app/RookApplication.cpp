/*
 * Names the application to Qt and shows an exception that escapes an event handler in an error
 * box, so that the event loop goes on.
 */
#include "app/RookApplication.h"

#include <QIcon>
#include <QMessageBox>

#include <exception>

namespace rook::app {

TRookApplication::TRookApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("rook");
    setApplicationDisplayName("Rook");
    // Ties the windows to the installed desktop entry and icon (empty when not installed).
    setDesktopFileName("rook");
    setWindowIcon(QIcon::fromTheme("rook"));
}

bool TRookApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}

void TRookApplication::ShowError(const QString& message) {
    // Without an active window the box has no parent.
    QMessageBox box(QMessageBox::Critical, applicationDisplayName(), message, QMessageBox::Ok,
                    activeWindow());
    box.exec();
}

}  // namespace rook::app
