#include "app/rook/RookApplication.h"

#include <QIcon>
#include <QMessageBox>

#include <exception>

#include "app/shared/MailboxListing.h"

namespace rook::app {

TRookApplication::TRookApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("rook");
    setApplicationDisplayName("Rook");
    // Ties the windows to the installed desktop entry and icon (empty when not installed).
    setDesktopFileName("rook");
    setWindowIcon(QIcon::fromTheme("rook"));
}

namespace {

// The window an error box belongs over: the active one, else the window of the widget that got
// the event, else the first visible window; never the bare screen while a window is shown.
QWidget* ErrorBoxParent(QObject* receiver) {
    if (QWidget* active = QApplication::activeModalWidget()) return active;
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (auto* widget = qobject_cast<QWidget*>(receiver); widget != nullptr && widget->isVisible()) {
        return widget->window();
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) return top;
    }
    return nullptr;
}

}  // namespace

bool TRookApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const EListingError& e) {
        // What failed, where and what to try, then the library's own text.
        ShowError(QString::fromUtf8(e.UserText()), ErrorBoxParent(receiver));
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()), ErrorBoxParent(receiver));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"), ErrorBoxParent(receiver));
    }
    return false;
}

void TRookApplication::ShowError(const QString& message, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, applicationDisplayName(), message, QMessageBox::Ok,
                    parent != nullptr ? parent : ErrorBoxParent(nullptr));
    box.exec();
}

}  // namespace rook::app
