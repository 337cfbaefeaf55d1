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
};

struct TNewMailReport {
    int Count = 0;                 // messages in the mailbox
    bool ByUID = true;             // false: compared by count and sizes
    std::vector<TNewMessage> New;  // in mailbox order; sender and subject made printable
    // Said once per check: the server has no UIDL, or the seen state was unusable.
    std::vector<std::string> Notices;
};

// Told of each new message as its headers arrive: done of total.
using TNewMailProgress = std::function<void(int done, int total)>;

// The check on a session that is open and logged in: fills now with what the server holds and
// reports the messages that seen (nullptr: no state) does not hold, with their headers.
TNewMailReport ReadNewMail(TRkPOP3& client, TRkMessage& message, const TMailboxSnapshot* seen,
                           TMailboxSnapshot& now, const TNewMailProgress& progress = {});

// Runs the check with the components the caller owns and the account's time limits. Failures
// raise as ListMailbox's do (EListingError, or ECancelled); the seen state is saved only after
// a complete check, so a failed one reports the same messages again next time. Without a store
// every message is reported and nothing is remembered.
TNewMailReport CheckNewMail(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                            TRkMessage& message, const TMailAccount& account,
                            const std::string& password, const TSeenMessagesStore* store,
                            const TNewMailProgress& progress = {});

}  // namespace rook::app
