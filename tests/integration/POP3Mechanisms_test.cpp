// Every login method against Dovecot, always inside TLS: each logs in with the right password
// and is refused with a wrong one; "auto" picks the strongest the server offers; a mailbox
// held by another session is refused as in use, not as a wrong password.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pop3/RkPOP3.h"
#include "sasl/RkSASLLoginMethods.h"
#include "support/TestServers.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook {
namespace {

using test::TestServers;
using test::TTestUser;

// A client on Dovecot's implicit-TLS port, trusting the run's CA.
struct MechanismSession {
    MechanismSession() {
        client.SetIOHandler(&handler);
        client.SetUseTLS(utUseImplicitTLS);
        client.SetHost(TestServers().Host);
        client.SetPort(TestServers().TLSPort);
        client.SetReadTimeout(10000);
        handler.SSLOptions()->SetRootCertFile(TestServers().CAFile);
        handler.SetHost(TestServers().Host);
    }
    void LogIn(const std::string& method, const TTestUser& user, const std::string& password) {
        UseLoginMethod(client, method, user.Name, password, mechanism);
        client.OpenConnection();
    }
    TRkSSLIOHandlerSocketOpenSSL handler;
    TRkPOP3 client;
    std::unique_ptr<TRkSASLUserPass> mechanism;
};

const char* const PasswordMethods[] = {"password", "apop",        "PLAIN",        "LOGIN",
                                       "CRAM-MD5", "SCRAM-SHA-1", "SCRAM-SHA-256"};

TEST(POP3Mechanisms, EachMethodLogsInWithTheRightPasswordOnly) {
    const TTestUser& user = TestServers().User("rook");
    for (const char* method : PasswordMethods) {
        SCOPED_TRACE(method);
        {
            MechanismSession s;
            s.LogIn(method, user, user.Password);
            EXPECT_EQ(s.client.MessageCount(), user.MessageCount);
            s.client.CloseConnection();
        }
        MechanismSession s;
        try {
            s.LogIn(method, user, user.Password + "x");
            ADD_FAILURE() << "logged in with a wrong password";
        } catch (const ERkReplyPOP3Error& e) {
            EXPECT_EQ(e.ResponseCode(), rcAuth) << e.what();
        } catch (const ERkSASLLoginRefused& e) {
            EXPECT_EQ(e.ResponseCode(), rcAuth) << e.what();
        }
        EXPECT_FALSE(s.client.IsConnected());
    }
}

TEST(POP3Mechanisms, AutoPicksTheStrongestOffered) {
    MechanismSession s;
    s.client.SetAutoLogin(false);
    s.client.OpenConnection();
    EXPECT_EQ(StrongestLoginMethod(s.client), "SCRAM-SHA-256");
    s.client.CloseConnection();
}

// The SASL path: the exchange succeeds and the refusal that follows carries [IN-USE] (the
// USER/PASS path is the same reply to PASS, covered by the scripted-server cases).
TEST(POP3Mechanisms, AMailboxHeldByAnotherSessionIsInUse) {
    const TTestUser& user = TestServers().User("locked");
    MechanismSession holder;
    holder.LogIn("password", user, user.Password);
    MechanismSession second;
    // Dovecot waits about ten seconds for the session lock before it gives up.
    second.client.SetReadTimeout(30000);
    try {
        second.LogIn("SCRAM-SHA-256", user, user.Password);
        ADD_FAILURE() << "a second session got the mailbox";
    } catch (const ERkSASLLoginRefused& e) {
        EXPECT_EQ(e.ResponseCode(), rcInUse) << e.what();
    }
    EXPECT_FALSE(second.client.IsConnected());
    holder.client.CloseConnection();
}

}  // namespace
}  // namespace rook
