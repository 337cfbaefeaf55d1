#include "app/MailboxListing.h"

#include "common/SysUtils.h"
#include "core/RkBuffer.h"
#include "core/RkReply.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {

namespace {

// Closes after a failure without hiding it: a complete refusal still gets its QUIT, a broken
// connection is just closed. Bytes of the dropped session left unread would keep the client
// counted as connected, so they go too.
void CloseAfterFailure(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                       bool replyComplete) noexcept {
    try {
        client.CloseConnection(replyComplete);
    } catch (...) {
        try {
            client.CloseConnection(false);
        } catch (...) {
        }
    }
    if (TRkBuffer* unread = handler.ReceiveBuffer()) unread->Discard(unread->UnreadSize());
}

void ListMessages(TRkPOP3& client, TRkMessage& message, const TListingOutput& output) {
    client.OpenConnection();
    if (output.LoggedIn) output.LoggedIn();
    const int count = client.MessageCount();
    output.AddLine(FormatText("There are %d messages", {count}));
    for (int number = 1; number <= count; ++number) {
        client.RetrieveMessage(number, message);
        output.AddLine(FormatText("%d - %s", {number, message.Subject()}));
        if (output.ProcessMessages) output.ProcessMessages();
    }
    client.CloseConnection();
}

}  // namespace

void ListMailbox(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, TRkMessage& message,
                 const TMailAccount& account, const std::string& password,
                 const TListingOutput& output) {
    client.SetIOHandler(&handler);
    client.SetHost(account.Host);
    client.SetUsername(account.User);
    client.SetUseTLS(utUseImplicitTLS);
    client.SetPassword(password);
    client.SetPort(account.Port);
    handler.SetHost(account.Host);
    handler.SSLOptions()->SetMethod(sslvSSLv23);
    handler.SSLOptions()->SetRootCertFile(account.RootCertFile);
    try {
        ListMessages(client, message, output);
    } catch (const ERkReplyError&) {
        CloseAfterFailure(client, handler, true);
        throw;
    } catch (...) {
        CloseAfterFailure(client, handler, false);
        throw;
    }
}

}  // namespace rook::app
