#pragma once
// SASL CRAM-MD5 (RFC 2195): the answer to the server's challenge is the user name, a blank and
// HMAC-MD5 of the challenge keyed with the password, in lower-case hexadecimal. The password
// itself never goes on the wire.
#include <string>

#include "sasl/RkSASLUserPass.h"

namespace rook {

class TRkSASLCRAMMD5 : public TRkSASLUserPass {
public:
    explicit TRkSASLCRAMMD5(TComponent* owner = nullptr) : TRkSASLUserPass(owner) {}
    std::string ClassName() const override { return "TRkSASLCRAMMD5"; }

    std::string MechanismName() override { return "CRAM-MD5"; }
    std::string StartAuthentication(const std::string& challenge) override;
};

}  // namespace rook
