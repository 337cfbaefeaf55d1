/*
 * Runs the client side of a SCRAM login as a small state machine that also makes the server prove
 * itself. The start sends the user name and a nonce; the first challenge is answered with a proof
 * computed from the password, and the signature the server owes is stored; the second challenge is
 * compared with it. ConfirmSuccess raises unless that comparison succeeded, so it has to run
 * before FinishAuthentication resets the step.
 */
#include "sasl/RkSASLSCRAM.h"

#include <cstdint>
#include <vector>

#include "common/SysUtils.h"
#include "message/RkCoderMIME.h"

namespace rook {

namespace {

// Enough of a bad server message to recognise it; it holds nothing secret.
constexpr std::size_t QuotedLength = 80;

[[noreturn]] void RaiseMalformed(const char* which, const std::string& message) {
    ERkSASLMalformedChallenge::RaiseError(FormatText(
        RSSASLMalformedChallenge, {std::string(which), message.substr(0, QuotedLength)}));
}

std::string Base64Of(std::string_view bytes) { return TRkEncoderMIME().EncodeText(bytes); }

// The length must be a nonzero multiple of four and "=" may stand only in the last two places:
// "QUI=" passes, "QUI" does not.
bool IsBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        const bool fill = c == '=' && i + 2 >= text.size();
        if (!alphabet && !fill) return false;
    }
    return true;
}

// One "x=value" attribute of a SCRAM message.
struct TAttribute {
    char Name = 0;
    std::string Value;
};

std::vector<TAttribute> AttributesOf(const char* which, const std::string& message) {
    std::vector<TAttribute> attributes;
    std::size_t pos = 0;
    // The bound is inclusive so that an empty message or a trailing comma yields an empty part and
    // raises. A returned list therefore has at least one attribute, which VerifyServerFinal relies
    // on. Only the second character is tested for "=", so values may contain more of them, as
    // Base64 fill does.
    while (pos <= message.size()) {
        const std::size_t end = std::min(message.find(',', pos), message.size());
        const std::string part = message.substr(pos, end - pos);
        if (part.size() < 2 || part[1] != '=') RaiseMalformed(which, message);
        attributes.push_back({part[0], part.substr(2)});
        pos = end + 1;
    }
    return attributes;
}

std::string XorOf(const std::string& a, const std::string& b) {
    std::string out = a;
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

}  // namespace

TRkSASLSCRAM::TRkSASLSCRAM(TComponent* owner, TRkSASLDigest digest, std::string name)
    : TRkSASLUserPass(owner), digest_(digest), name_(std::move(name)) {}

std::string TRkSASLSCRAM::StartAuthentication(const std::string&) {
    clientNonce_ = fixedNonce_.empty() ? Base64Of(SASLRandomBytes(NonceBytes)) : fixedNonce_;
    // A fixed nonce serves one exchange only; the next start draws a random one.
    fixedNonce_.clear();
    clientFirstBare_ = "n=" + SASLEscapedName(SASLPrep(Username())) + ",r=" + clientNonce_;
    step_ = TStep::SentFirst;
    return GS2Header() + clientFirstBare_;
}

std::string TRkSASLSCRAM::GS2Header() const {
    return authorizationIdentity_.empty()
               ? "n,,"
               : "n,a=" + SASLEscapedName(SASLPrep(authorizationIdentity_)) + ",";
}

std::string TRkSASLSCRAM::ContinueAuthentication(const std::string& challenge) {
    switch (step_) {
        case TStep::SentFirst:
            // The step moves on before the work, so a second server-first message is not accepted
            // as one even if ClientFinal raises.
            step_ = TStep::SentFinal;
            return ClientFinal(challenge);
        case TStep::SentFinal:
            VerifyServerFinal(challenge);
            return {};
        case TStep::Idle:
        case TStep::Verified:
            break;
    }
    // Nothing is left to say; the server ends the exchange.
    return {};
}

std::string TRkSASLSCRAM::ClientFinal(const std::string& serverFirst) {
    const char* which = "server-first";
    std::vector<TAttribute> attributes = AttributesOf(which, serverFirst);
    // A mandatory extension the client does not know (RFC 5802 section 5.1, "m").
    if (attributes.size() < 3 || attributes[0].Name != 'r' || attributes[1].Name != 's' ||
        attributes[2].Name != 'i')
        RaiseMalformed(which, serverFirst);
    const std::string& nonce = attributes[0].Value;
    // The server must extend the client's nonce, not just echo it: for "abc", "abcX" passes while
    // "abc" and "abX9" raise. This ties the reply to this exchange.
    if (nonce.size() <= clientNonce_.size() || nonce.compare(0, clientNonce_.size(), clientNonce_))
        RaiseMalformed(which, serverFirst);
    if (!IsBase64(attributes[1].Value)) RaiseMalformed(which, serverFirst);
    const std::string salt = TRkDecoderMIME().DecodeToText(attributes[1].Value);
    std::int64_t iterations = 0;
    // The upper limit bounds the work a server can demand from PBKDF2, and zero rounds are
    // refused.
    if (!TryDecimalDigits(attributes[2].Value, MaxIterations, iterations) || iterations < 1)
        RaiseMalformed(which, serverFirst);

    const std::string saltedPassword =
        SASLPBKDF2(digest_, SASLPrep(Password()), salt, static_cast<int>(iterations));
    const std::string clientKey = SASLHMAC(digest_, saltedPassword, "Client Key");
    const std::string storedKey = SASLDigestOf(digest_, clientKey);
    // Repeats the header of the first message in Base64, "biws" for "n,,". It is built anew here,
    // so the authorization identity must not change between the two messages.
    const std::string withoutProof = "c=" + Base64Of(GS2Header()) + ",r=" + nonce;
    // Both sides sign this text, so the server's message goes in exactly as received, extra
    // attributes included; rebuilding it from the parsed parts could alter it.
    const std::string authMessage = clientFirstBare_ + "," + serverFirst + "," + withoutProof;
    const std::string clientSignature = SASLHMAC(digest_, storedKey, authMessage);
    const std::string serverKey = SASLHMAC(digest_, saltedPassword, "Server Key");
    expectedServerSignature_ = SASLHMAC(digest_, serverKey, authMessage);
    // Both operands are digests of the same length, so every byte is combined. The server undoes
    // the XOR with its own signature to get the client key.
    return withoutProof + ",p=" + Base64Of(XorOf(clientKey, clientSignature));
}

void TRkSASLSCRAM::VerifyServerFinal(const std::string& serverFinal) {
    // The server refuses ("e=..."); its -ERR follows the empty response.
    if (serverFinal.rfind("e=", 0) == 0) return;
    const std::vector<TAttribute> attributes = AttributesOf("server-final", serverFinal);
    if (attributes[0].Name != 'v' || !IsBase64(attributes[0].Value))
        RaiseMalformed("server-final", serverFinal);
    const std::string signature = TRkDecoderMIME().DecodeToText(attributes[0].Value);
    if (!SASLSameBytes(signature, expectedServerSignature_)) {
        ERkSASLServerNotVerified::RaiseError(
            FormatText(RSSASLServerNotVerified, {std::string("wrong server signature")}));
    }
    // The only place that sets Verified, reached only with a matching signature.
    step_ = TStep::Verified;
}

void TRkSASLSCRAM::ConfirmSuccess() {
    if (step_ == TStep::Verified) return;
    ERkSASLServerNotVerified::RaiseError(FormatText(
        RSSASLServerNotVerified, {std::string("it accepted the login without its signature")}));
}

void TRkSASLSCRAM::FinishAuthentication() {
    // The nonce, signed text and expected signature belong to one exchange, so none of them is
    // left for the next.
    step_ = TStep::Idle;
    clientNonce_.clear();
    clientFirstBare_.clear();
    expectedServerSignature_.clear();
}

}  // namespace rook
