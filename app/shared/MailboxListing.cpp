#include "app/shared/MailboxListing.h"

#include "app/shared/FailureAdvice.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/PrintableText.h"
#include "common/RkScopeExit.h"
#include "common/SysUtils.h"
#include "core/RkBuffer.h"
#include "core/RkExplicitTLSClientServerBase.h"
#include "core/RkIOHandlerSocket.h"
#include "core/RkReply.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "pop3/RkReplyPOP3.h"
#include "pop3/RkSASL.h"
#include "sasl/RkSASLLoginMethods.h"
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

// What OpenSSL or the handshake reported, when anything. A handshake after STLS carries the
// handler's own failure as its cause, whose reason is the one the implicit-TLS port gives.
std::string TLSReasonOf(const std::exception& e) {
    if (const auto* tls = dynamic_cast<const ERkOpenSSLError*>(&e)) return tls->Reason();
    if (const auto* handshake = dynamic_cast<const ERkTLSClientTLSHandShakeFailed*>(&e)) {
        if (handshake->Cause()) {
            try {
                std::rethrow_exception(handshake->Cause());
            } catch (const ERkOpenSSLError& cause) {
                if (!cause.Reason().empty()) return cause.Reason();
            } catch (...) {
            }
        }
        return handshake->Reason();
    }
    return "";
}

// What a refused login's response code says; a plain refusal or [AUTH] is a wrong password.
TListingFailure LoginRefusalKind(TRkPOP3ResponseCode code) {
    switch (code) {
        case rcInUse:
            return TListingFailure::InUse;
        case rcLoginDelay:
            return TListingFailure::LoginDelay;
        case rcSysTemp:
        case rcSysPerm:
            return TListingFailure::ServerFault;
        case rcNone:
        case rcAuth:
            break;
    }
    return TListingFailure::Authentication;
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
        } else if (const auto* refusal = dynamic_cast<const ERkReplyPOP3Error*>(&e);
                   refusal != nullptr && refusal->ResponseCode() != rcNone) {
            // A response code says what happened wherever it came.
            kind = refusal->ResponseCode() == rcAuth && !loginRefused
                       ? TListingFailure::Protocol
                       : LoginRefusalKind(refusal->ResponseCode());
        } else if (const auto* sasl = dynamic_cast<const ERkSASLLoginRefused*>(&e)) {
            kind = LoginRefusalKind(sasl->ResponseCode());
        } else if (loginRefused && IsOneOf<ERkReplyError>(e)) {
            kind = TListingFailure::Authentication;
        }
    } catch (...) {
    }
    // Still within the caller's handler: the advice looks at the same exception.
    return EListingError(PrintableText(text), kind,
                         PrintableText(CurrentFailureAdvice(kind, account)));
}

}  // namespace

void WriteListing(TRkPOP3& client, TRkMessage& message, TDownload download,
                  const TListingOutput& output) {
    const int count = client.MessageCount();
    output.AddLine(FormatText("There are %d messages", {count}));
    const auto onMessage = [&](int number, bool accepted) {
        // A refused number gets its own line with an empty subject, never the one before.
        const std::string subject = accepted ? PrintableText(message.Subject()) : std::string();
        output.AddLine(FormatText("%d - %s", {number, subject}));
        if (!accepted && output.Refused) {
            output.Refused(number, PrintableText(TrimText(client.LastReply().Text().Text())));
        }
        if (output.Progress) output.Progress(number, count);
        if (output.ProcessMessages) output.ProcessMessages();
    };
    // Pipelined where the server allows. TOP only where the server announces it: one that did not
    // answer CAPA may refuse TOP, and every refused number would list the previous subject.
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

std::string AutoLoginMethod(const TRkPOP3& client, const std::string& kept) {
    std::string offered = StrongestLoginMethod(client);
    if (!kept.empty() && LoginMethodStrength(kept) > LoginMethodStrength(offered)) return kept;
    return offered;
}

namespace {

inline constexpr const char* RSNoLoginMethod =
    "The server offers no login method Rook knows (SCRAM, CRAM-MD5, APOP, PLAIN or USER/PASS)";

// Logs in on an open session by the account's method; returns the method "auto" chose, or
// empty for a fixed one.
std::string LogIn(TRkPOP3& client, const TMailAccount& account, const std::string& password,
                  const TSeenMessagesStore* store, std::unique_ptr<TRkSASLUserPass>& mechanism) {
    // An account that signs in with its OAuth provider presents the access token (password)
    // by its bearer mechanism, whatever Authentication says.
    const bool bearer = account.OAuth.Enabled();
    const bool automatic = !bearer && SameTextNoCase(account.Authentication, LoginMethodAuto);
    std::string method = account.Authentication;
    if (bearer) method = account.OAuth.Mechanism.empty() ? "XOAUTH2" : account.OAuth.Mechanism;
    if (automatic) {
        // The choice is made on what the server says under TLS.
        client.NegotiateTLS();
        method = AutoLoginMethod(client, store != nullptr ? store->LoginMethod(account) : "");
        if (method.empty()) {
            client.CloseConnection();
            ERkPOP3Exception::RaiseError(RSNoLoginMethod);
        }
    }
    UseLoginMethod(client, method, account.User, password, mechanism);
    client.Authenticate();
    return automatic ? method : std::string();
}

// A method that worked is kept; failing to write the state file costs only the memory.
void KeepLoginMethod(const TSeenMessagesStore* store, const TMailAccount& account,
                     const std::string& method) noexcept {
    if (store == nullptr || method.empty()) return;
    try {
        if (store->LoginMethod(account) != method) store->SaveLoginMethod(account, method);
    } catch (...) {
    }
}

}  // namespace

namespace {

// The session of RunMailSession; without logIn, work runs on the session right after TLS is
// up and the capabilities are read, before any login.
void RunSession(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, const TMailAccount& account,
                const std::string& password, const TSeenMessagesStore* store, bool logIn,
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
    std::unique_ptr<TRkSASLUserPass> mechanism;
    try {
        client.SetAutoLogin(false);
        client.OpenConnection();
        if (logIn) {
            const std::string chosen = LogIn(client, account, password, store, mechanism);
            progress.LoggedIn = true;
            KeepLoginMethod(store, account, chosen);
        } else {
            client.NegotiateTLS();
        }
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

}  // namespace

void RunMailSession(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                    const TMailAccount& account, const std::string& password,
                    const std::function<void()>& work, const TSeenMessagesStore* store) {
    RunSession(client, handler, account, password, store, true, work);
}

TServerProbe ProbeServer(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler,
                         const TMailAccount& account, const TSeenMessagesStore* store) {
    TServerProbe probe;
    // The verification sees the chain from its root down; the server's own certificate comes
    // last. The verdict stays OpenSSL's.
    const TVerifyPeerEvent saved = handler.OnVerifyPeer;
    const TRkScopeExit restore([&handler, saved] { handler.OnVerifyPeer = saved; });
    handler.OnVerifyPeer = [&probe](TRkX509* certificate, bool ok) {
        if (certificate != nullptr) probe.Certificate = PrintableText(certificate->Subject());
        return ok;
    };
    RunSession(client, handler, account, "", store, false, [&] {
        if (TRkSSLSocket* tls = handler.TLSSocket()) {
            if (TRkSSLCipher* cipher = tls->CurrentCipher()) {
                probe.TLSVersion = PrintableText(cipher->Version());
            }
        }
        const std::unique_ptr<TStringList> sasl =
            TRkSASLEntries::ParseCapabilityMechanisms(&client.ServerCapabilities(), "SASL");
        for (const std::string& name : *sasl) probe.Methods.push_back(PrintableText(name));
        if (client.HasAPOPTimestamp()) probe.Methods.emplace_back(LoginMethodAPOP);
        if (!client.HasCapabilities() || client.HasCapability("USER")) {
            probe.Methods.emplace_back(LoginMethodPassword);
        }
        probe.Pipelining = client.HasCapability("PIPELINING");
        probe.AutoMethod =
            AutoLoginMethod(client, store != nullptr ? store->LoginMethod(account) : "");
    });
    return probe;
}

void ListMailbox(TRkPOP3& client, TRkSSLIOHandlerSocketOpenSSL& handler, TRkMessage& message,
                 const TMailAccount& account, const std::string& password,
                 const TListingOutput& output, const TSeenMessagesStore* store) {
    RunMailSession(
        client, handler, account, password,
        [&] {
            if (output.LoggedIn) output.LoggedIn();
            WriteListing(client, message, account.Download, output);
        },
        store);
}

}  // namespace rook::app
