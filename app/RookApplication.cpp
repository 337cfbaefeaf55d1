#include "app/RookApplication.h"

#include <QMessageBox>

#include <exception>

namespace rook::app {

TRookApplication::TRookApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("rook");
    setApplicationDisplayName("Rook");
}

bool TRookApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
    }
    return false;
}

void TRookApplication::ShowError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, applicationDisplayName(), message, QMessageBox::Ok,
                    activeWindow());
    box.exec();
}

}  // namespace rook::app
