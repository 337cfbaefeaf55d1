#pragma once
// The base of the mechanisms that log in with a user name and a secret (a password, or an
// OAuth 2.0 access token). The secret is kept only as long as the mechanism is, and never
// reaches a status text or an exception message.
#include <string>

#include "pop3/RkSASL.h"

namespace rook {

class TRkSASLUserPass : public TRkSASL {
public:
    explicit TRkSASLUserPass(TComponent* owner = nullptr) : TRkSASL(owner) {}
    std::string ClassName() const override { return "TRkSASLUserPass"; }

    const std::string& Username() const { return username_; }
    void SetUsername(std::string value) { username_ = std::move(value); }
    const std::string& Password() const { return password_; }
    void SetPassword(std::string value) { password_ = std::move(value); }

private:
    std::string username_;
    std::string password_;
};

}  // namespace rook
