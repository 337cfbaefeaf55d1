#pragma once
// The mailbox listing command, shared by the window and the console front end: connect over
// TLS (implicit, or STLS required for a STARTTLS account), log in, write the message count,
// then one line per message with its number and decoded subject, and sign off.
#include <exception>
#include <functional>
#include <string>

#include "app/shared/MailSettings.h"
#include "common/RkException.h"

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
    // Called after each message: done of total.
    std::function<void(int done, int total)> Progress;
};

// What kind of failure ended a listing.
enum class TListingFailure {
    Protocol,        // the server's refusal of anything but the login, a broken reply, the rest
    Authentication,  // the server refused the login
    TLS,             // no trusted TLS session: handshake, certificate, host name, OpenSSL
    Network,         // name lookup, connect, time-out, connection lost
};

// A failed listing as the user sees it: the library's message on one line, with where it
// happened (the TLS failure's reason and the server's host and port; "while connecting to
// HOST:PORT" for a failed connect), control characters made visible. The library's exception
// is kept as the nested exception.
class EListingError : public ERkException, public std::nested_exception {
public:
    EListingError(const std::string& message, TListingFailure kind)
        : ERkException(message), kind_(kind) {}
    TListingFailure Kind() const { return kind_; }

private:
    TListingFailure kind_;
};

// Runs the listing with the three components the caller owns, with the account's time limits
// and download setting.
// Subjects are written with control characters made visible. Every failure raises
// EListingError; a listing cancelled through the handler raises ECancelled; a failure after the
// connect has begun leaves the client closed, so that the next run starts afresh (QUIT is sent only
// when the server's last reply was read completely).
void ListMailbox(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, TRkMessage& message,
                 const TMailAccount& account, const std::string& password,
                 const TListingOutput& output);

// The listing on a session that is open and logged in: the count line, then one line per
// message, read whole or, when download asks for headers only and the server lists TOP, by
// TOP n 0; the lines are the same either way.
void WriteListing(TRkPOP3& client, TRkMessage& message, TDownload download,
                  const TListingOutput& output);

// Connects and logs in as ListMailbox does, runs work on the open session and signs off;
// failures of either are raised and the client closed as ListMailbox's are.
void RunMailSession(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                    const TMailAccount& account, const std::string& password,
                    const std::function<void()>& work);

// "host:port", with an IPv6 address in brackets.
std::string EndpointText(const std::string& host, int port);

}  // namespace rook::app
