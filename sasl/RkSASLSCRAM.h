#pragma once
// SASL SCRAM-SHA-1 (RFC 5802) and SCRAM-SHA-256 (RFC 7677), without channel binding: the
// client proves it knows the password without sending it, and the server must prove the same
// in its last message. A server that does not, or that answers with a wrong signature, is
// refused even when it accepts the login: it may be anyone who learned the user name.
#include <string>

#include "sasl/RkSASLCrypto.h"
#include "sasl/RkSASLUserPass.h"

namespace rook {

// The server's last message did not carry the signature only a holder of the password can
// make, or the server accepted the login without sending one.
RK_DECLARE_EXCEPTION(ERkSASLServerNotVerified, ERkSASLException);
// The server's SCRAM message does not have the form of RFC 5802.
RK_DECLARE_EXCEPTION(ERkSASLMalformedChallenge, ERkSASLException);

inline constexpr const char* RSSASLServerNotVerified =
    "The server did not prove that it knows the password (%s); the login is abandoned.";
inline constexpr const char* RSSASLMalformedChallenge = "The server's %s message is malformed: %s";

class TRkSASLSCRAM : public TRkSASLUserPass {
public:
    // More PBKDF2 rounds than this are refused: a server asking for them only makes the client
    // spin (a million rounds of SHA-256 take about a second). RFC 7677 asks for at least 4096.
    static constexpr int MaxIterations = 1000000;
    // Random bytes behind the client's nonce (RFC 5802 wants it unpredictable).
    static constexpr int NonceBytes = 24;

    TRkSASLSCRAM(TComponent* owner, TRkSASLDigest digest, std::string name);
    std::string ClassName() const override { return "TRkSASLSCRAM"; }

    // The identity to act as, when it is not the user's own; empty for the user's own.
    const std::string& AuthorizationIdentity() const { return authorizationIdentity_; }
    void SetAuthorizationIdentity(std::string value) { authorizationIdentity_ = std::move(value); }
    // A fixed client nonce for the next exchange only, in place of a random one: for checking
    // the mechanism against published exchanges.
    void SetClientNonce(std::string value) { fixedNonce_ = std::move(value); }

    std::string MechanismName() override { return name_; }
    // client-first-message: "n,[a=authzid]," then "n=user,r=nonce".
    std::string StartAuthentication(const std::string& challenge) override;
    // To the server-first-message, client-final-message with the proof; to the
    // server-final-message, the empty response after its signature was checked. A wrong
    // signature raises ERkSASLServerNotVerified, a malformed message ERkSASLMalformedChallenge;
    // "e=" from the server gets the empty response, so the server ends with its refusal.
    std::string ContinueAuthentication(const std::string& challenge) override;
    // Raises ERkSASLServerNotVerified unless the server's signature was checked.
    void ConfirmSuccess() override;
    void FinishAuthentication() override;

private:
    enum class TStep { Idle, SentFirst, SentFinal, Verified };

    std::string GS2Header() const;
    std::string ClientFinal(const std::string& serverFirst);
    void VerifyServerFinal(const std::string& serverFinal);

    TRkSASLDigest digest_;
    std::string name_;
    std::string authorizationIdentity_;
    std::string fixedNonce_;
    TStep step_ = TStep::Idle;
    std::string clientNonce_;
    std::string clientFirstBare_;
    std::string expectedServerSignature_;
};

class TRkSASLSCRAMSHA1 : public TRkSASLSCRAM {
public:
    explicit TRkSASLSCRAMSHA1(TComponent* owner = nullptr)
        : TRkSASLSCRAM(owner, TRkSASLDigest::SHA1, "SCRAM-SHA-1") {}
    std::string ClassName() const override { return "TRkSASLSCRAMSHA1"; }
};

class TRkSASLSCRAMSHA256 : public TRkSASLSCRAM {
public:
    explicit TRkSASLSCRAMSHA256(TComponent* owner = nullptr)
        : TRkSASLSCRAM(owner, TRkSASLDigest::SHA256, "SCRAM-SHA-256") {}
    std::string ClassName() const override { return "TRkSASLSCRAMSHA256"; }
};

}  // namespace rook
