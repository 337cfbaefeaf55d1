#include "app/shared/NewMailCheck.h"

#include "app/shared/MailboxListing.h"
#include "app/shared/PrintableText.h"
#include "common/SysUtils.h"
#include "message/RkEMailAddress.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "pop3/RkReplyPOP3.h"

namespace rook::app {

namespace {

constexpr const char* NoUIDLNotice =
    "The server does not give unique message ids (UIDL); new messages are told apart by the "
    "number and sizes of the messages, which can miss a new message of the same size as a "
    "deleted one.";

// The sizes from LIST and, when the server has UIDL, the unique ids; without them the report
// says once that sizes stand in.
TMailboxSnapshot ReadSnapshot(TRkPOP3& client, TNewMailReport& report) {
    TMailboxSnapshot now;
    for (const TRkPOP3MessageSize& entry : client.ListMessages()) now.Sizes.push_back(entry.Size);
    if (!client.HasCapabilities() || client.HasCapability("UIDL")) {
        try {
            for (const TRkPOP3MessageUID& entry : client.ListUIDs()) now.UIDs.push_back(entry.UID);
            if (now.UIDs.size() == now.Sizes.size()) return now;
        } catch (const ERkReplyPOP3Error&) {
            // Refused: the session goes on without it.
        }
    }
    report.ByUID = false;
    report.Notices.push_back(NoUIDLNotice);
    now.HasUIDs = false;
    now.UIDs.clear();
    return now;
}

// Runs of consecutive numbers, so that each run can go out pipelined.
std::vector<std::pair<int, int>> Runs(const std::vector<int>& numbers) {
    std::vector<std::pair<int, int>> runs;
    for (int number : numbers) {
        if (!runs.empty() && runs.back().second + 1 == number) {
            runs.back().second = number;
        } else {
            runs.emplace_back(number, number);
        }
    }
    return runs;
}

}  // namespace

TNewMailReport ReadNewMail(TRkPOP3& client, TRkMessage& message, const TMailboxSnapshot* seen,
                           TMailboxSnapshot& now, const TNewMailProgress& progress) {
    TNewMailReport report;
    report.LoginDelay = client.LoginDelay();
    now = ReadSnapshot(client, report);
    report.Count = now.Count();
    const std::vector<int> numbers = NewMessageNumbers(seen, now);
    // Headers only where the server says it has TOP: one that refused CAPA may refuse TOP too,
    // and a refused number leaves the message out of the report while the mark moves past it.
    const bool headersOnly = client.HasCapability("TOP");
    const int total = static_cast<int>(numbers.size());
    for (const auto& [first, last] : Runs(numbers)) {
        const auto onMessage = [&](int number, bool accepted) {
            TNewMessage item;
            item.Number = number;
            if (now.HasUIDs) item.UID = now.UIDs[number - 1];
            item.Size = now.Sizes[number - 1];
            if (!accepted) {
                const std::string words = TrimText(client.LastReply().Text().Text());
                item.Error = PrintableText(words.empty() ? "refused by the server" : words);
                report.New.push_back(std::move(item));
                return;
            }
            const TRkEMailAddressItem& from = message.From();
            item.From = PrintableText(from.Text());
            item.Sender = PrintableText(from.Name().empty() ? from.Address() : from.Name());
            item.Subject = PrintableText(message.Subject());
            item.HasSubject = message.Headers().IndexOfHeader("Subject") >= 0;
            item.Date = PrintableText(message.Headers().HeaderValue("Date"));
            report.New.push_back(std::move(item));
            if (progress) progress(static_cast<int>(report.New.size()), total);
        };
        if (headersOnly) {
            client.RetrieveHeaders(first, last, message, onMessage);
        } else {
            client.RetrieveMessages(first, last, message, onMessage);
        }
    }
    return report;
}

TNewMailReport CheckNewMail(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                            TRkMessage& message, const TMailAccount& account,
                            const std::string& password, const TSeenMessagesStore* store,
                            const TNewMailProgress& progress,
                            const TSeenMessagesStore* loginMethods, TFirstCheck first) {
    TSeenMessagesStore::TLoaded seen;
    if (store != nullptr) seen = store->Load(account);
    // No state at all (not a damaged one): the account's first check.
    const bool baseline = first == TFirstCheck::RecordAsSeen && store != nullptr && !seen.Found &&
                          seen.Warning.empty();
    TNewMailReport report;
    TMailboxSnapshot now;
    RunMailSession(
        client, handler, account, password,
        [&] {
            if (baseline) {
                now = ReadSnapshot(client, report);
                report.Count = now.Count();
                report.FirstCheck = true;
                return;
            }
            report = ReadNewMail(client, message, seen.Found ? &seen.Seen : nullptr, now, progress);
        },
        loginMethods != nullptr ? loginMethods : store);
    if (!seen.Warning.empty()) report.Notices.insert(report.Notices.begin(), seen.Warning);
    // Only a complete check moves the mark: a failed one reports the same messages again.
    if (store != nullptr) store->Save(account, now);
    return report;
}

}  // namespace rook::app
