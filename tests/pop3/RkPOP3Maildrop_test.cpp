// The maildrop commands beside the listing ones (TOP, UIDL, LIST, NOOP, RSET, DELE) and runs of
// retrievals, pipelined or not, against the scripted server: whole transcripts.
#include <gtest/gtest.h>

#include "core/RkIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ExpectThrow.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"

namespace rook {
namespace {

using test::MessageOf;
using test::RaisesWithMessage;
using test::TScriptAction;
using test::TScriptedPop3Server;
using test::TScriptStep;
using Lines = std::vector<std::string>;

const std::string PipeliningCapa = "+OK\r\nTOP\r\nUSER\r\nUIDL\r\nPIPELINING\r\n.";
const std::string PlainCapa = "+OK\r\nTOP\r\nUSER\r\nUIDL\r\n.";

using Session = test::ScriptedSession<TRkPOP3>;

// Transcript lines of the login every session starts with.
Lines AfterLogin(Lines commands) {
    Lines lines{"CAPA", "USER alice", "PASS secret", "CAPA"};
    lines.insert(lines.end(), commands.begin(), commands.end());
    return lines;
}

TEST(RkPOP3Maildrop, ListUidlDeleteResetNoop) {
    Session s;
    s.client.OpenConnection();
    const std::int64_t firstSize = TScriptedPop3Server::DefaultMessage(1).size() + 2;
    const std::int64_t secondSize = TScriptedPop3Server::DefaultMessage(2).size() + 2;
    EXPECT_EQ(s.client.ListMessages(),
              (std::vector<TRkPOP3MessageSize>{{1, firstSize}, {2, secondSize}}));
    EXPECT_EQ(s.client.ListUIDs(), (std::vector<TRkPOP3MessageUID>{{1, "uid-1"}, {2, "uid-2"}}));
    std::int64_t size = -1;
    std::string uid = "kept";
    EXPECT_TRUE(s.client.ListMessage(2, size));
    EXPECT_EQ(size, secondSize);
    EXPECT_FALSE(s.client.ListMessage(9, size));
    EXPECT_EQ(size, secondSize);
    EXPECT_TRUE(s.client.ListUID(1, uid));
    EXPECT_EQ(uid, "uid-1");
    EXPECT_FALSE(s.client.ListUID(9, uid));
    EXPECT_EQ(uid, "uid-1");

    EXPECT_TRUE(s.client.DeleteMessage(1));
    EXPECT_FALSE(s.client.DeleteMessage(1));
    EXPECT_EQ(s.client.ListUIDs(), (std::vector<TRkPOP3MessageUID>{{2, "uid-2"}}));
    s.client.Reset();
    s.client.Noop();
    EXPECT_EQ(s.client.ListMessages().size(), 2u);
    EXPECT_EQ(s.Transcript(), AfterLogin({"LIST", "UIDL", "LIST 2", "LIST 9", "UIDL 1", "UIDL 9",
                                          "DELE 1", "DELE 1", "UIDL", "RSET", "NOOP", "LIST"}));
}

TEST(RkPOP3Maildrop, RefusedNoopResetOrListingRaisesTheServerText) {
    const std::vector<std::pair<std::string, std::function<void(TRkPOP3&)>>> cases = {
        {"NOOP", [](TRkPOP3& c) { c.Noop(); }},
        {"RSET", [](TRkPOP3& c) { c.Reset(); }},
        {"LIST", [](TRkPOP3& c) { c.ListMessages(); }},
        {"UIDL", [](TRkPOP3& c) { c.ListUIDs(); }},
    };
    for (const auto& [verb, operation_] : cases) {
        const auto& operation = operation_;  // a lambda may not capture a structured binding
        Session s({{verb, "-ERR [SYS/TEMP] not now"}});
        s.client.OpenConnection();
        EXPECT_TRUE(
            RaisesWithMessage<ERkReplyPOP3Error>([&] { operation(s.client); }, "not now\r\n"))
            << verb;
        EXPECT_TRUE(s.client.IsConnected()) << verb;
        EXPECT_EQ(s.Transcript(), AfterLogin({verb})) << verb;
    }
}

// Numbers and ids from the server are taken only in their strict form; a bad line fails the
// command once its reply has been read, so the next command gets its own reply.
TEST(RkPOP3Maildrop, MalformedListingLines) {
    struct Case {
        std::string verb;
        std::string line;
    };
    const std::string tooLongUID(TRkPOP3::MaxUIDLength + 1, 'u');
    const std::vector<Case> bad = {
        {"LIST", "1 -5"},    {"LIST", "1 0x10"},       {"LIST", "+1 120"},
        {"LIST", "1  120"},  {"LIST", "0 120"},        {"LIST", "1 99999999999999999999"},
        {"LIST", "1"},       {"LIST", "x 1"},          {"LIST", "1 12a"},
        {"LIST", " 1 120"},  {"LIST", "2147483648 1"}, {"UIDL", "1"},
        {"UIDL", "1 "},      {"UIDL", "1 a b"},        {"UIDL", "1 " + tooLongUID},
        {"UIDL", "1 a\x01"}, {"UIDL", "-1 abc"},
    };
    for (const auto& c : bad) {
        Session s({{c.verb, "+OK\r\n1 1\r\n" + c.line + "\r\n2 2\r\n."}});
        s.client.OpenConnection();
        const auto list = [&] {
            if (c.verb == "LIST")
                s.client.ListMessages();
            else
                s.client.ListUIDs();
        };
        EXPECT_EQ(MessageOf<ERkPOP3ProtocolError>(list),
                  "Invalid reply to " + c.verb + ": " + c.line.substr(0, 80))
            << c.line;
        s.client.Noop();
        EXPECT_EQ(s.Transcript(), AfterLogin({c.verb, "NOOP"})) << c.line;
    }
    // What a server may add after the size, and sizes past 32 bits, are fine.
    Session s(std::vector<TScriptStep>{{"LIST", "+OK\r\n1 120 extra words\r\n7 5000000000\r\n."}});
    s.client.OpenConnection();
    EXPECT_EQ(s.client.ListMessages(),
              (std::vector<TRkPOP3MessageSize>{{1, 120}, {7, 5000000000}}));
}

TEST(RkPOP3Maildrop, MalformedSingleEntryReplies) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LIST", "+OK 3 120"},  // another message's number
        {"LIST", "+OK 2"},     {"LIST", "+OK 2 -1"}, {"UIDL", "+OK 2 a b"},
        {"UIDL", "+OK 1 abc"}, {"UIDL", "+OK"},
    };
    for (const auto& [verb, reply] : cases) {
        Session s({{verb, reply}});
        s.client.OpenConnection();
        std::int64_t size = 0;
        std::string uid;
        const auto one = [&, verb = verb] {
            if (verb == "LIST")
                s.client.ListMessage(2, size);
            else
                s.client.ListUID(2, uid);
        };
        EXPECT_TRUE(RaisesWithMessage<ERkPOP3ProtocolError>(one, "")) << reply;
        EXPECT_EQ(s.Transcript(), AfterLogin({verb + " 2"})) << reply;
    }
}

TEST(RkPOP3Maildrop, ListingPastItsCapStopsThere) {
    std::string reply = "+OK\r\n";
    for (int i = 1; i <= TRkPOP3::MaxListingEntries + 1; ++i) reply += "1 1\r\n";
    Session s({{"LIST", reply + "."}});
    s.client.OpenConnection();
    EXPECT_TRUE(RaisesWithMessage<ERkPOP3ProtocolError>(
        [&] { s.client.ListMessages(); }, "Reply to LIST has more than 1000000 entries."));
}

TEST(RkPOP3Maildrop, RetrieveHeader) {
    Session s;
    s.server.SetMessage(3, "Subject: no blank line");
    s.client.OpenConnection();
    TRkMessage message;
    ASSERT_TRUE(s.client.RetrieveHeader(1, message));
    EXPECT_EQ(message.Subject(), "First message");
    EXPECT_EQ(message.From().Address(), "alice@example.org");
    EXPECT_TRUE(message.Body().Empty());
    EXPECT_FALSE(s.client.RetrieveHeader(9, message));
    EXPECT_EQ(message.Subject(), "First message");
    ASSERT_TRUE(s.client.RetrieveHeader(3, message));
    EXPECT_EQ(message.Subject(), "no blank line");
    EXPECT_EQ(s.client.MessageCount(), 2);
    EXPECT_EQ(s.Transcript(), AfterLogin({"TOP 1 0", "TOP 9 0", "TOP 3 0", "STAT"}));
}

TEST(RkPOP3Maildrop, RetrieveTopKeepsTheFirstBodyLines) {
    Session s;
    std::string text = "Subject: long\r\nFrom: alice@example.org\r\n\r\n";
    for (int i = 1; i <= 30; ++i)
        text += (i == 2 ? ".dotted " : "line ") + std::to_string(i) + "\r\n";
    s.server.SetMessage(1, text);
    s.client.OpenConnection();
    TRkMessage message;
    ASSERT_TRUE(s.client.RetrieveTop(1, 20, message));
    EXPECT_EQ(message.Subject(), "long");
    ASSERT_EQ(message.Body().Count(), 20) << message.Body().Text();
    EXPECT_EQ(message.Body()[0], "line 1");
    EXPECT_EQ(message.Body()[1], ".dotted 2");
    EXPECT_EQ(message.Body()[19], "line 20");
    EXPECT_FALSE(s.client.RetrieveTop(9, 20, message));
    EXPECT_EQ(message.Subject(), "long");
    EXPECT_THROW(s.client.RetrieveTop(1, -1, message), ERkPOP3Exception);
    EXPECT_EQ(s.client.MessageCount(), 2);
    EXPECT_EQ(s.Transcript(), AfterLogin({"TOP 1 20", "TOP 9 20", "STAT"}));
}

TEST(RkPOP3Maildrop, BodyLinesAfterATopHeaderAreNotKept) {
    Session s(
        std::vector<TScriptStep>{{"TOP", "+OK\r\nSubject: s\r\n\r\nstray body\r\n..dotted\r\n."}});
    s.client.OpenConnection();
    TRkMessage message;
    ASSERT_TRUE(s.client.RetrieveHeader(1, message));
    EXPECT_EQ(message.Subject(), "s");
    EXPECT_TRUE(message.Body().Empty());
    EXPECT_EQ(s.client.MessageCount(), 2);
}

// TOP and UIDL are asked for only when the server lists them or did not answer CAPA.
TEST(RkPOP3Maildrop, CapabilityChecks) {
    struct Case {
        std::string capa;
        bool top, uidl;
    };
    const std::vector<Case> cases = {
        {"+OK\r\nUSER\r\n.", false, false},
        {"+OK\r\ntop\r\nUIDL\r\n.", true, true},
        {"+OK\r\nTOPS\r\nXUIDL\r\n.", false, false},
        {"+OK\r\nSASL PLAIN\r\nUIDL extra\r\n.", false, true},
        {"-ERR no CAPA here", true, true},
    };
    for (const auto& c : cases) {
        // The same list before and after the login.
        Session s({{"CAPA", c.capa}, {"CAPA", c.capa}});
        s.client.OpenConnection();
        TRkMessage message;
        Lines sent;
        if (c.top) {
            EXPECT_TRUE(s.client.RetrieveHeader(1, message)) << c.capa;
            sent.push_back("TOP 1 0");
        } else {
            EXPECT_TRUE(RaisesWithMessage<ERkPOP3CommandNotOffered>(
                [&] { s.client.RetrieveHeader(1, message); }, "The server does not offer TOP."))
                << c.capa;
            EXPECT_TRUE(RaisesWithMessage<ERkPOP3CommandNotOffered>(
                [&] { s.client.RetrieveHeaders(1, 2, message, nullptr); },
                "The server does not offer TOP."))
                << c.capa;
        }
        if (c.uidl) {
            s.client.ListUIDs();
            sent.push_back("UIDL");
        } else {
            std::string uid;
            EXPECT_THROW(s.client.ListUID(1, uid), ERkPOP3CommandNotOffered) << c.capa;
        }
        Lines expected = AfterLogin(sent);
        // A server that refused CAPA is not asked again after the login.
        if (c.capa.rfind("-ERR", 0) == 0) expected.erase(expected.begin() + 3);
        EXPECT_EQ(s.Transcript(), expected) << c.capa;
    }
}

// What a run reports: one entry per event, then the failure that ended it.
struct RunResult {
    Lines events;
    std::string failure;
    bool operator==(const RunResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RunResult& r) {
    for (const auto& e : r.events) out << e << "; ";
    return out << "failure: " << r.failure;
}

RunResult Record(const std::function<void(TRkMessage&, const TRkPOP3MessageEvent&)>& retrieve) {
    RunResult result;
    TRkMessage message;
    const TRkPOP3MessageEvent record = [&](int number, bool accepted) {
        result.events.push_back(std::to_string(number) + (accepted ? " + " : " - ") +
                                message.Subject());
    };
    try {
        retrieve(message, record);
    } catch (const std::exception& e) {
        result.failure = std::string(typeid(e).name()) + ": " + e.what();
    }
    return result;
}

std::string RetrReply(int number) {
    return "+OK\r\nSubject: message " + std::to_string(number) + "\r\n\r\nbody\r\n.";
}

// A run gives what RetrieveMessage in a loop gives: pipelined, one by one, and the loop.
TEST(RkPOP3Maildrop, RetrieveMessagesMatchesTheOneByOneLoop) {
    struct Case {
        const char* name;
        int count;
        std::vector<TScriptStep> retrSteps;
        std::size_t events;  // of the loop, so that the comparison is not between two empties
    };
    const std::vector<Case> cases = {
        {"every message", 40, {}, 40},
        {"a refused number keeps the previous message",
         5,
         {{"RETR", RetrReply(1)}, {"RETR", "-ERR gone"}, {"RETR", RetrReply(3)}},
         5},
        {"a stall inside the third message",
         30,
         {{"RETR", RetrReply(1)},
          {"RETR", RetrReply(2)},
          {"RETR", "+OK\r\nSubject: cut\r\n\r\nfirst body line", TScriptAction::Stall}},
         2},
    };
    for (const auto& c : cases) {
        const auto session = [&](bool pipelining) {
            std::vector<TScriptStep> steps = c.retrSteps;
            // The same list before and after the login.
            steps.push_back({"CAPA", pipelining ? PipeliningCapa : PlainCapa});
            steps.push_back({"CAPA", pipelining ? PipeliningCapa : PlainCapa});
            auto s = std::make_unique<Session>(steps);
            for (int i = 1; i <= c.count; ++i)
                s->server.SetMessage(i, "Subject: message " + std::to_string(i) + "\r\n\r\nbody");
            s->client.SetReadTimeout(300);
            s->client.OpenConnection();
            return s;
        };
        auto loopSession = session(false);
        const RunResult loop = Record([&](TRkMessage& message, const TRkPOP3MessageEvent& event) {
            for (int i = 1; i <= c.count; ++i)
                event(i, loopSession->client.RetrieveMessage(i, message));
        });
        ASSERT_EQ(loop.events.size(), c.events) << c.name;
        for (const bool pipelining : {false, true}) {
            auto s = session(pipelining);
            const RunResult run =
                Record([&](TRkMessage& message, const TRkPOP3MessageEvent& event) {
                    s->client.RetrieveMessages(1, c.count, message, event);
                });
            EXPECT_EQ(run, loop) << c.name << (pipelining ? ", pipelined" : "");
        }
    }
}

// With PIPELINING the client keeps at most PipelineWindow commands in flight, and a failure
// with replies still due closes the connection; one at a time it stays open as after
// RetrieveMessage.
TEST(RkPOP3Maildrop, PipelineWindowAndTheSessionAfterAFailure) {
    for (const bool pipelining : {false, true}) {
        Session s({{"CAPA", pipelining ? PipeliningCapa : PlainCapa},
                   {"CAPA", pipelining ? PipeliningCapa : PlainCapa},
                   {"RETR", "", TScriptAction::Stall}});
        const int count = TRkPOP3::PipelineWindow + 24;
        for (int i = 1; i <= count; ++i) s.server.SetMessage(i, "Subject: m\r\n\r\nbody");
        s.client.SetReadTimeout(300);
        s.client.OpenConnection();
        TRkMessage message;
        EXPECT_THROW(s.client.RetrieveMessages(1, count, message, nullptr), ERkReadTimeout);
        EXPECT_EQ(s.client.IsConnected(), !pipelining);
        Lines expected = AfterLogin({});
        for (int i = 1; i <= (pipelining ? TRkPOP3::PipelineWindow : 1); ++i)
            expected.push_back("RETR " + std::to_string(i));
        EXPECT_EQ(s.Transcript(), expected) << pipelining;
    }
}

TEST(RkPOP3Maildrop, RetrieveHeadersPipelinesTop) {
    Session s({{"CAPA", PipeliningCapa}, {"CAPA", PipeliningCapa}});
    s.client.OpenConnection();
    const RunResult run = Record([&](TRkMessage& message, const TRkPOP3MessageEvent& event) {
        s.client.RetrieveHeaders(1, 3, message, event);
    });
    EXPECT_EQ(run.events, (Lines{"1 + First message", "2 + Grüße", "3 - Grüße"}));
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(s.Transcript(), AfterLogin({"TOP 1 0", "TOP 2 0", "TOP 3 0"}));
}

// An exception from the event ends the run there; replies still due close the session.
TEST(RkPOP3Maildrop, ExceptionFromTheEventEndsTheRun) {
    for (const bool pipelining : {false, true}) {
        Session s({{"CAPA", pipelining ? PipeliningCapa : PlainCapa},
                   {"CAPA", pipelining ? PipeliningCapa : PlainCapa}});
        for (int i = 1; i <= 5; ++i) s.server.SetMessage(i, "Subject: m\r\n\r\nbody");
        s.client.OpenConnection();
        TRkMessage message;
        Lines seen;
        EXPECT_THROW(s.client.RetrieveMessages(1, 5, message,
                                               [&](int number, bool) {
                                                   seen.push_back(std::to_string(number));
                                                   if (number == 2)
                                                       throw std::runtime_error("stop");
                                               }),
                     std::runtime_error);
        EXPECT_EQ(seen, (Lines{"1", "2"}));
        EXPECT_EQ(s.client.IsConnected(), !pipelining);
    }
}

}  // namespace
}  // namespace rook
