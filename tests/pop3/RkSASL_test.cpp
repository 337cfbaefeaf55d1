#include "pop3/RkSASLCollection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RkTCPClient.h"
#include "pop3/RkReplyPOP3.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"

namespace rook {
namespace {

using test::TScriptAction;
using test::TScriptStep;

// A mechanism that answers with canned responses and records what it was asked.
class TRecordingMechanism : public TRkSASL {
public:
    TRecordingMechanism(std::string name, std::vector<std::string> responses = {"response"})
        : name_(std::move(name)), responses_(std::move(responses)) {}

    std::string StartAuthentication(const std::string& challenge) override {
        ++starts;
        return Answer(challenge);
    }
    std::string ContinueAuthentication(const std::string& challenge) override {
        return Answer(challenge);
    }
    void FinishAuthentication() override { ++finishes; }
    std::string MechanismName() override { return name_; }

    std::vector<std::string> challenges;
    int starts = 0;
    int finishes = 0;

private:
    std::string Answer(const std::string& challenge) {
        challenges.push_back(challenge);
        const std::size_t i = challenges.size() - 1;
        return i < responses_.size() ? responses_[i] : responses_.back();
    }

    std::string name_;
    std::vector<std::string> responses_;
};

TEST(SASLMechanism, IsAvailableComparesNamesIgnoringCase) {
    TRecordingMechanism plain("PLAIN");
    const TStringList announced{"LOGIN", "plain"};
    const TStringList others{"LOGIN", "PLAINX"};
    EXPECT_TRUE(plain.IsAvailable(&announced));
    EXPECT_FALSE(plain.IsAvailable(&others));
    EXPECT_FALSE(plain.IsAvailable(nullptr));
}

struct CapabilityCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> names;
};

class ParseCapabilities : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(ParseCapabilities, AnnouncedNamesInOrderEachOnce) {
    TStringList lines;
    for (const std::string& line : GetParam().lines) lines.Add(line);
    const auto names = TRkSASLEntries::ParseCapabilityMechanisms(&lines, "SASL");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->Lines(), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCapabilities,
    ::testing::Values(
        CapabilityCase{"NoSaslLine", {"TOP", "USER", "STLS"}, {}},
        CapabilityCase{"BlankSeparated", {"TOP", "SASL PLAIN CRAM-MD5"}, {"PLAIN", "CRAM-MD5"}},
        CapabilityCase{"EqualsSeparatedLowerCase", {"sasl=login"}, {"LOGIN"}},
        CapabilityCase{"KeywordAloneIgnored", {"SASL", "SASL "}, {}},
        CapabilityCase{"LongerKeywordIgnored", {"SASLX PLAIN", "XSASL LOGIN"}, {}},
        CapabilityCase{
            "DuplicatesAcrossLines", {"SASL PLAIN", "SASL plain  LOGIN"}, {"PLAIN", "LOGIN"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ParseCapabilitiesNone, NoLinesGiveNoList) {
    EXPECT_EQ(TRkSASLEntries::ParseCapabilityMechanisms(nullptr, "SASL"), nullptr);
}

TEST(SASLEntries, RemoveMechanismDropsEveryEntryAndKeepsOrder) {
    TRecordingMechanism a("A"), b("B"), c("C");
    TRkSASLEntries entries(nullptr);
    for (TRkSASL* m : {&a, &b, &a, &c, &a}) entries.Add()->SetSASL(m);
    entries.RemoveMechanism(&a);
    ASSERT_EQ(entries.Count(), 2);
    EXPECT_EQ(entries.Items(0)->SASL(), &b);
    EXPECT_EQ(entries.Items(1)->SASL(), &c);
    EXPECT_EQ(entries.Items(1)->DisplayName(), "C");
}

TEST(SASLEntries, CopySharesTheMechanisms) {
    TRecordingMechanism a("A"), b("B");
    TRkSASLEntries source(nullptr);
    source.Add()->SetSASL(&a);
    source.Add()->SetSASL(&b);
    TRkSASLEntries copy(nullptr);
    copy.Add()->SetSASL(&b);
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(0)->SASL(), &a);
    EXPECT_EQ(copy.Items(1)->SASL(), &b);
}

// A bare command connection that reads POP3 replies: the exchange needs nothing more.
class TPOP3Connection : public TRkTCPClient {
public:
    TPOP3Connection() { CreateReplies(); }
    std::unique_ptr<TRkReply> NewReply() const override { return std::make_unique<TRkReplyPOP3>(); }
    void NotifyPeerOfClose() override { SendCommand("QUIT", "+OK"); }
};

// A connection to the scripted server after its greeting and a CAPA, for driving
// LoginWithSASL directly.
class SASLExchange : public ::testing::Test {
protected:
    void Connect(std::vector<TScriptStep> steps) {
        session_.emplace(std::move(steps));
        TPOP3Connection& client = session_->client;
        client.OpenConnection();
        client.ReadResponse("+OK");
        client.SendCommand("CAPA", "+OK");
        client.IOHandler()->CaptureLines(capabilities_);
    }
    bool Login(const TStringList* capabilities) {
        return entries_.LoginWithSASL("AUTH", {"+OK"}, {"+"}, session_->client, capabilities,
                                      "SASL", &tried_);
    }
    // The client lines after the greeting's CAPA, up to the closing QUIT.
    std::vector<std::string> Exchange() {
        std::vector<std::string> lines = session_->TranscriptAfterGoodbye();
        EXPECT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "CAPA");
        EXPECT_EQ(lines.back(), "QUIT");
        return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    }

    std::optional<test::ScriptedSession<TPOP3Connection>> session_;
    TStringList capabilities_;
    TStringList tried_;
    TRkSASLEntries entries_{nullptr};
};

TEST_F(SASLExchange, TriesLastEntryFirstThenFallsBackWithANewCommand) {
    TRecordingMechanism first("PLAIN", {std::string("\0user\0secret", 12)}), last("LOGIN");
    entries_.Add()->SetSASL(&first);
    entries_.Add()->SetSASL(&last);
    Connect({{"AUTH", "-ERR [AUTH] LOGIN disabled"}, {"AUTH", "+ "}, {"AHVzZXIAc2VjcmV0", "+OK"}});
    const TStringList capabilities{"USER", "SASL PLAIN LOGIN"};
    EXPECT_TRUE(Login(&capabilities));
    EXPECT_EQ(Exchange(),
              (std::vector<std::string>{"AUTH LOGIN", "AUTH PLAIN", "AHVzZXIAc2VjcmV0"}));
    EXPECT_EQ(tried_.Lines(), (std::vector<std::string>{"LOGIN", "PLAIN"}));
    EXPECT_EQ(last.starts, 0);
    EXPECT_EQ(last.finishes, 0);
    EXPECT_EQ(first.challenges, std::vector<std::string>{""});
    EXPECT_EQ(first.finishes, 1);
}

TEST_F(SASLExchange, MechanismListedTwiceIsTriedOnce) {
    TRecordingMechanism plain("PLAIN");
    entries_.Add()->SetSASL(&plain);
    entries_.Add()->SetSASL(&plain);
    Connect({});
    const TStringList capabilities{"SASL PLAIN"};
    EXPECT_FALSE(Login(&capabilities));
    EXPECT_EQ(Exchange(), std::vector<std::string>{"AUTH PLAIN"});
}

TEST_F(SASLExchange, ImmediateOkNeedsNoDialogue) {
    TRecordingMechanism plain("PLAIN");
    entries_.Add()->SetSASL(&plain);
    Connect({{"AUTH", "+OK welcome"}});
    EXPECT_TRUE(Login(nullptr));  // no capability lines: every mechanism is a candidate
    EXPECT_EQ(Exchange(), std::vector<std::string>{"AUTH PLAIN"});
    EXPECT_EQ(plain.starts, 0);
    EXPECT_EQ(plain.finishes, 0);
}

TEST_F(SASLExchange, NothingAnnouncedSendsNothing) {
    TRecordingMechanism plain("PLAIN");
    entries_.Add()->SetSASL(&plain);
    entries_.Add();  // an entry without a mechanism is skipped
    Connect({});
    const TStringList capabilities{"TOP", "USER"};
    EXPECT_FALSE(Login(&capabilities));
    EXPECT_TRUE(Exchange().empty());
    EXPECT_TRUE(tried_.Empty());
}

TEST_F(SASLExchange, TwoStepDialogueDecodesEachChallengeAndEncodesEachResponse) {
    // Challenges "who?" (with trailing blanks to cut) and "and?"; responses "me" and "secret".
    TRecordingMechanism mech("X-TWO", {"me", "secret"});
    entries_.Add()->SetSASL(&mech);
    Connect({{"AUTH", "+ d2hvPw==  "}, {"bWU=", "+ YW5kPw=="}, {"c2VjcmV0", "+OK in"}});
    const TStringList capabilities{"SASL X-TWO"};
    EXPECT_TRUE(Login(&capabilities));
    EXPECT_EQ(Exchange(), (std::vector<std::string>{"AUTH X-TWO", "bWU=", "c2VjcmV0"}));
    EXPECT_EQ(mech.challenges, (std::vector<std::string>{"who?", "and?"}));
    EXPECT_EQ(mech.starts, 1);
    EXPECT_EQ(mech.finishes, 1);
}

TEST_F(SASLExchange, RefusalInsideTheDialogueFinishesTheMechanism) {
    TRecordingMechanism mech("X-TWO", {"me"});
    entries_.Add()->SetSASL(&mech);
    Connect({{"AUTH", "+ d2hvPw=="}, {"bWU=", "-ERR [AUTH] nope"}});
    const TStringList capabilities{"SASL X-TWO"};
    EXPECT_FALSE(Login(&capabilities));
    EXPECT_EQ(Exchange(), (std::vector<std::string>{"AUTH X-TWO", "bWU="}));
    EXPECT_EQ(mech.finishes, 1);
}

TEST_F(SASLExchange, EndlessContinuationsAreCutOff) {
    TRecordingMechanism mech("X-LOOP", {"again"});
    entries_.Add()->SetSASL(&mech);
    std::vector<TScriptStep> steps{{"AUTH", "+ "}};
    for (int i = 0; i <= TRkSASLEntries::MaxChallenges + 1; ++i)
        steps.push_back({"YWdhaW4=", "+ "});
    Connect(steps);
    const TStringList capabilities{"SASL X-LOOP"};
    EXPECT_THROW(Login(&capabilities), ERkSASLException);
    EXPECT_EQ(mech.finishes, 1);
    EXPECT_EQ(static_cast<int>(mech.challenges.size()), TRkSASLEntries::MaxChallenges);
}

}  // namespace
}  // namespace rook
