#pragma once
// SASL LOGIN (the unregistered mechanism many servers offer): the user name as the answer to
// the first challenge, the password to the second, whatever their prompts say.
#include <string>

#include "sasl/RkSASLUserPass.h"

namespace rook {

class TRkSASLLogin : public TRkSASLUserPass {
public:
    explicit TRkSASLLogin(TComponent* owner = nullptr) : TRkSASLUserPass(owner) {}
    std::string ClassName() const override { return "TRkSASLLogin"; }

    std::string MechanismName() override { return "LOGIN"; }
    std::string StartAuthentication(const std::string& challenge) override;
    // The password for the second challenge; a third one gets an empty answer, which ends the
    // exchange with the server's verdict.
    std::string ContinueAuthentication(const std::string& challenge) override;
    void FinishAuthentication() override { step_ = 0; }

private:
    int step_ = 0;
};

}  // namespace rook
