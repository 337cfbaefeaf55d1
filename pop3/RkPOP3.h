#pragma once
// The POP3 client: greeting and APOP timestamp, capabilities, optional STLS, login, message
// count, retrieval of one message or a run of them (pipelined where the server allows), the
// other maildrop commands (TOP, UIDL, LIST, NOOP, RSET, DELE) and sign-off.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/RkMessageClient.h"
#include "pop3/RkReplyPOP3.h"
#include "pop3/RkSASLCollection.h"

namespace rook {

class TRkMessage;

enum TRkPOP3AuthenticationType { atUserPass, atAPOP, atSASL };

RK_DECLARE_EXCEPTION(ERkPOP3Exception, ERkException);
RK_DECLARE_EXCEPTION(ERkDoesNotSupportAPOP, ERkPOP3Exception);
// The server's reply does not have the form POP3 gives it.
RK_DECLARE_EXCEPTION(ERkPOP3ProtocolError, ERkPOP3Exception);
RK_DECLARE_EXCEPTION(ERkPOP3NotAGreeting, ERkPOP3ProtocolError);

inline constexpr const char* RSPOP3ServerDoNotSupportAPOP =
    "Server do not support APOP (no timestamp)";
inline constexpr const char* RSPOP3MalformedStat =
    "The server's STAT reply is not a message count and a size in decimal digits: ";
inline constexpr const char* RSPOP3TooManyCapabilities =
    "The server's capability list is longer than the client accepts.";
inline constexpr const char* RSPOP3NegativeTopLines =
    "The number of body lines asked of TOP cannot be negative.";
inline constexpr const char* RSPOP3NotAGreeting =
    "The server's greeting is not a POP3 reply; is this a POP3 server?";
// Every SASL mechanism tried was refused. The message names them and gives the server's last
// words; the extended response code of the last refusal says why (an [IN-USE] after a
// successful exchange is no wrong password).
class ERkSASLLoginRefused : public ERkSASLException {
public:
    ERkSASLLoginRefused(const std::string& message, std::string enhancedCode)
        : ERkSASLException(message), enhancedCode_(std::move(enhancedCode)) {}
    const std::string& EnhancedCode() const { return enhancedCode_; }
    TRkPOP3ResponseCode ResponseCode() const { return ResponseCodeOf(enhancedCode_); }

private:
    std::string enhancedCode_;
};

// An optional command whose capability the server's CAPA reply does not list; nothing was sent.
RK_DECLARE_EXCEPTION(ERkPOP3CommandNotOffered, ERkPOP3Exception);

inline constexpr const char* RSPOP3CommandNotOffered = "The server does not offer %s.";
inline constexpr const char* RSPOP3InvalidReply = "Invalid reply to %s: %s";
inline constexpr const char* RSPOP3ListingTooLong = "Reply to %s has more than %d entries.";
inline constexpr const char* RSPOP3LoginReplyInvalid =
    "The server's reply to %s is neither \"+OK\" nor \"-ERR\"; is this a POP3 server?";

// One line of a LIST reply: a message number and the message's size in octets.
struct TRkPOP3MessageSize {
    int Number = 0;
    std::int64_t Size = 0;
    bool operator==(const TRkPOP3MessageSize&) const = default;
};

// One line of a UIDL reply: a message number and the server's unique id of the message,
// 1 to TRkPOP3::MaxUIDLength printable ASCII characters without blanks.
struct TRkPOP3MessageUID {
    int Number = 0;
    std::string UID;
    bool operator==(const TRkPOP3MessageUID&) const = default;
};

// Told of each message of a run (RetrieveMessages, RetrieveHeaders) in order: its number and
// whether the server accepted it. A refused number leaves the message as it was.
using TRkPOP3MessageEvent = std::function<void(int number, bool accepted)>;

class TRkPOP3 : public TRkMessageClient {
public:
    static constexpr int POP3Port = 110;
    static constexpr int POP3SPort = 995;
    // Longest capability list taken from a server; real ones have a few dozen lines.
    static constexpr int MaxCapabilityLines = 1000;
    // Entries of one LIST or UIDL reply; a maildrop that large is refused, not read.
    static constexpr int MaxListingEntries = 1000000;
    // Longest unique id taken from a UIDL reply (RFC 1939 allows 70; some servers use more).
    static constexpr int MaxUIDLength = 255;
    // The rule for a unique id, taken from a server or kept from an earlier session: 1 to
    // MaxUIDLength printable ASCII characters without blanks.
    static bool IsValidUID(std::string_view uid);
    // Longest wait for the reply to the QUIT that follows a failed login, in milliseconds: a
    // server that refused the login may have closed or gone silent, and the refusal is the
    // news, not the goodbye. The read time-out still holds when it is shorter.
    static constexpr int SignOffTimeout = 2000;
    // Longest login delay taken from a LOGIN-DELAY capability, in seconds (a week).
    static constexpr int MaxLoginDelay = 7 * 24 * 3600;
    // Longest line of a LIST or UIDL reply taken whole; a longer one is malformed.
    static constexpr std::size_t MaxListingLineLength = 1024;
    // Most commands of a run in flight before their replies are read: enough that the server
    // always has the next ones queued, also for replies as short as a header block. A
    // command is at most 18 bytes ("TOP ", ten digits, " 0", CR LF), so one refill of half
    // the window is about 2.3 KB and all in flight at most about 4.6 KB: far below any
    // socket buffer, so the client never blocks writing while the server blocks writing
    // replies nobody reads.
    static constexpr int PipelineWindow = 256;

    explicit TRkPOP3(TComponent* owner = nullptr);
    ~TRkPOP3() override;
    std::string ClassName() const override { return "TRkPOP3"; }

    TRkPOP3AuthenticationType AuthType() const { return authType_; }
    void SetAuthType(TRkPOP3AuthenticationType value) { authType_ = value; }
    bool AutoLogin() const { return autoLogin_; }
    void SetAutoLogin(bool value) { autoLogin_ = value; }

    // From the first "<" of the last greeting to the first ">" after it; empty when none.
    const std::string& APOPTimestamp() const { return apopTimestamp_; }
    bool HasAPOPTimestamp() const { return !apopTimestamp_.empty(); }
    bool HasCapabilities() const { return hasCapabilities_; }

    // Connects, checks the greeting ("-ERR" raises ERkReplyPOP3Error and leaves the connection
    // open; a greeting that is no POP3 reply at all raises ERkPOP3NotAGreeting at once and
    // closes the connection without a word), keeps the APOP timestamp, asks for the
    // capabilities and, with AutoLogin, logs in.
    void OpenConnection() override;
    // Starts TLS first when UseTLS asks for it, turns on UTF8 (RFC 6856) where the server
    // announces it, then logs in by AuthType, and reads the capabilities again when the server
    // answered CAPA before (RFC 2449 section 5: they may change once the user is known; a
    // refused CAPA then keeps the earlier list). Any failure closes the connection before the
    // exception reaches the caller, and that exception is the login's, never the clean-up's:
    // after a complete refusal a QUIT is sent and its reply awaited at most SignOffTimeout;
    // after a time-out, a lost connection or a reply out of step nothing more is sent. A reply
    // to USER, PASS, APOP or a SASL step that is no POP3 status ("+OK", "-ERR", and "+" within
    // SASL) raises ERkPOP3ProtocolError.
    virtual void Authenticate();
    // The TLS step of Authenticate on its own, for a caller that wants the capabilities the
    // server gives under TLS before it chooses how to log in; Authenticate then skips it. Fails
    // and closes as Authenticate does.
    void NegotiateTLS();
    // STAT: the number of messages. A reply whose count and size are not both decimal digits
    // (anything may follow the size) raises ERkPOP3ProtocolError with the reply's text; a
    // reply with no text at all counts 0. The connection stays open.
    int MessageCount();
    // RETR: reads the message into message. False when the server refuses the number; the
    // message then keeps what it held.
    bool RetrieveMessage(int number, TRkMessage& message);
    // CAPA: fills ServerCapabilities; false when the server refuses the command. A list
    // longer than MaxCapabilityLines closes the connection (without QUIT: the rest of the list
    // is still on it) and raises ERkPOP3ProtocolError.
    // RETR of first to last in order, reading each into message and calling onMessage after
    // it. When the server lists PIPELINING, up to PipelineWindow commands are in flight;
    // otherwise each command waits for the previous reply. Either way the outcome is that of
    // calling RetrieveMessage for each number in turn: the same events in the same order, a
    // refused number keeps the previous message, and a failure raises at the same message
    // with the same exception. When a failure (or an exception from onMessage) leaves replies
    // of commands sent ahead unread, the connection is closed without QUIT, since those
    // replies would otherwise answer later commands.
    void RetrieveMessages(int first, int last, TRkMessage& message,
                          const TRkPOP3MessageEvent& onMessage);
    // As RetrieveMessages, with TOP n 0: headers only (see RetrieveHeader).
    void RetrieveHeaders(int first, int last, TRkMessage& message,
                         const TRkPOP3MessageEvent& onMessage);
    // TOP number 0: the header block only, into message (its body stays empty). Replies are
    // handled as by RetrieveMessage: false when the number is refused, and the message then
    // keeps what it held. Raises ERkPOP3CommandNotOffered, sending nothing, when the
    // capabilities are known and do not list TOP (a server that refused CAPA is asked anyway).
    bool RetrieveHeader(int number, TRkMessage& message);
    // TOP number lines: the header block and the first lines of the body, into message, read
    // as RetrieveMessage reads a whole message. Refusals and the capability check as for
    // RetrieveHeader; a negative count raises ERkPOP3Exception, sending nothing.
    bool RetrieveTop(int number, int lines, TRkMessage& message);
    // UIDL: the unique id of every message not marked as deleted, in the server's order.
    // A refusal raises ERkReplyPOP3Error; a malformed line, ERkPOP3ProtocolError; more than
    // MaxListingEntries lines, ERkPOP3ProtocolError after the rest of the reply was read.
    // Capability check as for RetrieveHeader, with UIDL.
    std::vector<TRkPOP3MessageUID> ListUIDs();
    // UIDL number: false when the server refuses the number (uid unchanged).
    bool ListUID(int number, std::string& uid);
    // LIST: the size of every message not marked as deleted. Failures as for ListUIDs.
    std::vector<TRkPOP3MessageSize> ListMessages();
    // LIST number: false when the server refuses the number (size unchanged).
    bool ListMessage(int number, std::int64_t& size);
    // NOOP, expecting "+OK".
    void Noop();
    // RSET, expecting "+OK": the marks of DeleteMessage are taken back.
    void Reset();
    // DELE number: marks the message for deletion at QUIT; false when refused.
    bool DeleteMessage(int number);

    // CAPA: fills ServerCapabilities; false when the server refuses the command.
    bool ReadCapabilities();
    // Whether a line of ServerCapabilities names the capability (its first word, any case).
    bool HasCapability(const std::string& name) const;
    // The seconds a LOGIN-DELAY capability (RFC 2449 section 6.8) asks between logins, at most
    // MaxLoginDelay; 0 when the server announces none or a value that is no number.
    int LoginDelay() const;
    // A capability line "STLS", any letter case.
    bool OffersTLS() override;
    // QUIT, expecting "+OK".
    void NotifyPeerOfClose() override;
    // Reads a reply and, during the login, checks that it is one the exchange allows.
    void ReadReplyLines() override;
    std::unique_ptr<TRkReply> NewReply() const override;
    // Notes each command as it goes out, so that its refusal can name it.
    void AdjustCommand(std::string& text) override;
    // The reply's ERkReplyPOP3Error, naming the command it answered.
    void RaiseLastReply() override;

    // Mechanisms for the SASL login, tried from the last entry to the first. The client owns
    // the list, not the mechanisms; an entry goes when its mechanism is destroyed.
    TRkSASLEntries& SASLMechanisms() { return *saslMechanisms_; }
    // Copies the entries of mechanisms; the given list stays the caller's.
    void SetSASLMechanisms(const TRkSASLEntries& mechanisms);

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void StartTLS();
    // The three ways to log in, one per AuthType.
    void LoginWithUserPass();
    void LoginWithAPOP();
    void LoginWithSASL();
    void ReadGreeting();
    void EnableUTF8();
    void ReReadCapabilities();
    // The clean-up of a failed login; never raises.
    void SignOffAfterFailedLogin(const std::exception_ptr& failure) noexcept;
    // Raises ERkPOP3ProtocolError when a login reply is no status of the exchange.
    void CheckLoginReply();
    void KeepAPOPTimestamp();
    void CaptureCapabilities();
    // Raises ERkPOP3CommandNotOffered when the known capabilities lack name.
    void RequireCapability(const std::string& name) const;
    // After an accepted RETR or TOP: the message as the reply carries it.
    void ReadRetrievedMessage(TRkMessage& message, bool headerOnly);
    // DropConnection for a session out of step, keeping the failure that put it there.
    void AbandonSession() noexcept;
    void RetrieveRun(int first, int last, TRkMessage& message, const TRkPOP3MessageEvent& onMessage,
                     bool headerOnly);
    // The lines of a multi-line listing reply up to ".", each given to takeLine, at most
    // MaxListingEntries of them.
    void ReadListing(const std::string& command,
                     const std::function<void(const std::string& line)>& takeLine);

    TRkPOP3AuthenticationType authType_ = atUserPass;
    bool autoLogin_ = true;
    bool hasCapabilities_ = false;
    std::string apopTimestamp_;
    // The last command sent, in the form ERkReplyPOP3Error::Command keeps.
    std::string lastCommand_;
    // While a login command is answered: its name, for the check of its reply; empty else.
    std::string loginStep_;
    bool saslStep_ = false;
    // STLS has run on this connection (NegotiateTLS), so Authenticate does not ask again.
    bool tlsNegotiated_ = false;
    std::unique_ptr<TRkSASLEntries> saslMechanisms_;
};

}  // namespace rook
