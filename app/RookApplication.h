#pragma once
// The application object: shows the message of an exception that leaves an event handler in
// a message box and keeps the program running.
#include <QApplication>

namespace rook::app {

class TRookApplication : public QApplication {
public:
    TRookApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows message in an error box over the active window.
    static void ShowError(const QString& message);
};

}  // namespace rook::app
