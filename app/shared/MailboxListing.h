#pragma once
// The mailbox listing command, shared by the window and the console front end: connect over
// TLS (implicit, or STLS required for a STARTTLS account), log in, write the message count,
// then one line per message with its number and decoded subject, and sign off.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/shared/MailSettings.h"
#include "app/shared/SeenMessages.h"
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
    // Called for a message the server refused to give (its line is written with an empty
    // subject): its number and the server's words.
    std::function<void(int number, const std::string& reason)> Refused;
};

// What kind of failure ended a listing.
enum class TListingFailure {
    Protocol,        // the server's refusal of anything but the login, a broken reply, the rest
    Authentication,  // the server refused the login: the user name or password is wrong
    TLS,             // no trusted TLS session: handshake, certificate, host name, OpenSSL
    Network,         // name lookup, connect, time-out, connection lost
    InUse,           // [IN-USE]: another session holds the mailbox; try again later
    LoginDelay,      // [LOGIN-DELAY]: logged in again sooner than the server allows
    ServerFault,     // [SYS/TEMP] or [SYS/PERM]: the server cannot serve the mailbox now
};

// A failed listing as the user sees it: the library's message on one line, with where it
// happened (the TLS failure's reason and the server's host and port; "while connecting to
// HOST:PORT" for a failed connect), control characters made visible. The library's exception
// is kept as the nested exception.
class EListingError : public ERkException, public std::nested_exception {
public:
    EListingError(const std::string& message, TListingFailure kind, std::string advice = {})
        : ERkException(message), kind_(kind), advice_(std::move(advice)) {}
    TListingFailure Kind() const { return kind_; }
    // What failed, where and what to try, in a user's words (FailureAdvice.h); the message
    // keeps the library's text and code.
    const std::string& Advice() const { return advice_; }
    // The advice, then the library's text: what a program shows.
    std::string UserText() const {
        return advice_.empty() ? std::string(what()) : advice_ + " (" + what() + ")";
    }

private:
    TListingFailure kind_;
    std::string advice_;
};

// Runs the listing with the three components the caller owns, with the account's time limits,
// download and authentication settings. With a store, the method "auto" found to work is kept
// for the account and never given up for a weaker one later (see RunMailSession).
// Subjects are written with control characters made visible. Every failure raises
// EListingError; a listing cancelled through the handler raises ECancelled; a failure after the
// connect has begun leaves the client closed, so that the next run starts afresh (QUIT is sent only
// when the server's last reply was read completely).
void ListMailbox(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, TRkMessage& message,
                 const TMailAccount& account, const std::string& password,
                 const TListingOutput& output, const TSeenMessagesStore* store = nullptr);

// The listing on a session that is open and logged in: the count line, then one line per
// message, read whole or, when download asks for headers only and the server lists TOP, by
// TOP n 0; the lines are the same either way.
void WriteListing(TRkPOP3& client, TRkMessage& message, TDownload download,
                  const TListingOutput& output);

// Connects and logs in as ListMailbox does, runs work on the open session and signs off;
// failures of either are raised and the client closed as ListMailbox's are. The login method
// is the account's Authentication; "auto" takes the strongest the server offers (under TLS:
// after STLS for a STARTTLS account), or the one kept in store when that is stronger, so that
// a server that stops offering it is refused rather than given a weaker login. A method that
// worked is kept in store. For an account that signs in with an OAuth provider, password is
// the access token, presented with the account's mechanism (XOAUTH2 unless OAUTHBEARER is set).
void RunMailSession(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                    const TMailAccount& account, const std::string& password,
                    const std::function<void()>& work, const TSeenMessagesStore* store = nullptr);

// What the server offers, as a test of the settings shows it; nothing is logged in.
struct TServerProbe {
    std::string TLSVersion;   // "TLSv1.3"
    std::string Certificate;  // the subject of the server's certificate
    // SASL mechanisms as announced, then "apop" with a greeting timestamp and "password"
    // where USER/PASS is offered.
    std::vector<std::string> Methods;
    bool Pipelining = false;
    std::string AutoMethod;  // what "auto" would use; empty: nothing Rook can use
};

// Connects as RunMailSession does (TLS and its checks included), reads what the server offers
// under TLS and signs off without logging in. Failures raise as RunMailSession's do.
TServerProbe ProbeServer(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                         const TMailAccount& account, const TSeenMessagesStore* store = nullptr);

// The method "auto" would use on the connected client, given the method kept for the account
// (empty for none); empty when the server offers none Rook can use.
std::string AutoLoginMethod(const TRkPOP3& client, const std::string& kept);

// "host:port", with an IPv6 address in brackets.
std::string EndpointText(const std::string& host, int port);

}  // namespace rook::app
