#pragma once
// A check for new mail, shared by the tray's checks and rook-list --new: connect as the
// listing does, learn which messages the server holds (UIDL, or LIST without it), read the
// headers of the unseen ones only (TOP n 0, or RETR from a server without TOP), remember the
// mailbox as seen and sign off.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shared/MailSettings.h"
#include "app/shared/SeenMessages.h"

namespace rook {
class TRkMessage;
class TRkPOP3;
class TRkSSLIOHandlerSocketOpenSSL;
}  // namespace rook

namespace rook::app {

struct TNewMessage {
    int Number = 0;
    std::string UID;     // empty from a server without UIDL
    std::string From;    // the sender's name and address
    std::string Sender;  // the sender's name, else the address: for a short notice
    std::string Date;    // as the Date header gives it
    std::string Subject;
    bool HasSubject = false;  // the message has a Subject header (it may be empty)
    std::int64_t Size = 0;
    // Why the server would not give the message (its words); empty for a message read. Only
    // the number, id and size are known of such a message.
    std::string Error;
};

struct TNewMailReport {
    int Count = 0;      // messages in the mailbox
    bool ByUID = true;  // false: compared by count and sizes
    // In mailbox order; sender and subject made printable. A message the server refused is
    // there with its Error, so it is not lost from the report.
    std::vector<TNewMessage> New;
    // Seconds the server asks between logins (LOGIN-DELAY after the login); 0 for none.
    int LoginDelay = 0;
    // Said once per check: the server has no UIDL, or the seen state was unusable.
    std::vector<std::string> Notices;
    // The account's first check recorded the Count messages on the server as seen, unread.
    bool FirstCheck = false;
};

// What an account's first check (no seen state yet) does: report every message as new, or
// record what is on the server as seen without reading any of it (the tray's checks: mail that
// was there before Rook is no news).
enum class TFirstCheck { ReportAll, RecordAsSeen };

// Told of each new message as its headers arrive: done of total.
using TNewMailProgress = std::function<void(int done, int total)>;

// The check on a session that is open and logged in: fills now with what the server holds and
// reports the messages that seen (nullptr: no state) does not hold, with their headers.
TNewMailReport ReadNewMail(TRkPOP3& client, TRkMessage& message, const TMailboxSnapshot* seen,
                           TMailboxSnapshot& now, const TNewMailProgress& progress = {});

// Runs the check with the components the caller owns and the account's time limits. Failures
// raise as ListMailbox's do (EListingError, or ECancelled); the seen state is saved only after
// a complete check, so a failed one reports the same messages again next time. Without a store
// every message is reported and nothing is remembered. loginMethods keeps the login method that
// worked (RunMailSession), apart from store so that a check without memory of seen messages can
// still keep it.
TNewMailReport CheckNewMail(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                            TRkMessage& message, const TMailAccount& account,
                            const std::string& password, const TSeenMessagesStore* store,
                            const TNewMailProgress& progress = {},
                            const TSeenMessagesStore* loginMethods = nullptr,
                            TFirstCheck first = TFirstCheck::ReportAll);

}  // namespace rook::app
