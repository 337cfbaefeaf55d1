// APOP and SASL logins against the real Dovecot (plain POP3 on 127.0.0.1, which the server
// counts as secured). The PLAIN mechanism is defined here: no concrete mechanism ships with
// the library.
#include <gtest/gtest.h>

#include <string>

#include "pop3/RkPOP3.h"
#include "pop3/RkSASLCollection.h"
#include "support/TestServers.h"

namespace rook::test {
namespace {

// SASL PLAIN (RFC 4616): authorisation identity empty, user name, password.
class TPlainSASL : public TRkSASL {
public:
    TPlainSASL(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}
    std::string StartAuthentication(const std::string&) override {
        return std::string(1, '\0') + user_ + std::string(1, '\0') + password_;
    }
    std::string MechanismName() override { return "PLAIN"; }

private:
    std::string user_;
    std::string password_;
};

class DovecotLogin : public ::testing::Test {
protected:
    void SetUp() override {
        const TTestServers& servers = TestServers();
        client_.SetHost(servers.Host);
        client_.SetPort(servers.Port);
        client_.SetReadTimeout(10000);
        client_.SetUsername("rook");
    }
    const TTestUser& Rook() { return TestServers().User("rook"); }

    TRkPOP3 client_;
};

TEST_F(DovecotLogin, APOPWithTheGreetingsTimestamp) {
    client_.SetAuthType(atAPOP);
    client_.SetPassword(Rook().Password);
    client_.OpenConnection();
    EXPECT_TRUE(client_.HasAPOPTimestamp());
    EXPECT_EQ(client_.MessageCount(), Rook().MessageCount);
    client_.CloseConnection();
}

TEST_F(DovecotLogin, APOPWithAWrongPasswordIsRefusedAndClosed) {
    client_.SetAuthType(atAPOP);
    client_.SetPassword(Rook().Password + "x");
    EXPECT_THROW(client_.OpenConnection(), ERkReplyPOP3Error);
    EXPECT_FALSE(client_.IsConnected());
}

TEST_F(DovecotLogin, SASLPlainDefinedByTheUser) {
    TPlainSASL plain("rook", Rook().Password);
    client_.SetAuthType(atSASL);
    client_.SASLMechanisms().Add()->SetSASL(&plain);
    client_.OpenConnection();
    EXPECT_EQ(client_.MessageCount(), Rook().MessageCount);
    client_.CloseConnection();
}

TEST_F(DovecotLogin, SASLPlainWithAWrongPasswordRaisesAndCloses) {
    TPlainSASL plain("rook", "wrong");
    client_.SetAuthType(atSASL);
    client_.SASLMechanisms().Add()->SetSASL(&plain);
    try {
        client_.OpenConnection();
        FAIL() << "no exception";
    } catch (const ERkSASLException& e) {
        EXPECT_NE(std::string(e.what()).find("PLAIN"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
    }
    EXPECT_FALSE(client_.IsConnected());
}

}  // namespace
}  // namespace rook::test
