#pragma once
// SASL PLAIN (RFC 4616): one response, "authzid NUL authcid NUL password". The password goes
// as it is, so a client offers it only inside TLS.
#include <string>

#include "sasl/RkSASLUserPass.h"

namespace rook {

class TRkSASLPlain : public TRkSASLUserPass {
public:
    explicit TRkSASLPlain(TComponent* owner = nullptr) : TRkSASLUserPass(owner) {}
    std::string ClassName() const override { return "TRkSASLPlain"; }

    // The identity to act as, when it is not the user's own; empty for the user's own.
    const std::string& AuthorizationIdentity() const { return authorizationIdentity_; }
    void SetAuthorizationIdentity(std::string value) { authorizationIdentity_ = std::move(value); }

    std::string MechanismName() override { return "PLAIN"; }
    // Raises ERkSASLException when a name or the password holds a NUL, which would end its
    // field early.
    std::string StartAuthentication(const std::string& challenge) override;

private:
    std::string authorizationIdentity_;
};

}  // namespace rook
