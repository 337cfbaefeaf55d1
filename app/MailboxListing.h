#pragma once
// The mailbox listing command, shared by the window and the console front end: connect over
// TLS, log in, write the message count, then one line per message with its number and decoded
// subject, and sign off.
#include <functional>
#include <string>

#include "app/MailSettings.h"

namespace rook {
class TRkMessage;
class TRkPOP3;
class TRkSSLIOHandlerSocketOpenSSL;
}  // namespace rook

namespace rook::app {

struct TListingOutput {
    std::function<void(const std::string& line)> AddLine;
    // Handles pending window messages once; called after every message line.
    std::function<void()> ProcessMessages;
    // Called once the session is open and logged in.
    std::function<void()> LoggedIn;
};

// Runs the listing with the three components the caller owns. Every failure raises; a failure
// after the connect has begun leaves the client closed, so that the next run starts afresh
// (QUIT is sent only when the server's last reply was read completely).
void ListMailbox(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, TRkMessage& message,
                 const TMailAccount& account, const std::string& password,
                 const TListingOutput& output);

}  // namespace rook::app
