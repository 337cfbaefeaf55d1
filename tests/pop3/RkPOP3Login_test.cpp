// The APOP and SASL logins of the POP3 client against the scripted server: whole transcripts,
// including what must not be sent after a failed login.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pop3/RkPOP3.h"
#include "pop3/RkSASLCollection.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"

namespace rook {
namespace {

using test::TScriptStep;
using Lines = std::vector<std::string>;

// A mechanism that sends one fixed response to the first challenge.
class TFixedMechanism : public TRkSASL {
public:
    TFixedMechanism(std::string name, std::string response, TComponent* owner = nullptr)
        : TRkSASL(owner), name_(std::move(name)), response_(std::move(response)) {}
    std::string StartAuthentication(const std::string&) override { return response_; }
    std::string MechanismName() override { return name_; }

private:
    std::string name_;
    std::string response_;
};

class POP3Login : public ::testing::Test {
protected:
    void Start(std::vector<TScriptStep> steps) { session_.emplace(std::move(steps)); }
    TRkPOP3& Client() { return session_->client; }
    Lines Transcript() { return session_->TranscriptAfterGoodbye(); }

    std::optional<test::ScriptedSession<TRkPOP3>> session_;
};

TEST_F(POP3Login, APOPSendsTheDigestOfTimestampAndPassword) {
    Start({});
    Client().SetAuthType(atAPOP);
    Client().SetUsername("mrose");
    Client().SetPassword("tanstaaf");
    Client().OpenConnection();
    EXPECT_EQ(Client().APOPTimestamp(), "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(Client().MessageCount(), 2);
    EXPECT_EQ(Transcript(), (Lines{"CAPA", "APOP mrose c4c9334bac560ecc979e58001b3e22fb", "CAPA",
                                   "STAT", "QUIT"}));
}

TEST_F(POP3Login, APOPWithoutTimestampFailsAndCloses) {
    Start({{"", "+OK ready"}});
    Client().SetAuthType(atAPOP);
    Client().SetUsername("mrose");
    Client().SetPassword("secret");
    try {
        Client().OpenConnection();
        FAIL() << "no exception";
    } catch (const ERkDoesNotSupportAPOP& e) {
        EXPECT_STREQ(e.what(), "Server do not support APOP (no timestamp)");
    }
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_EQ(Transcript(), (Lines{"CAPA", "QUIT"}));
}

TEST_F(POP3Login, RefusedAPOPRaisesTheServersTextAndCloses) {
    Start({{"APOP", "-ERR [AUTH] permission denied"}});
    Client().SetAuthType(atAPOP);
    Client().SetUsername("mrose");
    Client().SetPassword("wrong");
    try {
        Client().OpenConnection();
        FAIL() << "no exception";
    } catch (const ERkReplyPOP3Error& e) {
        EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos);
    }
    EXPECT_FALSE(Client().IsConnected());
    const Lines lines = Transcript();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "QUIT");
}

TEST_F(POP3Login, SASLWithoutMechanismsFailsBeforeAnyExchange) {
    Start({});
    Client().SetAuthType(atSASL);
    EXPECT_THROW(Client().OpenConnection(), ERkSASLMechNeeded);
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_EQ(Transcript(), (Lines{"CAPA", "QUIT"}));
}

struct FailedSASLCase {
    const char* name;
    std::vector<TScriptStep> steps;
    Lines transcript;
    std::vector<std::string> namedInMessage;
};

class FailedSASL : public POP3Login, public ::testing::WithParamInterface<FailedSASLCase> {};

// The login must not go on unauthenticated: it raises, naming the mechanisms, and closes.
TEST_P(FailedSASL, RaisesNamingTheMechanismsAndCloses) {
    TFixedMechanism plain("PLAIN", "x"), login("LOGIN", "y");
    Start(GetParam().steps);
    Client().SetAuthType(atSASL);
    Client().SASLMechanisms().Add()->SetSASL(&plain);
    Client().SASLMechanisms().Add()->SetSASL(&login);
    try {
        Client().OpenConnection();
        FAIL() << "no exception";
    } catch (const ERkSASLException& e) {
        for (const std::string& name : GetParam().namedInMessage) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(Client().IsConnected());
    EXPECT_EQ(Transcript(), GetParam().transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSASL,
    ::testing::Values(FailedSASLCase{"NoneAnnounced", {}, {"CAPA", "QUIT"}, {"PLAIN", "LOGIN"}},
                      FailedSASLCase{"AllRefused",
                                     {{"CAPA", "+OK\r\nSASL PLAIN LOGIN\r\n."}},
                                     {"CAPA", "AUTH LOGIN", "AUTH PLAIN", "QUIT"},
                                     {"LOGIN", "PLAIN"}},
                      FailedSASLCase{
                          "RefusedAfterTheResponse",
                          {{"CAPA", "+OK\r\nSASL PLAIN\r\n."}, {"AUTH", "+ "}, {"eA==", "-ERR no"}},
                          {"CAPA", "AUTH PLAIN", "eA==", "QUIT"},
                          {"PLAIN"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(POP3Login, SASLSuccessLeadsToAnAuthenticatedSession) {
    TFixedMechanism plain("PLAIN", std::string("\0u\0p", 4));
    Start({{"CAPA", "+OK\r\nUSER\r\nSASL PLAIN\r\n."}, {"AUTH", "+ "}, {"AHUAcA==", "+OK hi"}});
    Client().SetAuthType(atSASL);
    Client().SASLMechanisms().Add()->SetSASL(&plain);
    Client().OpenConnection();
    EXPECT_EQ(Client().MessageCount(), 2);
    EXPECT_EQ(Transcript(), (Lines{"CAPA", "AUTH PLAIN", "AHUAcA==", "CAPA", "STAT", "QUIT"}));
}

TEST(POP3SASLMechanisms, SetterCopiesEntriesAndDestroyedMechanismsLeaveTheList) {
    TRkPOP3 client;
    TFixedMechanism kept("PLAIN", "x");
    auto dropped = std::make_unique<TFixedMechanism>("LOGIN", "y");
    TRkSASLEntries given(nullptr);
    given.Add()->SetSASL(dropped.get());
    given.Add()->SetSASL(&kept);
    given.Add()->SetSASL(dropped.get());
    client.SetSASLMechanisms(given);
    ASSERT_EQ(client.SASLMechanisms().Count(), 3);
    given.Clear();  // the given list stays the caller's
    EXPECT_EQ(client.SASLMechanisms().Count(), 3);

    dropped.reset();
    ASSERT_EQ(client.SASLMechanisms().Count(), 1);
    EXPECT_EQ(client.SASLMechanisms().Items(0)->SASL(), &kept);
}

}  // namespace
}  // namespace rook
