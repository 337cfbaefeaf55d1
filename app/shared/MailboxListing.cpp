#include "app/shared/MailboxListing.h"

#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/PrintableText.h"
#include "common/SysUtils.h"
#include "core/RkBuffer.h"
#include "core/RkExplicitTLSClientServerBase.h"
#include "core/RkIOHandlerSocket.h"
#include "core/RkReply.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "pop3/RkSASL.h"
#include "stack/RkStack.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {

namespace {

// How far a listing got: a failure before the connect completed is a failed connect, and a
// refusal that closed a connected session before the login completed is a refused login.
struct TListingProgress {
    bool Connected = false;
    bool LoggedIn = false;
};

// Marks the progress when the client reports its connection, keeping any handler the caller
// had set.
class TConnectWatch {
public:
    TConnectWatch(TRkPOP3& client, TListingProgress& progress)
        : client_(client), saved_(client.OnConnected) {
        client.OnConnected = [this, &progress](TComponent* sender) {
            progress.Connected = true;
            if (saved_) saved_(sender);
        };
    }
    ~TConnectWatch() { client_.OnConnected = saved_; }
    TConnectWatch(const TConnectWatch&) = delete;
    TConnectWatch& operator=(const TConnectWatch&) = delete;

private:
    TRkPOP3& client_;
    TNotifyEvent saved_;
};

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

// Library messages may hold line breaks ("Socket Error # 10061\r\nConnection refused.").
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : TrimText(text)) {
        if (c == '\r') continue;
        line += c == '\n' ? std::string(" / ") : std::string(1, c);
    }
    return line;
}

template <class... E>
bool IsOneOf(const std::exception& e) {
    return ((dynamic_cast<const E*>(&e) != nullptr) || ...);
}

// What OpenSSL or the handshake reported, when anything.
std::string TLSReasonOf(const std::exception& e) {
    if (const auto* tls = dynamic_cast<const ERkOpenSSLError*>(&e)) return tls->Reason();
    if (const auto* handshake = dynamic_cast<const ERkTLSClientTLSHandShakeFailed*>(&e)) {
        return handshake->Reason();
    }
    return "";
}

// Classifies the exception being handled and words it for the user.
EListingError DescribeCurrentFailure(const TListingProgress& progress,
                                     const TRkSSLIOHandlerSocketOpenSSL& handler,
                                     const TMailAccount& account) {
    const std::string endpoint = EndpointText(account.Host, account.Port);
    TListingFailure kind = TListingFailure::Protocol;
    std::string text = "Unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        text = OneLine(e.what());
        // A refused login closes the session; a refused greeting leaves it open.
        const bool loginRefused =
            progress.Connected && !progress.LoggedIn && !handler.HandlerOpen();
        if (IsOneOf<ERkOpenSSLError, ERkTLSClientException>(e)) {
            kind = TListingFailure::TLS;
            const std::string reason = TLSReasonOf(e);
            text += " (" + (reason.empty() ? "" : OneLine(reason) + "; ") + endpoint + ")";
        } else if (IsOneOf<ERkSocketError, ERkConnectTimeout, ERkConnectException, ERkReadTimeout,
                           ERkConnClosedGracefully, ERkClosedSocket>(e)) {
            kind = TListingFailure::Network;
            text += progress.Connected ? " (" + endpoint + ")" : " while connecting to " + endpoint;
        } else if (loginRefused &&
                   IsOneOf<ERkReplyError, ERkSASLException, ERkDoesNotSupportAPOP>(e)) {
            kind = TListingFailure::Authentication;
        }
    } catch (...) {
    }
    return EListingError(PrintableText(text), kind);
}

}  // namespace

void WriteListing(TRkPOP3& client, TRkMessage& message, TDownload download,
                  const TListingOutput& output) {
    const int count = client.MessageCount();
    output.AddLine(FormatText("There are %d messages", {count}));
    const auto onMessage = [&](int number, bool) {
        output.AddLine(FormatText("%d - %s", {number, PrintableText(message.Subject())}));
        if (output.Progress) output.Progress(number, count);
        if (output.ProcessMessages) output.ProcessMessages();
    };
    // Pipelined where the server allows; a refused number lists the previous subject again.
    // TOP only where the server announces it: one that did not answer CAPA may refuse TOP, and
    // every refused number would list the previous subject.
    if (download == TDownload::HeadersOnly && client.HasCapability("TOP")) {
        client.RetrieveHeaders(1, count, message, onMessage);
    } else {
        client.RetrieveMessages(1, count, message, onMessage);
    }
}

std::string EndpointText(const std::string& host, int port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void RunMailSession(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                    const TMailAccount& account, const std::string& password,
                    const std::function<void()>& work) {
    client.SetIOHandler(&handler);
    client.SetHost(account.Host);
    client.SetUsername(account.User);
    // STLS on the plain port is required, never optional: without it nothing is sent.
    client.SetUseTLS(account.Security == TSecurity::STARTTLS ? utUseRequireTLS : utUseImplicitTLS);
    client.SetPassword(password);
    client.SetPort(account.Port);
    client.SetConnectTimeout(account.ConnectTimeout);
    client.SetReadTimeout(account.ReadTimeout);
    handler.SetHost(account.Host);
    handler.SSLOptions()->SetMethod(sslvSSLv23);
    handler.SSLOptions()->SetRootCertFile(account.RootCertFile);
    TListingProgress progress;
    TConnectWatch watch(client, progress);
    try {
        client.OpenConnection();
        progress.LoggedIn = true;
        work();
        client.CloseConnection();
    } catch (const ECancelled&) {
        // Nothing failed: the user asked to stop, and no reply was left complete to QUIT after.
        CloseAfterFailure(client, handler, false);
        throw;
    } catch (...) {
        EListingError failure = DescribeCurrentFailure(progress, handler, account);
        bool replyComplete = false;
        try {
            throw;
        } catch (const ERkReplyError&) {
            replyComplete = true;
        } catch (...) {
        }
        CloseAfterFailure(client, handler, replyComplete);
        throw failure;
    }
}

void ListMailbox(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, TRkMessage& message,
                 const TMailAccount& account, const std::string& password,
                 const TListingOutput& output) {
    RunMailSession(client, handler, account, password, [&] {
        if (output.LoggedIn) output.LoggedIn();
        WriteListing(client, message, account.Download, output);
    });
}

}  // namespace rook::app
