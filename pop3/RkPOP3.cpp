#include "pop3/RkPOP3.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <string_view>

#include "common/RkScopeExit.h"
#include "common/SysUtils.h"
#include "message/RkMessage.h"
#include "pop3/RkHashMessageDigest.h"

namespace rook {

namespace {

const std::string OkCode = "+OK";

// Enough of a bad line to recognise it in an error message.
constexpr std::size_t QuotedLineLength = 80;

std::string JoinedNames(const TStringList& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

[[noreturn]] void RaiseInvalidReply(const std::string& command, const std::string& line) {
    ERkPOP3ProtocolError::RaiseError(
        FormatText(RSPOP3InvalidReply, {command, line.substr(0, QuotedLineLength)}));
}

bool IsMessageNumber(std::string_view text, int& number) {
    std::int64_t value = 0;
    if (!TryDecimalDigits(text, INT_MAX, value) || value < 1) return false;
    number = static_cast<int>(value);
    return true;
}

// "number size", where anything after a blank behind the size is left to the server.
bool ParseSizeLine(const std::string& line, TRkPOP3MessageSize& entry) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos ||
        !IsMessageNumber(std::string_view(line).substr(0, blank), entry.Number))
        return false;
    const std::string_view rest = std::string_view(line).substr(blank + 1);
    return TryDecimalDigits(rest.substr(0, rest.find(' ')), INT64_MAX, entry.Size);
}

// "number uid", nothing more.
bool ParseUIDLine(const std::string& line, TRkPOP3MessageUID& entry) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos ||
        !IsMessageNumber(std::string_view(line).substr(0, blank), entry.Number))
        return false;
    entry.UID = line.substr(blank + 1);
    return TRkPOP3::IsValidUID(entry.UID);
}

std::string FirstTextLine(const TRkReply& reply) {
    return reply.Text().Empty() ? std::string() : reply.Text()[0];
}

}  // namespace

bool TRkPOP3::IsValidUID(std::string_view uid) {
    if (uid.empty() || uid.size() > static_cast<std::size_t>(MaxUIDLength)) return false;
    for (const char c : uid)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

TRkPOP3::TRkPOP3(TComponent* owner)
    : TRkMessageClient(owner), saslMechanisms_(std::make_unique<TRkSASLEntries>(this)) {
    CreateReplies();
    SetPlainPort(POP3Port);
    SetImplicitTLSPort(POP3SPort);
    SetPort(POP3Port);
}

TRkPOP3::~TRkPOP3() = default;

std::unique_ptr<TRkReply> TRkPOP3::NewReply() const { return std::make_unique<TRkReplyPOP3>(); }

namespace {

// What a refusal may keep of a command line: never a credential. Lines that are no command
// of ours are SASL responses, which may be one.
std::string RecordableCommand(const std::string& text) {
    static constexpr std::array<std::string_view, 12> plain = {"USER", "STAT", "LIST", "UIDL",
                                                               "RETR", "TOP",  "DELE", "NOOP",
                                                               "RSET", "QUIT", "CAPA", "STLS"};
    static constexpr std::array<std::string_view, 3> secret = {"PASS", "APOP", "AUTH"};
    std::string word = UpperCaseText(text.substr(0, text.find(' ')));
    if (std::find(plain.begin(), plain.end(), word) != plain.end()) return text;
    if (std::find(secret.begin(), secret.end(), word) != secret.end()) return word;
    return "";
}

}  // namespace

void TRkPOP3::AdjustCommand(std::string& text) {
    TRkMessageClient::AdjustCommand(text);
    lastCommand_ = RecordableCommand(text);
}

void TRkPOP3::RaiseLastReply() {
    if (const auto* reply = dynamic_cast<const TRkReplyPOP3*>(&LastReply()))
        reply->RaiseAsErrorOf(lastCommand_);
    TRkMessageClient::RaiseLastReply();
}

void TRkPOP3::OpenConnection() {
    RaiseIfConnected();
    apopTimestamp_.clear();
    hasCapabilities_ = false;
    lastCommand_.clear();
    tlsNegotiated_ = false;
    TRkMessageClient::OpenConnection();
    ReadGreeting();
    KeepAPOPTimestamp();
    ReadCapabilities();
    if (autoLogin_) Authenticate();
}

void TRkPOP3::ReadGreeting() {
    const std::string code = ReadResponse("");
    // Another protocol, TLS on a plain port, noise: nothing sensible can follow, not even QUIT.
    if (!static_cast<const TRkReplyPOP3&>(LastReply()).CodeReceived() || code == "+") {
        DropConnection();
        ERkPOP3NotAGreeting::RaiseError(RSPOP3NotAGreeting);
    }
    CheckReplyCode(code, OkCode);
}

void TRkPOP3::KeepAPOPTimestamp() {
    const std::string greeting = FirstTextLine(LastReply());
    const auto open = greeting.find('<');
    if (open == std::string::npos) return;
    const auto close = greeting.find('>', open);
    if (close == std::string::npos) return;
    apopTimestamp_ = greeting.substr(open, close - open + 1);
}

void TRkPOP3::Authenticate() {
    try {
        if (!tlsNegotiated_ && (UseTLS() == utUseRequireTLS || UseTLS() == utUseExplicitTLS))
            StartTLS();
        EnableUTF8();
        const TRkScopeExit endLogin([this] {
            loginStep_.clear();
            saslStep_ = false;
        });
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
        SignOffAfterFailedLogin(std::current_exception());
        throw;
    }
    ReReadCapabilities();
}

void TRkPOP3::NegotiateTLS() {
    if (tlsNegotiated_ || (UseTLS() != utUseRequireTLS && UseTLS() != utUseExplicitTLS)) return;
    try {
        StartTLS();
        tlsNegotiated_ = true;
    } catch (...) {
        SignOffAfterFailedLogin(std::current_exception());
        throw;
    }
}

namespace {

// Whether the session is still in step after the failure: the server answered everything
// that was sent, so a QUIT gets its own reply.
bool SessionInStep(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ERkPOP3ProtocolError&) {
        return false;
    } catch (const ERkReplyTooLong&) {
        return false;
    } catch (const ERkReplyError&) {
        return true;
    } catch (const ERkPOP3Exception&) {
        return true;
    } catch (const ERkSASLException&) {
        return true;
    } catch (const ERkInvalidCommand&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void TRkPOP3::SignOffAfterFailedLogin(const std::exception_ptr& failure) noexcept {
    try {
        if (!IsConnected() || !SessionInStep(failure)) {
            DropConnection();
            return;
        }
        TRkIOHandler& handler = *IOHandler();
        const int saved = handler.ReadTimeout();
        const TRkScopeExit restore([&handler, saved] { handler.SetReadTimeout(saved); });
        handler.SetReadTimeout(saved > 0 ? std::min(saved, SignOffTimeout) : SignOffTimeout);
        CloseConnection();
    } catch (...) {
        AbandonSession();
    }
}

void TRkPOP3::EnableUTF8() {
    // A refusal leaves the session as it was: names outside ASCII may then fail to log in.
    if (HasCapability("UTF8")) SendCommand("UTF8", "");
}

void TRkPOP3::ReReadCapabilities() {
    if (!hasCapabilities_) return;
    const TStringList before = ServerCapabilities();
    if (ReadCapabilities()) return;
    ServerCapabilities() = before;
    hasCapabilities_ = !before.Empty();
}

void TRkPOP3::ReadReplyLines() {
    TRkMessageClient::ReadReplyLines();
    if (!loginStep_.empty()) CheckLoginReply();
}

void TRkPOP3::CheckLoginReply() {
    const auto& reply = static_cast<const TRkReplyPOP3&>(LastReply());
    if (reply.CodeReceived() && (saslStep_ || reply.Code() != "+")) return;
    // The line is not quoted: a server out of step may be echoing a credential.
    ERkPOP3ProtocolError::RaiseError(FormatText(RSPOP3LoginReplyInvalid, {loginStep_}));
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
    loginStep_ = "USER";
    SendCommand("USER " + Username(), OkCode);
    loginStep_ = "PASS";
    SendCommand("PASS " + Password(), OkCode);
}

void TRkPOP3::LoginWithAPOP() {
    if (!HasAPOPTimestamp()) ERkDoesNotSupportAPOP::RaiseError(RSPOP3ServerDoNotSupportAPOP);
    std::string digits;
    {
        TRkHashMessageDigest5 md5;
        digits =
            LowerCaseText(TRkHash128::DigestToHex(md5.DigestOfText(apopTimestamp_ + Password())));
    }
    loginStep_ = "APOP";
    SendCommand("APOP " + Username() + " " + digits, OkCode);
}

// A SASL login that gets nowhere fails like the other logins instead of leaving the session
// unauthenticated; the message names the mechanisms, never a credential.
void TRkPOP3::LoginWithSASL() {
    if (saslMechanisms_->Count() == 0) ERkSASLMechNeeded::RaiseError(RSSASLMechNeeded);
    TStringList tried;
    loginStep_ = "AUTH";
    saslStep_ = true;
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
    const auto& reply = static_cast<const TRkReplyPOP3&>(LastReply());
    const std::string words = TrimText(FirstTextLine(reply));
    throw ERkSASLLoginRefused("SASL login refused; mechanisms tried: " + JoinedNames(tried) +
                                  (words.empty() ? "" : " (" + words + ")"),
                              reply.ReceivedEnhancedCode());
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
    const std::string counts = FirstTextLine(LastReply());
    if (counts.empty()) return 0;
    const std::string_view view(counts);
    const auto blank = view.find(' ');
    const std::string_view size =
        blank == std::string_view::npos ? std::string_view() : view.substr(blank + 1);
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    if (!TryDecimalDigits(view.substr(0, blank), INT32_MAX, count) ||
        !TryDecimalDigits(size.substr(0, size.find(' ')), INT64_MAX, bytes)) {
        ERkPOP3ProtocolError::RaiseError(RSPOP3MalformedStat + counts);
    }
    return static_cast<int>(count);
}

bool TRkPOP3::RetrieveMessage(int number, TRkMessage& message) {
    if (SendCommand("RETR " + IntToText(number), "") == OkCode)
        ReadRetrievedMessage(message, false);
    return LastReply().Code() == OkCode;
}

bool TRkPOP3::RetrieveHeader(int number, TRkMessage& message) {
    RequireCapability("TOP");
    if (SendCommand("TOP " + IntToText(number) + " 0", "") == OkCode)
        ReadRetrievedMessage(message, true);
    return LastReply().Code() == OkCode;
}

bool TRkPOP3::RetrieveTop(int number, int lines, TRkMessage& message) {
    if (lines < 0) ERkPOP3Exception::RaiseError(RSPOP3NegativeTopLines);
    RequireCapability("TOP");
    if (SendCommand("TOP " + IntToText(number) + " " + IntToText(lines), "") == OkCode)
        ReadRetrievedMessage(message, lines == 0);
    return LastReply().Code() == OkCode;
}

void TRkPOP3::ReadRetrievedMessage(TRkMessage& message, bool headerOnly) {
    message.ResetMessage();
    if (!headerOnly) {
        ReadMessage(message);
        return;
    }
    if (!ReadHeader(message, "").empty()) return;
    // TOP n 0 carries no body line; one that came all the same is not the header's.
    for (bool cut = false; ReadMessageLine(1, cut) != "." || cut;) {
    }
}

void TRkPOP3::RetrieveMessages(int first, int last, TRkMessage& message,
                               const TRkPOP3MessageEvent& onMessage) {
    RetrieveRun(first, last, message, onMessage, false);
}

void TRkPOP3::RetrieveHeaders(int first, int last, TRkMessage& message,
                              const TRkPOP3MessageEvent& onMessage) {
    RequireCapability("TOP");
    RetrieveRun(first, last, message, onMessage, true);
}

void TRkPOP3::RetrieveRun(int first, int last, TRkMessage& message,
                          const TRkPOP3MessageEvent& onMessage, bool headerOnly) {
    const int window = HasCapability("PIPELINING") ? PipelineWindow : 1;
    const auto command = [headerOnly](std::int64_t number) {
        return headerOnly ? "TOP " + IntToText(number) + " 0" : "RETR " + IntToText(number);
    };
    // 64 bits, so that a run ending at INT_MAX cannot overflow.
    std::int64_t next = first;  // the first number not sent yet
    // A failed write is reported where the one-by-one loop would meet it: at its command.
    std::exception_ptr writeFailure;
    for (std::int64_t number = first; number <= last; ++number) {
        try {
            // Refill in batches so that one write carries several commands.
            if (!writeFailure && next <= last && next - number <= window / 2) {
                std::vector<std::string> batch;
                while (next <= last && next - number < window) batch.push_back(command(next++));
                try {
                    WriteCommands(batch);
                } catch (...) {
                    writeFailure = std::current_exception();
                    next -= static_cast<std::int64_t>(batch.size());
                }
            }
            if (writeFailure && number == next) std::rethrow_exception(writeFailure);
            const bool accepted = ReadResponse("") == OkCode;
            if (accepted) ReadRetrievedMessage(message, headerOnly);
            if (onMessage) onMessage(static_cast<int>(number), accepted);
        } catch (...) {
            // Replies to commands sent ahead would answer whatever the caller sends next.
            if (next > number + 1) AbandonSession();
            throw;
        }
    }
}

void TRkPOP3::AbandonSession() noexcept {
    try {
        DropConnection();
    } catch (...) {
        // Closing the socket is all that is left to do; the caller's failure is the news.
    }
}

void TRkPOP3::RequireCapability(const std::string& name) const {
    if (hasCapabilities_ && !HasCapability(name))
        ERkPOP3CommandNotOffered::RaiseError(FormatText(RSPOP3CommandNotOffered, {name}));
}

void TRkPOP3::ReadListing(const std::string& command,
                          const std::function<void(const std::string& line)>& takeLine) {
    int entries = 0;
    std::exception_ptr invalid;
    for (;;) {
        bool cut = false;
        std::string line = ReadMessageLine(MaxListingLineLength, cut);
        if (line == "." && !cut) break;
        if (++entries > MaxListingEntries) {
            ERkPOP3ProtocolError::RaiseError(
                FormatText(RSPOP3ListingTooLong, {command, MaxListingEntries}));
        }
        // A bad line fails the command once the reply is read, so the session stays in step.
        if (invalid) continue;
        try {
            if (cut) RaiseInvalidReply(command, line);
            takeLine(line);
        } catch (const ERkPOP3ProtocolError&) {
            invalid = std::current_exception();
        }
    }
    if (invalid) std::rethrow_exception(invalid);
}

std::vector<TRkPOP3MessageUID> TRkPOP3::ListUIDs() {
    RequireCapability("UIDL");
    SendCommand("UIDL", OkCode);
    std::vector<TRkPOP3MessageUID> uids;
    ReadListing("UIDL", [&uids](const std::string& line) {
        TRkPOP3MessageUID entry;
        if (!ParseUIDLine(line, entry)) RaiseInvalidReply("UIDL", line);
        uids.push_back(std::move(entry));
    });
    return uids;
}

bool TRkPOP3::ListUID(int number, std::string& uid) {
    RequireCapability("UIDL");
    const std::string command = "UIDL " + IntToText(number);
    if (SendCommand(command, "") != OkCode) return false;
    TRkPOP3MessageUID entry;
    const std::string line = FirstTextLine(LastReply());
    if (!ParseUIDLine(line, entry) || entry.Number != number) RaiseInvalidReply(command, line);
    uid = std::move(entry.UID);
    return true;
}

std::vector<TRkPOP3MessageSize> TRkPOP3::ListMessages() {
    SendCommand("LIST", OkCode);
    std::vector<TRkPOP3MessageSize> sizes;
    ReadListing("LIST", [&sizes](const std::string& line) {
        TRkPOP3MessageSize entry;
        if (!ParseSizeLine(line, entry)) RaiseInvalidReply("LIST", line);
        sizes.push_back(entry);
    });
    return sizes;
}

bool TRkPOP3::ListMessage(int number, std::int64_t& size) {
    const std::string command = "LIST " + IntToText(number);
    if (SendCommand(command, "") != OkCode) return false;
    TRkPOP3MessageSize entry;
    const std::string line = FirstTextLine(LastReply());
    if (!ParseSizeLine(line, entry) || entry.Number != number) RaiseInvalidReply(command, line);
    size = entry.Size;
    return true;
}

void TRkPOP3::Noop() { SendCommand("NOOP", OkCode); }

void TRkPOP3::Reset() { SendCommand("RSET", OkCode); }

bool TRkPOP3::DeleteMessage(int number) {
    return SendCommand("DELE " + IntToText(number), "") == OkCode;
}

bool TRkPOP3::ReadCapabilities() {
    ServerCapabilities().Clear();
    EnsureConnected();
    // The reply and the list it announces end within one read time-out together.
    const TRkReadDeadline deadline(*IOHandler());
    const bool accepted = SendCommand("CAPA", "") == OkCode;
    if (accepted) CaptureCapabilities();
    hasCapabilities_ = !ServerCapabilities().Empty();
    return accepted;
}

void TRkPOP3::CaptureCapabilities() {
    TRkIOHandler& handler = *IOHandler();
    const int saved = handler.CaptureLineLimit();
    const TRkScopeExit restore([&handler, saved] { handler.SetCaptureLineLimit(saved); });
    // The handler stores one line more than its limit before it raises.
    const int limit = MaxCapabilityLines - 1;
    handler.SetCaptureLineLimit(saved > 0 ? std::min(saved, limit) : limit);
    try {
        handler.CaptureLines(ServerCapabilities());
    } catch (const ERkMaxCaptureLineExceeded&) {
        ServerCapabilities().Clear();
        DropConnection();
        RaiseInPlaceOf(ERkPOP3ProtocolError(RSPOP3TooManyCapabilities));
    }
}

bool TRkPOP3::HasCapability(const std::string& name) const {
    for (const std::string& line : ServerCapabilities())
        if (SameTextNoCase(line.substr(0, line.find(' ')), name)) return true;
    return false;
}

int TRkPOP3::LoginDelay() const {
    for (const std::string& line : ServerCapabilities()) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos || !SameTextNoCase(line.substr(0, blank), "LOGIN-DELAY"))
            continue;
        // "LOGIN-DELAY 900", or before login "LOGIN-DELAY 900 USER" (the delay may depend on
        // the user).
        const std::string_view rest = std::string_view(line).substr(blank + 1);
        std::int64_t seconds = 0;
        if (TryDecimalDigits(rest.substr(0, rest.find(' ')), INT64_MAX, seconds))
            return static_cast<int>(std::min<std::int64_t>(seconds, MaxLoginDelay));
    }
    return 0;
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
