#pragma once
// A look at one message without reading it whole: sender, date, subject and the first lines
// of its text, fetched over a connection of its own and shown as plain text only (nothing in
// the message is rendered or fetched).
#include <QDialog>
#include <QPlainTextEdit>

#include <string>

#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/MailSettings.h"

namespace rook {
class TRkMessage;
}

namespace rook::app {

class TMessagePreview : public QDialog {
public:
    // Body lines asked of the server (TOP number BodyLines).
    static constexpr int BodyLines = 20;

    explicit TMessagePreview(QWidget* parent = nullptr);

    QPlainTextEdit* Text;

    // Fetches message number of account with password and shows it, or why it could not be
    // fetched; the window takes input meanwhile and closing it ends the fetch. False on a
    // failure (login refused: refused is set).
    bool Load(const TMailAccount& account, const std::string& password, int number, bool& refused);
    // Ends a running fetch at its next wait.
    void Cancel() { handler_.Cancel(); }

    // What the preview shows of a message read by TOP: the header lines, a blank line and the
    // first lines of the first text part, decoded to UTF-8 with control characters made
    // visible.
    static std::string PreviewText(TRkMessage& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TInterruptibleSSLIOHandler handler_;
    bool loading_ = false;
};

// The message number a line of the window's list stands for ("%d - %s"); 0 for any other line.
int MessageNumberOfLine(const std::string& line);

}  // namespace rook::app
