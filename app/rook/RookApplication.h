#pragma once
// The application object: shows the message of an exception that leaves an event handler in
// a message box and keeps the program running.
#include <QApplication>

namespace rook::app {

class TRookApplication : public QApplication {
public:
    TRookApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows message in an error box over parent, or over the active or first visible window.
    static void ShowError(const QString& message, QWidget* parent = nullptr);
};

}  // namespace rook::app
