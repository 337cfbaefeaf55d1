#pragma once
// "Open mail program": the command the user configured, else the desktop's default mail
// program (the application registered for x-scheme-handler/mailto, as xdg-mime reports it),
// started without an address, so that it opens its mailbox instead of a new message.
#include <QString>
#include <QStringList>

#include <string>

namespace rook::app {

class TMailProgram {
public:
    // Longest wait for xdg-mime to name the default.
    static constexpr int QueryTimeoutMs = 5000;

    // The program and arguments to start: configured (split as a shell would split words),
    // else the default's Exec line without its field codes (%u, %U, %f, ...). Empty, with
    // error set, when there is none.
    static QStringList Command(const std::string& configured, QString& error);
    // The Exec value of a desktop entry as program and arguments, without field codes.
    static QStringList ExecCommand(const QString& exec);
    // Starts it detached; false, with error set, when it could not be started.
    static bool Start(const std::string& configured, QString& error);
};

}  // namespace rook::app
