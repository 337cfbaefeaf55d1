#include "pop3/RkPOP3.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "common/SysUtils.h"
#include "message/RkMessage.h"
#include "pop3/RkHashMessageDigest.h"

namespace rook {

namespace {

const std::string OkCode = "+OK";

// A number of a reply: decimal digits only, no sign, blank or other base, at most max.
bool TryReplyNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && value <= max;
}

std::string JoinedNames(const TStringList& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

}  // namespace

TRkPOP3::TRkPOP3(TComponent* owner)
    : TRkMessageClient(owner), saslMechanisms_(std::make_unique<TRkSASLEntries>(this)) {
    CreateReplies();
    SetPlainPort(POP3Port);
    SetImplicitTLSPort(POP3SPort);
    SetPort(POP3Port);
}

TRkPOP3::~TRkPOP3() = default;

std::unique_ptr<TRkReply> TRkPOP3::NewReply() const { return std::make_unique<TRkReplyPOP3>(); }

void TRkPOP3::OpenConnection() {
    RaiseIfConnected();
    apopTimestamp_.clear();
    hasCapabilities_ = false;
    TRkMessageClient::OpenConnection();
    ReadResponse(OkCode);
    KeepAPOPTimestamp();
    ReadCapabilities();
    if (autoLogin_) Authenticate();
}

void TRkPOP3::KeepAPOPTimestamp() {
    const TStringList& text = LastReply().Text();
    const std::string greeting = text.Empty() ? std::string() : text[0];
    const auto open = greeting.find('<');
    if (open == std::string::npos) return;
    const auto close = greeting.find('>', open);
    if (close == std::string::npos) return;
    apopTimestamp_ = greeting.substr(open, close - open + 1);
}

void TRkPOP3::Authenticate() {
    try {
        if (UseTLS() == utUseRequireTLS || UseTLS() == utUseExplicitTLS) StartTLS();
        switch (authType_) {
            case atUserPass:
                LoginWithUserPass();
                break;
            case atAPOP:
                LoginWithAPOP();
                break;
            case atSASL:
                LoginWithSASL();
                break;
        }
    } catch (...) {
        // A failing QUIT replaces the login's exception: it is the later failure.
        CloseConnection();
        throw;
    }
}

void TRkPOP3::StartTLS() {
    if (!OffersTLS()) {
        HandleTLSNotOffered();
        return;
    }
    if (SendCommand("STLS", "") != OkCode) {
        HandleTLSCommandRefused();
        return;
    }
    // What the server announced before TLS may have been forged on the way; the login uses
    // only what it says under protection.
    if (UpgradeToTLS()) ReadCapabilities();
}

void TRkPOP3::LoginWithUserPass() {
    SendCommand("USER " + Username(), OkCode);
    SendCommand("PASS " + Password(), OkCode);
}

void TRkPOP3::LoginWithAPOP() {
    if (!HasAPOPTimestamp()) ERkDoesNotSupportAPOP::RaiseError(RSPOP3ServerDoNotSupportAPOP);
    std::string digits;
    {
        TRkHashMessageDigest5 md5;
        digits = LowerCaseText(TRkHash128::DigestToHex(md5.DigestOfText(apopTimestamp_ + Password())));
    }
    SendCommand("APOP " + Username() + " " + digits, OkCode);
}

// A SASL login that gets nowhere fails like the other logins instead of leaving the session
// unauthenticated; the message names the mechanisms, never a credential.
void TRkPOP3::LoginWithSASL() {
    if (saslMechanisms_->Count() == 0) ERkSASLMechNeeded::RaiseError(RSSASLMechNeeded);
    TStringList tried;
    if (saslMechanisms_->LoginWithSASL("AUTH", {OkCode}, {"+"}, *this, &ServerCapabilities(),
                                       "SASL", &tried)) {
        return;
    }
    if (tried.Empty()) {
        TStringList own;
        for (int i = saslMechanisms_->Count() - 1; i >= 0; --i) {
            if (TRkSASL* mechanism = saslMechanisms_->Items(i)->SASL()) {
                own.Add(mechanism->MechanismName());
            }
        }
        ERkSASLException::RaiseError("The server offers none of the SASL mechanisms " +
                                     JoinedNames(own));
    }
    ERkSASLException::RaiseError("SASL login refused; mechanisms tried: " + JoinedNames(tried));
}

void TRkPOP3::SetSASLMechanisms(const TRkSASLEntries& mechanisms) {
    saslMechanisms_->Assign(mechanisms);
}

void TRkPOP3::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && saslMechanisms_) {
        saslMechanisms_->RemoveMechanism(component);
    }
    TRkMessageClient::Notification(component, operation);
}

int TRkPOP3::MessageCount() {
    SendCommand("STAT", OkCode);
    const TStringList& text = LastReply().Text();
    const std::string counts = text.Empty() ? std::string() : text[0];
    if (counts.empty()) return 0;
    const std::string_view view(counts);
    const auto blank = view.find(' ');
    const std::string_view size =
        blank == std::string_view::npos ? std::string_view() : view.substr(blank + 1);
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    if (!TryReplyNumber(view.substr(0, blank), INT32_MAX, count) ||
        !TryReplyNumber(size.substr(0, size.find(' ')), UINT64_MAX, bytes)) {
        ERkPOP3ProtocolError::RaiseError(RSPOP3MalformedStat + counts);
    }
    return static_cast<int>(count);
}

bool TRkPOP3::RetrieveMessage(int number, TRkMessage& message) {
    if (SendCommand("RETR " + IntToText(number), "") == OkCode) {
        message.ResetMessage();
        if (ReadHeader(message, "").empty()) ReadBody(message, ".");
    }
    return LastReply().Code() == OkCode;
}

bool TRkPOP3::ReadCapabilities() {
    ServerCapabilities().Clear();
    const bool accepted = SendCommand("CAPA", "") == OkCode;
    if (accepted) CaptureCapabilities();
    hasCapabilities_ = !ServerCapabilities().Empty();
    return accepted;
}

void TRkPOP3::CaptureCapabilities() {
    TRkIOHandler& handler = *IOHandler();
    struct TRestoreLimit {
        TRkIOHandler& handler;
        int saved;
        ~TRestoreLimit() { handler.SetCaptureLineLimit(saved); }
    } restore{handler, handler.CaptureLineLimit()};
    // The handler stores one line more than its limit before it raises.
    const int limit = MaxCapabilityLines - 1;
    handler.SetCaptureLineLimit(restore.saved > 0 ? std::min(restore.saved, limit) : limit);
    try {
        handler.CaptureLines(ServerCapabilities());
    } catch (const ERkMaxCaptureLineExceeded&) {
        ServerCapabilities().Clear();
        DropConnection();
        ERkPOP3ProtocolError::RaiseError(RSPOP3TooManyCapabilities);
    }
}

bool TRkPOP3::OffersTLS() {
    for (const std::string& line : ServerCapabilities())
        if (SameTextNoCase(line, "STLS")) return true;
    return false;
}

void TRkPOP3::NotifyPeerOfClose() {
    TRkMessageClient::NotifyPeerOfClose();
    SendCommand("QUIT", OkCode);
}

}  // namespace rook
