/*
 * Shows the head and first lines of one message in a dialog, fetched over a fresh POP3 session for
 * each Load. Load runs in the GUI thread and keeps the window alive by processing events while it
 * waits, so closeEvent can run in the middle of it and cancel the session through handler_. Once
 * the message has arrived, PreviewText picks a plain-text body and makes it printable for display.
 */
#include "app/rook/MessagePreview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

#include <cctype>

#include "app/shared/MailboxListing.h"
#include "app/shared/PrintableText.h"
#include "common/RkScopeExit.h"
#include "common/SysUtils.h"
#include "message/RkCharsets.h"
#include "message/RkMessage.h"
#include "message/RkMessageParts.h"
#include "pop3/RkPOP3.h"

namespace rook::app {

namespace {

// A missing content type counts as plain text, which is the default for mail messages.
bool IsPlainText(const std::string& contentType) {
    const std::string type = LowerCaseText(TrimText(contentType));
    return type.empty() || type == "text/plain";
}

// The lines joined and converted to UTF-8, every line made printable.
std::string DecodedLines(const TStringList& lines, const std::string& charset) {
    std::string text;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = charset.empty() ? lines[i] : CharsetToUTF8(lines[i], charset);
        text += PrintableText(line) + "\n";
    }
    return text;
}

}  // namespace

// Reads the number at the start of a listing line: "12 - Hello" gives 12, while "12: Hello" gives
// 0, meaning no message. More than nine digits are turned away, because ten could exceed the range
// of int and make stoi throw.
int MessageNumberOfLine(const std::string& line) {
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits == 0 || digits > 9 || line.compare(digits, 3, " - ") != 0) return 0;
    return std::stoi(line.substr(0, digits));
}

TMessagePreview::TMessagePreview(QWidget* parent) : QDialog(parent), Text(new QPlainTextEdit) {
    setWindowTitle(QStringLiteral("Message preview"));
    Text->setReadOnly(true);
    Text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text);
    resize(520, 360);
    // A handler setting, so it is made once here and holds for each later Load.
    handler_.SetMaxLineAction(maException);
    // Lets the dialog repaint and receive its close event while Load is still on the stack.
    handler_.WhileWaiting = [] { QApplication::processEvents(); };
}

std::string TMessagePreview::PreviewText(TRkMessage& message) {
    const TRkEMailAddressItem& from = message.From();
    std::string text = "From: " + PrintableText(from.Text()) + "\n";
    text += "Date: " + PrintableText(message.Headers().HeaderValue("Date")) + "\n";
    text += "Subject: " + PrintableText(message.Subject()) + "\n\n";
    // Without parts the message's own body is tried. Otherwise the first plain-text part among the
    // direct parts is shown, and attachments or HTML before it are skipped. Both routes end at the
    // closing note when nothing fits.
    if (message.Parts().Count() == 0) {
        if (IsPlainText(message.ContentType()))
            return text + DecodedLines(message.Body(), message.CharSet());
    } else {
        for (int i = 0; i < message.Parts().Count(); ++i) {
            // Gives null for a part that is not a TRkText, which has no text body to show.
            auto* part = dynamic_cast<TRkText*>(message.Parts().Items(i));
            if (part != nullptr && IsPlainText(part->ContentType()))
                return text + DecodedLines(part->Body(), part->CharSet());
        }
    }
    return text + "(The first lines of this message hold no plain text.)\n";
}

bool TMessagePreview::Load(const TMailAccount& account, const std::string& password, int number,
                           bool& refused) {
    refused = false;
    Text->setPlainText(QStringLiteral("Fetching message %1 from %2…")
                           .arg(number)
                           .arg(QString::fromStdString(EndpointText(account.Host, account.Port))));
    // Clears a cancel left by closing the window during an earlier load, which would otherwise end
    // this one too.
    handler_.ResetCancel();
    loading_ = true;
    // Resets the flag on each way out, early returns and exceptions included, so a later close
    // does not cancel a session that has ended.
    const TRkScopeExit done([this] { loading_ = false; });
    TRkPOP3 client;
    TRkMessage message;
    bool found = false;
    try {
        RunMailSession(client, handler_, account, password,
                       [&] { found = client.RetrieveTop(number, BodyLines, message); });
    } catch (const ECancelled&) {
        // A cancel comes from the user, so no error text replaces the fetching notice, and refused
        // stays false.
        return false;
    } catch (const EListingError& e) {
        // Only a failed login sets refused, so the caller can tell a bad password from a network
        // or server fault.
        refused = e.Kind() == TListingFailure::Authentication;
        Text->setPlainText(QStringLiteral("Message %1 could not be fetched: %2")
                               .arg(number)
                               .arg(QString::fromUtf8(e.UserText())));
        return false;
    } catch (const std::exception& e) {
        Text->setPlainText(QStringLiteral("Message %1 could not be fetched: %2")
                               .arg(number)
                               .arg(QString::fromUtf8(e.what())));
        return false;
    }
    // The session itself succeeded here, but the server had no such message; hence a hint to list
    // again rather than an error.
    if (!found) {
        Text->setPlainText(
            QStringLiteral("Message %1 is no longer on the server (it was deleted or moved "
                           "meanwhile); list the mailbox again.")
                .arg(number));
        return false;
    }
    Text->setPlainText(QString::fromStdString(PreviewText(message)));
    return true;
}

void TMessagePreview::closeEvent(QCloseEvent* event) {
    // Only asks for the cancel. Load is further up the stack and returns false once the session
    // notices.
    if (loading_) handler_.Cancel();
    QDialog::closeEvent(event);
}

}  // namespace rook::app
