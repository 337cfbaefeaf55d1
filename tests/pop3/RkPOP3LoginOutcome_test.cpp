// What a login's failure says happened, whatever the server does around it: the refusal and its
// response code, a reply that is no POP3 status, a silent or vanishing server, a SCRAM server
// that cannot prove it knows the password; and what the session learns after a login.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/RkCoderMIME.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "sasl/RkSASLPlain.h"
#include "sasl/RkSASLSCRAM.h"
#include "support/ExpectThrow.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"

namespace rook {
namespace {

using test::RaisesWithMessage;
using test::TScriptAction;
using test::TScriptStep;
using Lines = std::vector<std::string>;
using Session = test::ScriptedSession<TRkPOP3>;

std::string Base64(const std::string& bytes) { return TRkEncoderMIME().EncodeText(bytes); }

TEST(RkPOP3LoginOutcome, RefusalCarriesItsResponseCodeWhateverTheSignOffDoes) {
    struct Case {
        const char* what;
        std::vector<TScriptStep> steps;
        std::string message;
        TRkPOP3ResponseCode code;
        Lines transcript;
    };
    const std::vector<Case> cases = {
        {"plain -ERR",
         {{"PASS", "-ERR invalid"}},
         "invalid\r\n",
         rcNone,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        {"[AUTH]",
         {{"PASS", "-ERR [AUTH] bad password"}},
         "bad password\r\n",
         rcAuth,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        {"[IN-USE]",
         {{"PASS", "-ERR [IN-USE] locked by another session"}},
         "locked by another session\r\n",
         rcInUse,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        {"[LOGIN-DELAY]",
         {{"PASS", "-ERR [LOGIN-DELAY] wait"}},
         "wait\r\n",
         rcLoginDelay,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        {"[SYS/TEMP]",
         {{"USER", "-ERR [SYS/TEMP] disk full"}},
         "disk full\r\n",
         rcSysTemp,
         {"CAPA", "USER alice", "QUIT"}},
        {"[SYS/PERM/MORE]",
         {{"PASS", "-ERR [sys/perm/more] gone"}},
         "gone\r\n",
         rcSysPerm,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        {"unknown code",
         {{"PASS", "-ERR [WHATEVER] no"}},
         "[WHATEVER] no\r\n",
         rcNone,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        // The server hangs up right after its refusal: the QUIT fails, the refusal stays.
        {"closed after -ERR",
         {{"PASS", "-ERR [AUTH] no", TScriptAction::Close}},
         "no\r\n",
         rcAuth,
         {"CAPA", "USER alice", "PASS secret"}},
        {"QUIT refused",
         {{"PASS", "-ERR [AUTH] no"}, {"QUIT", "-ERR what"}},
         "no\r\n",
         rcAuth,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        // A silent QUIT is waited for at most SignOffTimeout, then the refusal goes on.
        {"QUIT unanswered",
         {{"PASS", "-ERR [AUTH] no"}, {"QUIT", "", TScriptAction::Stall}},
         "no\r\n",
         rcAuth,
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
        {"APOP [IN-USE]", {{"APOP", "-ERR [IN-USE] busy"}}, "busy\r\n", rcInUse, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(c.steps);
        if (std::string(c.what).rfind("APOP", 0) == 0) s.client.SetAuthType(atAPOP);
        // The sign-off's own limit, not the read time-out, ends the unanswered QUIT.
        s.client.SetReadTimeout(60000);
        try {
            s.client.OpenConnection();
            ADD_FAILURE() << "logged in";
        } catch (const ERkReplyPOP3Error& e) {
            EXPECT_STREQ(e.what(), c.message.c_str());
            EXPECT_EQ(e.ResponseCode(), c.code);
        }
        EXPECT_FALSE(s.client.IsConnected());
        if (!c.transcript.empty()) {
            EXPECT_EQ(s.server.Transcript(), c.transcript);
        }
    }
}

TEST(RkPOP3LoginOutcome, AnOlderResponseCodeDoesNotMarkALaterRefusal) {
    Session s({{"STAT", "-ERR [IN-USE] busy"}, {"STAT", "-ERR no"}});
    s.client.OpenConnection();
    for (const TRkPOP3ResponseCode expected : {rcInUse, rcNone}) {
        try {
            s.client.MessageCount();
            ADD_FAILURE() << "counted";
        } catch (const ERkReplyPOP3Error& e) {
            EXPECT_EQ(e.ResponseCode(), expected);
        }
    }
}

// A reply that is neither "+OK" nor "-ERR" (nor "+" within SASL) is a protocol error; the
// session is out of step, so nothing more is sent, not even QUIT.
TEST(RkPOP3LoginOutcome, AReplyThatIsNoStatusIsAProtocolError) {
    struct Case {
        const char* what;
        std::vector<TScriptStep> steps;
        TRkPOP3AuthenticationType authType;
        std::string message;
        Lines transcript;
    };
    const std::vector<Case> cases = {
        {"garbage to USER",
         {{"USER", "TOP"}},
         atUserPass,
         FormatText(RSPOP3LoginReplyInvalid, {std::string("USER")}),
         {"CAPA", "USER alice"}},
        {"garbage to PASS",
         {{"PASS", "* OK hello"}},
         atUserPass,
         FormatText(RSPOP3LoginReplyInvalid, {std::string("PASS")}),
         {"CAPA", "USER alice", "PASS secret"}},
        {"continuation to PASS",
         {{"PASS", "+ more"}},
         atUserPass,
         FormatText(RSPOP3LoginReplyInvalid, {std::string("PASS")}),
         {"CAPA", "USER alice", "PASS secret"}},
        {"garbage to APOP",
         {{"APOP", "UIDL"}},
         atAPOP,
         FormatText(RSPOP3LoginReplyInvalid, {std::string("APOP")}),
         {}},
        {"garbage to a SASL step",
         {{"CAPA", "+OK\r\nSASL PLAIN\r\n."},
          {"AUTH", "+ "},
          {"AGFsaWNlAHNlY3JldA==", "SASL PLAIN"}},
         atSASL,
         FormatText(RSPOP3LoginReplyInvalid, {std::string("AUTH")}),
         {"CAPA", "AUTH PLAIN", "AGFsaWNlAHNlY3JldA=="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(c.steps);
        TRkSASLPlain plain;
        plain.SetUsername("alice");
        plain.SetPassword("secret");
        s.client.SetAuthType(c.authType);
        s.client.SASLMechanisms().Add()->SetSASL(&plain);
        EXPECT_TRUE(
            RaisesWithMessage<ERkPOP3ProtocolError>([&] { s.client.OpenConnection(); }, c.message));
        EXPECT_FALSE(s.client.IsConnected());
        if (!c.transcript.empty()) {
            EXPECT_EQ(s.server.Transcript(), c.transcript);
        }
    }
}

// After a time-out or a lost connection the client does not wait for a QUIT reply as well.
TEST(RkPOP3LoginOutcome, NoSignOffAfterATimeOutOrALostConnection) {
    struct Case {
        const char* what;
        TScriptStep step;
    };
    const Case cases[] = {
        {"silent after PASS", {"PASS", "", TScriptAction::Stall}},
        {"gone after PASS", {"PASS", "", TScriptAction::Close}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s({c.step});
        s.client.SetReadTimeout(300);
        EXPECT_THROW(s.client.OpenConnection(), ERkException);
        EXPECT_FALSE(s.client.IsConnected());
        EXPECT_EQ(s.server.Transcript(), (Lines{"CAPA", "USER alice", "PASS secret"}));
    }
}

TEST(RkPOP3LoginOutcome, CapabilitiesAfterTheLoginDecide) {
    // PIPELINING and LOGIN-DELAY only once the user is known, as one large provider does.
    Session s({{"CAPA", "+OK\r\nUSER\r\nLOGIN-DELAY 900 USER\r\n."},
               {"CAPA", "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\nLOGIN-DELAY 1800\r\n."}});
    s.client.SetAutoLogin(false);
    s.client.OpenConnection();
    EXPECT_EQ(s.client.LoginDelay(), 900);
    EXPECT_FALSE(s.client.HasCapability("PIPELINING"));
    s.client.Authenticate();
    EXPECT_EQ(s.client.LoginDelay(), 1800);
    EXPECT_TRUE(s.client.HasCapability("PIPELINING"));
    TRkMessage message;
    s.client.RetrieveMessages(1, 2, message, nullptr);
    EXPECT_EQ(s.Transcript(),
              (Lines{"CAPA", "USER alice", "PASS secret", "CAPA", "RETR 1", "RETR 2"}));

    // A refusal of the second CAPA keeps the first list.
    Session kept({{"CAPA", "+OK\r\nUSER\r\nTOP\r\n."}, {"CAPA", "-ERR not now"}});
    kept.client.OpenConnection();
    EXPECT_TRUE(kept.client.HasCapability("TOP"));
    EXPECT_TRUE(kept.client.HasCapabilities());
}

TEST(RkPOP3LoginOutcome, LoginDelayValues) {
    const std::pair<const char*, int> cases[] = {
        {"LOGIN-DELAY 300", 300},
        {"login-delay 60 USER", 60},
        {"LOGIN-DELAY", 0},
        {"LOGIN-DELAY -5", 0},
        {"LOGIN-DELAY x", 0},
        {"LOGIN-DELAYS 5", 0},
        {"LOGIN-DELAY 99999999", TRkPOP3::MaxLoginDelay},
    };
    for (const auto& [line, seconds] : cases) {
        Session s({{"CAPA", std::string("+OK\r\n") + line + "\r\n."}});
        s.client.SetAutoLogin(false);
        s.client.OpenConnection();
        EXPECT_EQ(s.client.LoginDelay(), seconds) << line;
    }
}

TEST(RkPOP3LoginOutcome, UTF8IsTurnedOnBeforeTheLoginWhereAnnounced) {
    Session s({{"CAPA", "+OK\r\nUSER\r\nUTF8 USER\r\n."}});
    s.client.SetUsername("j\xC3\xBCrgen");
    s.client.OpenConnection();
    EXPECT_EQ(s.Transcript(), (Lines{"CAPA", "UTF8", "USER j\xC3\xBCrgen", "PASS secret", "CAPA"}));
    // A refusal leaves the login as it was.
    Session refused({{"CAPA", "+OK\r\nUTF8\r\n."}, {"UTF8", "-ERR no"}});
    refused.client.OpenConnection();
    EXPECT_TRUE(refused.client.IsConnected());
}

// SCRAM against a server that does not know the password: it answers with a well-formed but
// wrong signature, or accepts without one. Either way the client refuses the session; a wrong
// signature cancels the exchange first, so the server answers the cancel and not the QUIT.
TEST(RkPOP3LoginOutcome, SCRAMServerThatCannotProveItKnowsThePasswordIsRefused) {
    const std::string nonce = "rOprNGfwEbeRWgbNEkqO";
    const std::string clientFirst = Base64("n,,n=user,r=" + nonce);
    const std::string serverFirst =
        "r=" + nonce + "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    const std::string clientFinal = Base64("c=biws,r=" + nonce +
                                           "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                           "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    const std::string capa = "+OK\r\nSASL SCRAM-SHA-256\r\n.";
    struct Case {
        const char* what;
        std::string answerToFinal;
        Lines transcript;
    };
    const Case cases[] = {
        {"wrong signature",
         "+ " + Base64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ="),
         {"CAPA", "AUTH SCRAM-SHA-256", clientFirst, clientFinal, "*", "QUIT"}},
        {"accepted without a signature",
         "+OK welcome",
         {"CAPA", "AUTH SCRAM-SHA-256", clientFirst, clientFinal, "QUIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s({{"CAPA", capa},
                   {"AUTH", "+ "},
                   {clientFirst, "+ " + Base64(serverFirst)},
                   {clientFinal, c.answerToFinal},
                   {"*", "-ERR cancelled"}});
        TRkSASLSCRAMSHA256 scram;
        scram.SetUsername("user");
        scram.SetPassword("pencil");
        scram.SetClientNonce(nonce);
        s.client.SetAuthType(atSASL);
        s.client.SASLMechanisms().Add()->SetSASL(&scram);
        EXPECT_THROW(s.client.OpenConnection(), ERkSASLServerNotVerified);
        EXPECT_FALSE(s.client.IsConnected());
        EXPECT_EQ(s.server.Transcript(), c.transcript);
    }
}

}  // namespace
}  // namespace rook
