#pragma once
// Logins with an OAuth 2.0 bearer token: OAUTHBEARER (RFC 7628) and XOAUTH2, the older form
// one large provider defined. The token is the mechanism's Password. Both answer a failure
// challenge (the server's JSON error status) the way the mechanism asks, so that the server
// ends the exchange with its refusal; the status is kept for the caller to read.
#include <string>

#include "sasl/RkSASLUserPass.h"

namespace rook {

class TRkSASLOAuthBearerBase : public TRkSASLUserPass {
public:
    explicit TRkSASLOAuthBearerBase(TComponent* owner = nullptr) : TRkSASLUserPass(owner) {}
    std::string ClassName() const override { return "TRkSASLOAuthBearerBase"; }

    const std::string& AccessToken() const { return Password(); }
    void SetAccessToken(std::string value) { SetPassword(std::move(value)); }
    // The server's error status (JSON, RFC 7628 section 3.2.2) of the last refused exchange,
    // as it came; empty when there was none. It never holds the token.
    const std::string& ErrorStatus() const { return errorStatus_; }

    // A challenge after the first response is the server's error status: it is kept, and
    // FailureResponse() goes back.
    std::string ContinueAuthentication(const std::string& challenge) override;

protected:
    virtual std::string FailureResponse() const = 0;
    // Raises ERkSASLException when the user name or token holds a byte that would end its
    // field (control characters; the token is a bearer token of RFC 6750).
    void CheckFields() const;
    void ClearErrorStatus() { errorStatus_.clear(); }

private:
    std::string errorStatus_;
};

// OAUTHBEARER: "n,a=user," then host, port and "auth=Bearer token" fields separated by ^A.
// Host and Port are the server's, sent when set; an error challenge is answered with ^A.
class TRkSASLOAuthBearer : public TRkSASLOAuthBearerBase {
public:
    explicit TRkSASLOAuthBearer(TComponent* owner = nullptr) : TRkSASLOAuthBearerBase(owner) {}
    std::string ClassName() const override { return "TRkSASLOAuthBearer"; }

    const std::string& Host() const { return host_; }
    void SetHost(std::string value) { host_ = std::move(value); }
    int Port() const { return port_; }
    void SetPort(int value) { port_ = value; }

    std::string MechanismName() override { return "OAUTHBEARER"; }
    std::string StartAuthentication(const std::string& challenge) override;

protected:
    std::string FailureResponse() const override { return "\x01"; }

private:
    std::string host_;
    int port_ = 0;
};

// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A; an error challenge gets the empty
// response.
class TRkSASLXOAuth2 : public TRkSASLOAuthBearerBase {
public:
    explicit TRkSASLXOAuth2(TComponent* owner = nullptr) : TRkSASLOAuthBearerBase(owner) {}
    std::string ClassName() const override { return "TRkSASLXOAuth2"; }

    std::string MechanismName() override { return "XOAUTH2"; }
    std::string StartAuthentication(const std::string& challenge) override;

protected:
    std::string FailureResponse() const override { return {}; }
};

}  // namespace rook
