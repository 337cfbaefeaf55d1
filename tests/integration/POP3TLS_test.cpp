// The POP3 client over the OpenSSL TLS handler, end to end: Dovecot with implicit TLS and
// STLS, s_server with a certificate that must be refused, and a scripted server for the
// failures around STLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RkExplicitTLSClientServerBase.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ScriptedPop3Server.h"
#include "support/TLSTestServer.h"
#include "support/TestServers.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook {
namespace {

using test::TestServers;
using test::TScriptAction;
using test::TScriptedPop3Server;
using test::TTestUser;
using Lines = std::vector<std::string>;

// A POP3 client wired to an OpenSSL handler that trusts the given CA.
struct TLSSession {
    TLSSession(const std::string& host, int port, TRkUseTLS mode, const std::string& caFile) {
        client.SetIOHandler(&handler);
        client.SetUseTLS(mode);
        client.SetHost(host);
        client.SetPort(port);
        if (host.find(':') != std::string::npos) client.SetIPVersion(Rk_IPv6);
        client.SetReadTimeout(10000);
        handler.SSLOptions()->SetRootCertFile(caFile);
        handler.SSLOptions()->SetMethod(sslvSSLv23);
    }
    void LogIn(const TTestUser& user) {
        client.SetUsername(user.Name);
        client.SetPassword(user.Password);
        client.OpenConnection();
    }
    std::vector<std::string> Subjects() {
        std::vector<std::string> subjects;
        TRkMessage message;
        const int count = client.MessageCount();
        for (int i = 1; i <= count; ++i) {
            if (!client.RetrieveMessage(i, message)) break;
            subjects.push_back(message.Subject());
        }
        return subjects;
    }
    TRkSSLIOHandlerSocketOpenSSL handler;
    TRkPOP3 client;
};

TEST(POP3TLS, ListingOverImplicitTLSVerifiesNameAndAddresses) {
    const TTestUser& user = TestServers().User("rook");
    for (const std::string& host :
         {std::string("localhost"), TestServers().Host6, TestServers().Host}) {
        TLSSession s(host, TestServers().TLSPort, utUseImplicitTLS, TestServers().CAFile);
        std::vector<std::string> status;
        s.handler.OnStatusInfo = [&](const std::string& msg) { status.push_back(msg); };
        s.LogIn(user);
        EXPECT_EQ(s.Subjects(), user.Subjects) << host;
        s.client.CloseConnection();
        EXPECT_FALSE(s.client.IsConnected()) << host;
        EXPECT_EQ(s.handler.TLSSocket(), nullptr) << host;
        bool cipherReported = false;
        for (const std::string& text : status) cipherReported |= text.rfind("Cipher: ", 0) == 0;
        EXPECT_TRUE(cipherReported) << host;
    }
}

TEST(POP3TLS, ListingAfterSTLSReadsTheCapabilitiesAgain) {
    // On this address Dovecot refuses a login in the clear, so a login that works ran
    // under TLS.
    const TTestUser& user = TestServers().User("rook");
    for (TRkUseTLS mode : {utUseRequireTLS, utUseExplicitTLS}) {
        TLSSession s(TestServers().StrictHost, TestServers().Port, mode, TestServers().CAFile);
        s.LogIn(user);
        EXPECT_FALSE(s.handler.PlainMode()) << mode;
        ASSERT_NE(s.handler.TLSSocket(), nullptr) << mode;
        EXPECT_EQ(s.client.ServerCapabilities().IndexOf("STLS"), -1)
            << mode << ": the list is the one read under TLS";
        EXPECT_EQ(s.Subjects(), user.Subjects) << mode;
        s.client.CloseConnection();
    }
}

TEST(POP3TLS, UntrustedServerEndsTheConnectBeforeAnyCommand) {
    {
        // Dovecot without its CA: the system's roots do not know the per-run CA.
        TLSSession s("localhost", TestServers().TLSPort, utUseImplicitTLS, "");
        try {
            s.LogIn(TestServers().User("rook"));
            ADD_FAILURE() << "connected";
        } catch (const ERkOSSLConnectError& e) {
            EXPECT_EQ(e.Message(), "Error connecting with SSL.");
            EXPECT_NE(e.Reason().find("certificate verify failed"), std::string::npos)
                << e.Reason();
        }
        EXPECT_FALSE(s.client.IsConnected());
    }
    // s_server with a self-signed certificate: the handshake fails, no POP3 line is sent.
    test::TTLSTestServer server("selfsigned");
    TLSSession s("localhost", server.Port(), utUseImplicitTLS, test::TLSCertFile("ca"));
    EXPECT_THROW(s.LogIn(TestServers().User("rook")), ERkOSSLConnectError);
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(server.Log().find("CONNECTION ESTABLISHED"), std::string::npos);
}

// A certificate that fails after STLS is named as on the implicit-TLS port: the server offered
// TLS and agreed to it, so "not available" would send the user looking in the wrong place.
TEST(POP3TLS, UntrustedCertificateAfterSTLSIsNamedAsSuch) {
    TLSSession s(TestServers().StrictHost, TestServers().Port, utUseRequireTLS, "");
    try {
        s.LogIn(TestServers().User("rook"));
        ADD_FAILURE() << "connected";
    } catch (const ERkTLSClientTLSHandShakeFailed& e) {
        EXPECT_STREQ(e.what(), "Error connecting with SSL.");
        EXPECT_NE(e.Reason().find("certificate verify failed"), std::string::npos) << e.Reason();
    }
    EXPECT_FALSE(s.client.IsConnected());
}

// Whatever goes wrong around STLS, the client sends nothing after it in the clear: no
// credential, and after a failed handshake not even a QUIT.
TEST(POP3TLS, STLSFailuresNeverSendTheCredentialInTheClear) {
    const std::string capaWithStls = "+OK\r\nUSER\r\nSTLS\r\n.";
    struct Case {
        const char* what;
        std::vector<test::TScriptStep> steps;
        const char* error;
        // Part of the handshake failure's reason; null when no handshake ran.
        const char* reason;
        Lines transcript;
    } cases[] = {
        {"not offered", {}, "SSL is not available on this server.", nullptr, {"CAPA", "QUIT"}},
        {"refused",
         {{"CAPA", capaWithStls}, {"STLS", "-ERR not now"}},
         "SSL is not available on this server.",
         nullptr,
         {"CAPA", "STLS", "QUIT"}},
        {"server closes instead of the handshake",
         {{"CAPA", capaWithStls}, {"STLS", "+OK go ahead", TScriptAction::Close}},
         "Error connecting with SSL.",
         "Error connecting with SSL.",
         {"CAPA", "STLS"}},
        {"server answers the handshake in plain text",
         {{"CAPA", capaWithStls}, {"STLS", "+OK go ahead", TScriptAction::NotTLS}},
         "Error connecting with SSL.",
         "Error connecting with SSL. (",
         {"CAPA", "STLS"}},
        {"reply injected behind the agreement",
         {{"CAPA", capaWithStls}, {"STLS", "+OK go ahead\r\n+OK forged", TScriptAction::Stall}},
         RSTLSUnexpectedData,
         nullptr,
         {"CAPA", "STLS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedPop3Server server(c.steps);
        TLSSession s(server.Host(), server.Port(), utUseRequireTLS, test::TLSCertFile("ca"));
        // Bounds every wait: a client that hung would end with "Read Timeout", not the
        // error expected.
        s.client.SetReadTimeout(3000);
        s.client.SetUsername("alice");
        s.client.SetPassword("secret");
        try {
            s.client.OpenConnection();
            ADD_FAILURE() << "connected";
        } catch (const ERkTLSClientTLSHandShakeFailed& e) {
            EXPECT_STREQ(e.what(), c.error);
            ASSERT_NE(c.reason, nullptr) << "a handshake failed: " << e.Reason();
            EXPECT_EQ(e.Reason().rfind(c.reason, 0), 0u) << e.Reason();
        } catch (const ERkTLSClientException& e) {
            EXPECT_STREQ(e.what(), c.error);
            EXPECT_EQ(c.reason, nullptr);
        }
        EXPECT_FALSE(s.client.IsConnected());
        EXPECT_FALSE(s.handler.PlainMode() && c.reason != nullptr)
            << "a failed handshake must not leave the handler plain";
        EXPECT_EQ(server.Transcript(), c.transcript);
    }
}

}  // namespace
}  // namespace rook
