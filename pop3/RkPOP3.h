#pragma once
// The POP3 client: greeting and APOP timestamp, capabilities, optional STLS, login, message
// count, retrieval of one message and sign-off.
#include <memory>
#include <string>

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

inline constexpr const char* RSPOP3ServerDoNotSupportAPOP =
    "Server do not support APOP (no timestamp)";
inline constexpr const char* RSPOP3MalformedStat =
    "The server's STAT reply is not a message count and a size in decimal digits: ";
inline constexpr const char* RSPOP3TooManyCapabilities =
    "The server's capability list is longer than the client accepts.";

class TRkPOP3 : public TRkMessageClient {
public:
    static constexpr int POP3Port = 110;
    static constexpr int POP3SPort = 995;
    // Longest capability list taken from a server; real ones have a few dozen lines.
    static constexpr int MaxCapabilityLines = 1000;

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
    // open), keeps the APOP timestamp, asks for the capabilities and, with AutoLogin, logs in.
    void OpenConnection() override;
    // Starts TLS first when UseTLS asks for it, then logs in by AuthType. Any failure closes
    // the connection (QUIT while connected) before the exception reaches the caller.
    virtual void Authenticate();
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
    bool ReadCapabilities();
    // A capability line "STLS", any letter case.
    bool OffersTLS() override;
    // QUIT, expecting "+OK".
    void NotifyPeerOfClose() override;
    std::unique_ptr<TRkReply> NewReply() const override;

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
    void KeepAPOPTimestamp();
    void CaptureCapabilities();

    TRkPOP3AuthenticationType authType_ = atUserPass;
    bool autoLogin_ = true;
    bool hasCapabilities_ = false;
    std::string apopTimestamp_;
    std::unique_ptr<TRkSASLEntries> saslMechanisms_;
};

}  // namespace rook
