/*
 * Builds the first response of two bearer-token mechanisms, which differ in its layout and in
 * their answer to a refusal. Each start checks the fields and clears the old error status before
 * joining the parts; a later challenge replaces that status.
 */
#include "sasl/RkSASLOAuth.h"

#include "common/SysUtils.h"
#include "sasl/RkSASLCrypto.h"

namespace rook {

namespace {

constexpr char Separator = '\x01';

bool HasControl(const std::string& text) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

std::string TRkSASLOAuthBearerBase::ContinueAuthentication(const std::string& challenge) {
    errorStatus_ = challenge;
    return FailureResponse();
}

void TRkSASLOAuthBearerBase::CheckFields() const {
    if (HasControl(Username()) || HasControl(AccessToken())) {
        ERkSASLException::RaiseError("A user name or access token contains control characters.");
    }
    if (AccessToken().empty()) ERkSASLException::RaiseError("No access token to log in with.");
}

std::string TRkSASLOAuthBearer::StartAuthentication(const std::string&) {
    CheckFields();
    ClearErrorStatus();
    std::string response = "n,a=" + SASLEscapedName(Username()) + "," + Separator;
    // A host with control characters is left out, not raised on, unlike the name and token.
    if (!host_.empty() && !HasControl(host_)) response += "host=" + host_ + Separator;
    if (port_ > 0) response += "port=" + IntToText(port_) + Separator;
    return response + "auth=Bearer " + AccessToken() + Separator + Separator;
}

std::string TRkSASLXOAuth2::StartAuthentication(const std::string&) {
    CheckFields();
    ClearErrorStatus();
    return "user=" + Username() + Separator + "auth=Bearer " + AccessToken() + Separator +
           Separator;
}

}  // namespace rook
