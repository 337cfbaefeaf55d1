/*
 * Finds the command for the user's mail program and starts it detached. A configured command is
 * used as it is; otherwise xdg-mime names a desktop entry, the entry's file is found, and its Exec
 * line is turned into program and arguments. Each step that fails returns an empty result with the
 * reason in error, and the later steps are then skipped.
 */
#include "app/rook/MailProgram.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace rook::app {

namespace {

// The desktop entry id xdg-mime gives for mailto: links ("thunderbird.desktop").
QString DefaultMailEntry(QString& error) {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/mailto")});
    // waitForFinished is false both when xdg-mime could not be started and when it ran out of
    // time, so one message serves for these and for a failing exit code. The kill below ends a
    // query that is still running.
    if (!query.waitForFinished(TMailProgram::QueryTimeoutMs) ||
        query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        query.kill();
        error = QStringLiteral(
            "The desktop's default mail program could not be asked for "
            "(xdg-mime); set a mail program in the settings");
        return {};
    }
    const QString entry = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // xdg-mime can succeed and print nothing when no default is set; this gets its own message
    // because the remedy differs.
    if (entry.isEmpty()) {
        error = QStringLiteral(
            "The desktop has no default mail program; set one in the "
            "settings, or choose one in the desktop's default applications");
    }
    return entry;
}

// The Exec line of the [Desktop Entry] group of the entry called id.
QString ExecOf(const QString& id, QString& error) {
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id,
                                                QStandardPaths::LocateFile);
    QFile file(path);
    // The path is tested first, because locate returns an empty string when no applications
    // directory holds the entry.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The default mail program %1 is not installed").arg(id);
        return {};
    }
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            // Each group header switches the flag, so Exec lines of other groups, such as
            // "[Desktop Action Compose]", are passed over even if they come first.
            inEntry = line == QStringLiteral("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QStringLiteral("Exec="))) {
            // Drops the five characters of "Exec=". The first such line in the group wins.
            return line.mid(5);
        }
    }
    error = QStringLiteral("The default mail program %1 names no program to start").arg(id);
    return {};
}

}  // namespace

// Splits first and filters afterwards, so quoted arguments stay whole. For example, "mailer --new
// %u" gives "mailer" and "--new", and "100%%" becomes "100%".
QStringList TMailProgram::ExecCommand(const QString& exec) {
    QStringList command;
    for (QString word : QProcess::splitCommand(exec)) {
        // A field code alone is an argument that is not there; %% is a percent sign.
        if (word.size() == 2 && word[0] == '%' && word[1] != '%') continue;
        word.replace(QStringLiteral("%%"), QStringLiteral("%"));
        command << word;
    }
    return command;
}

QStringList TMailProgram::Command(const std::string& configured, QString& error) {
    if (!configured.empty()) {
        QStringList command = QProcess::splitCommand(QString::fromStdString(configured));
        // Reached when the setting holds only spaces: it is not empty as a string but splits into
        // no words. The desktop default is not tried in that case.
        if (command.isEmpty()) error = QStringLiteral("The mail program setting is empty");
        return command;
    }
    const QString entry = DefaultMailEntry(error);
    if (entry.isEmpty()) return {};
    const QString exec = ExecOf(entry, error);
    return exec.isEmpty() ? QStringList() : ExecCommand(exec);
}

bool TMailProgram::Start(const std::string& configured, QString& error) {
    QStringList command = Command(configured, error);
    if (command.isEmpty()) return false;
    const QString program = command.takeFirst();
    // Detached, so the mail program keeps running after this application quits. The list holds
    // only arguments by now, since takeFirst removed the program.
    if (!QProcess::startDetached(program, command)) {
        error = QStringLiteral("The mail program %1 could not be started").arg(program);
        return false;
    }
    return true;
}

}  // namespace rook::app
