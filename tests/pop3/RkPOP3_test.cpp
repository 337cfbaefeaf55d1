// The POP3 session against a scripted server: whole transcripts, failures case by case.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/RkIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ExpectThrow.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"

namespace rook {
namespace {

using test::RaisesWithMessage;
using test::TScriptAction;
using test::TScriptedPop3Server;
using test::TScriptStep;
using Lines = std::vector<std::string>;

using Session = test::ScriptedSession<TRkPOP3>;

// The plain course of a session on the default script: connect, log in, count, fetch each message,
// quit. Other tests change one step of that script and rely on the remaining answers seen here,
// such as a count of 2.
TEST(RkPOP3, ListingSequence) {
    Session s;
    s.client.OpenConnection();
    EXPECT_TRUE(s.client.HasAPOPTimestamp());
    EXPECT_EQ(s.client.APOPTimestamp(), "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_TRUE(s.client.HasCapabilities());
    EXPECT_EQ(s.client.ServerCapabilities().Lines(), (Lines{"TOP", "USER", "UIDL"}));
    const int count = s.client.MessageCount();
    // An assertion rather than an expectation, because the count steers the loop below and a wrong
    // value would make the later comparisons meaningless.
    ASSERT_EQ(count, 2);
    // One object is reused for both messages, so each retrieval has to replace the subject left by
    // the one before.
    TRkMessage message;
    Lines subjects;
    for (int i = 1; i <= count; ++i) {
        ASSERT_TRUE(s.client.RetrieveMessage(i, message));
        subjects.push_back(message.Subject());
    }
    EXPECT_EQ(subjects, (Lines{"First message", "Grüße"}));
    s.client.CloseConnection();
    EXPECT_FALSE(s.client.IsConnected());
    // CAPA goes out twice, before and after the login, because the first request was answered with
    // a list.
    EXPECT_EQ(s.server.Transcript(), (Lines{"CAPA", "USER alice", "PASS secret", "CAPA", "STAT",
                                            "RETR 1", "RETR 2", "QUIT"}));
    EXPECT_EQ(s.statuses, (Lines{"Connected.", "Disconnecting.", "Disconnected."}));
}

TEST(RkPOP3, GreetingTimestamp) {
    // The timestamp runs from the first "<" to the ">" that follows it, brackets included: "<a>
    // <b>" gives "<a>". In "x>y<z" the ">" comes too early and in "<unclosed" it never comes, so
    // both give an empty string. A greeting continued with "+OK-" is read to its end, but the
    // first line supplies the value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+OK ready", ""},
        {"+OK <a> <b>", "<a>"},
        {"+OK x>y<z", ""},
        {"+OK <unclosed", ""},
        {"+OK-first <a>\r\n+OK second <b>", "<a>"},
    };
    for (const auto& [greeting, timestamp] : cases) {
        Session s({{"", greeting}});
        // The timestamp comes from the greeting, so no login is needed; CAPA is still asked, as
        // the transcript shows.
        s.client.SetAutoLogin(false);
        s.client.OpenConnection();
        EXPECT_EQ(s.client.APOPTimestamp(), timestamp) << greeting;
        EXPECT_EQ(s.client.HasAPOPTimestamp(), !timestamp.empty()) << greeting;
        EXPECT_EQ(s.Transcript(), (Lines{"CAPA"})) << greeting;
    }
}

// The bracketed response code is taken off the message, while the line end stays part of it: "-ERR
// [SYS/TEMP] too busy" becomes "too busy" plus CR LF.
TEST(RkPOP3, RefusedGreetingRaisesServerTextAndLeavesConnectionOpen) {
    Session s({{"", "-ERR [SYS/TEMP] too busy"}});
    EXPECT_TRUE(
        RaisesWithMessage<ERkReplyPOP3Error>([&] { s.client.OpenConnection(); }, "too busy\r\n"));
    // A refused greeting differs from a refused login: the client sends nothing, not even QUIT,
    // and closing is left to the caller.
    EXPECT_TRUE(s.client.IsConnected());
    EXPECT_EQ(s.Transcript(), Lines{});
}

// A refused login step: the server's text is the message, nothing more of the login is sent,
// QUIT says goodbye and the connection is closed.
TEST(RkPOP3, RefusedLoginClosesTheConnection) {
    struct Case {
        TScriptStep refusal;
        std::string message;
        Lines transcript;
    };
    // The transcripts show where the login stops: a refused USER keeps PASS from being sent at
    // all. The second row also checks that "[AUTH]" does not end up in the message.
    const std::vector<Case> cases = {
        {{"USER", "-ERR no such user"}, "no such user\r\n", {"CAPA", "USER alice", "QUIT"}},
        {{"PASS", "-ERR [AUTH] invalid password"},
         "invalid password\r\n",
         {"CAPA", "USER alice", "PASS secret", "QUIT"}},
    };
    for (const auto& c : cases) {
        Session s({c.refusal});
        EXPECT_TRUE(
            RaisesWithMessage<ERkReplyPOP3Error>([&] { s.client.OpenConnection(); }, c.message));
        EXPECT_FALSE(s.client.IsConnected());
        EXPECT_EQ(s.server.Transcript(), c.transcript);
        // The clean-up after a failed login reports the same three steps as an ordinary close, so
        // a caller watching the status events sees the session end.
        EXPECT_EQ(s.statuses, (Lines{"Connected.", "Disconnecting.", "Disconnected."}));
    }
}

// A refusal names the command it answered, but never a credential: PASS and APOP by their
// name alone.
TEST(RkPOP3, RefusalRecordsTheCommandWithoutCredential) {
    // The action is a function because a refused STAT can be reached only by a session that has
    // logged in first, while the other refusals come up inside OpenConnection.
    struct Case {
        TScriptStep refusal;
        TRkPOP3AuthenticationType authType;
        std::function<void(TRkPOP3&)> act;
        std::string command;
    };
    const auto open = [](TRkPOP3& client) { client.OpenConnection(); };
    // The first row expects an empty command: a refused greeting answers nothing the client has
    // sent. USER keeps its argument, since the name is not treated as secret, whereas PASS and
    // APOP lose theirs.
    const std::vector<Case> cases = {
        {{"", "-ERR busy"}, atUserPass, open, ""},
        {{"USER", "-ERR no such user"}, atUserPass, open, "USER alice"},
        {{"PASS", "-ERR [AUTH] invalid password"}, atUserPass, open, "PASS"},
        {{"APOP", "-ERR [AUTH] wrong digest"}, atAPOP, open, "APOP"},
        {{"STAT", "-ERR [IN-USE] locked"},
         atUserPass,
         [](TRkPOP3& client) {
             client.OpenConnection();
             client.MessageCount();
         },
         "STAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal.Verb);
        Session s({c.refusal});
        // Must be set before the action runs, because OpenConnection performs the login in the
        // chosen way.
        s.client.SetAuthType(c.authType);
        try {
            c.act(s.client);
            ADD_FAILURE() << "no exception";
        } catch (const ERkReplyPOP3Error& e) {
            EXPECT_EQ(e.Command(), c.command);
            // Looks for the session's password in the recorded command and also in the exception's
            // text, as either could end up in a log.
            EXPECT_EQ(e.Command().find("secret"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
}

TEST(RkPOP3, LoginFailureWhoseQuitFailsToo) {
    // The server hangs up instead of answering the QUIT of the clean-up: the refusal is still
    // what reaches the caller, and the connection is closed all the same.
    Session s({{"PASS", "-ERR go away"}, {"QUIT", "", TScriptAction::Close}});
    EXPECT_TRUE(
        RaisesWithMessage<ERkReplyPOP3Error>([&] { s.client.OpenConnection(); }, "go away\r\n"));
    // The clean-up must finish although its own QUIT got no answer; the transcript below proves
    // that the QUIT was really sent.
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(s.server.Transcript(), (Lines{"CAPA", "USER alice", "PASS secret", "QUIT"}));
}

TEST(RkPOP3, LineBreakOrNulInCredentialIsRefusedBeforeSending) {
    // A line break inside a credential would let the server read "DELE 1" as a command of its own.
    // The third name needs its length given: 5 letters, the NUL and the "x" make 7, whereas a
    // string built without the length would stop at the NUL and be plain "alice".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alice\r\nDELE 1", "secret"},
        {"alice\nDELE 1", "secret"},
        {std::string("alice\0x", 7), "secret"},
        {"alice", "secret\rDELE 1"},
    };
    for (const auto& [user, password] : cases) {
        Session s;
        s.client.SetUsername(user);
        s.client.SetPassword(password);
        EXPECT_TRUE(RaisesWithMessage<ERkInvalidCommand>([&] { s.client.OpenConnection(); },
                                                         RSInvalidCommand));
        EXPECT_FALSE(s.client.IsConnected());
        // The check happens per command, not up front: with a good name, USER has already gone out
        // when the password is refused, so the transcript holds it. The comparison covers the full
        // length, so the name with the NUL inside does not equal "alice".
        const Lines expected =
            user == "alice" ? Lines{"CAPA", "USER alice", "QUIT"} : Lines{"CAPA", "QUIT"};
        EXPECT_EQ(s.server.Transcript(), expected);
    }
}

TEST(RkPOP3, RefusedCapaStillLogsIn) {
    Session s({{"CAPA", "-ERR not supported"}});
    s.client.OpenConnection();
    // A refused CAPA is not an error: the client records that it has no list and carries on with
    // the login.
    EXPECT_FALSE(s.client.HasCapabilities());
    EXPECT_TRUE(s.client.ServerCapabilities().Empty());
    // A server that refused CAPA is not asked again after the login.
    EXPECT_EQ(s.Transcript(), (Lines{"CAPA", "USER alice", "PASS secret"}));
}

TEST(RkPOP3, OffersTLSNeedsAWholeStlsLine) {
    // The match ignores case, so "stls" counts, but it needs the whole line: "STLS now" merely
    // starts with the word and "XSTLS" merely ends with it. An empty list offers nothing.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"+OK\r\nTOP\r\nUSER\r\nstls\r\n.", true},
        {"+OK\r\nSTLS\r\n.", true},
        {"+OK\r\nSTLS now\r\nXSTLS\r\n.", false},
        {"+OK\r\n.", false},
    };
    for (const auto& [capa, offered] : cases) {
        Session s({{"CAPA", capa}});
        s.client.SetAutoLogin(false);
        s.client.OpenConnection();
        EXPECT_EQ(s.client.OffersTLS(), offered) << capa;
    }
}

// A line that begins with a dot is sent with one more in front, so that it can not be taken for
// the end of the list. The client has to remove exactly one: "..DOTTED" becomes ".DOTTED", and
// just the line holding a single dot ends the list.
TEST(RkPOP3, CapabilityLinesAreUnstuffed) {
    Session s({{"CAPA", "+OK\r\n..DOTTED\r\nUSER\r\n."}});
    s.client.SetAutoLogin(false);
    s.client.OpenConnection();
    EXPECT_EQ(s.client.ServerCapabilities().Lines(), (Lines{".DOTTED", "USER"}));
}

TEST(RkPOP3, MessageCount) {
    // A bare "+OK" counts as an empty mailbox and gives 0, but once there is text after the code
    // it has to hold both a count and a size; the next test shows "2" alone being refused. The
    // reply code is matched without regard to case.
    const std::vector<std::pair<std::string, int>> counts = {
        {"+OK 0 0", 0},
        {"+OK 7 12345", 7},
        {"+OK", 0},
        {"+ok 3 1", 3},
        // A size past 32 bits, and words after the size, which servers may send.
        {"+OK 2 99999999999", 2},
        {"+OK 2 320 octets", 2}};
    for (const auto& [reply, count] : counts) {
        Session s({{"STAT", reply}});
        s.client.OpenConnection();
        EXPECT_EQ(s.client.MessageCount(), count) << reply;
    }
}

// What a hostile server sends is bounded and checked: a count that is not plain decimal digits
// is no count, and a capability list does not grow without end.
TEST(RkPOP3, HostileRepliesAreProtocolErrors) {
    // Builds a well-formed list of the given length. With 2 it is "+OK", "X-CAPABILITY-0",
    // "X-CAPABILITY-1" and the final dot, so the number of lines is the one thing that can be
    // wrong with it.
    const auto capabilityList = [](int lines) {
        std::string reply = "+OK";
        for (int i = 0; i < lines; ++i) reply += "\r\nX-CAPABILITY-" + std::to_string(i);
        return reply + "\r\n.";
    };
    struct Case {
        std::string what;
        std::vector<TScriptStep> steps;
        std::string error;
        Lines transcript;
        bool connectedAfter;
    };
    std::vector<Case> cases;
    // The texts cover signs, hexadecimal prefixes, an extra blank, a word, a missing size and
    // trailing letters, in the count or in the size. The long numbers test the ranges: 99999999999
    // is too big for a 32-bit count though accepted as a size elsewhere, and 99999999999999999999
    // exceeds even 64 bits.
    for (const std::string text :
         {"-1 320", "+1 320", "$10 320", "0x10 320", " 2 320", "two 320", "2", "99999999999 1",
          "2 -320", "2 +320", "2 $1F", "2 0x1F", "2 320x", "2 99999999999999999999"}) {
        // The error repeats the server's text unchanged, leading blank included. The connection
        // stays open because the single reply line was read whole, so the next command would still
        // get its own answer.
        cases.push_back({"STAT " + text,
                         {{"STAT", "+OK " + text}},
                         RSPOP3MalformedStat + text,
                         {"CAPA", "USER alice", "PASS secret", "CAPA", "STAT"},
                         true});
    }
    // The rest of an over-long list is still on the connection: no QUIT could be understood.
    cases.push_back({"capability list over the cap",
                     {{"CAPA", capabilityList(TRkPOP3::MaxCapabilityLines + 1)}},
                     RSPOP3TooManyCapabilities,
                     {"CAPA"},
                     false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(c.steps);
        EXPECT_TRUE(RaisesWithMessage<ERkPOP3ProtocolError>(
            [&] {
                // Both calls serve both kinds of row. With an over-long list OpenConnection
                // already raises, so no STAT is sent and the transcript stops at CAPA.
                s.client.OpenConnection();
                s.client.MessageCount();
            },
            c.error));
        EXPECT_EQ(s.client.IsConnected(), c.connectedAfter);
        EXPECT_EQ(s.Transcript(), c.transcript);
    }
    // The handler's own limit error stays behind the protocol error that replaced it.
    Session over({{"CAPA", capabilityList(TRkPOP3::MaxCapabilityLines + 1)}});
    // Caught by hand because the cause, including its type, has to be read from the exception
    // object.
    try {
        over.client.OpenConnection();
        ADD_FAILURE() << "no exception";
    } catch (const ERkPOP3ProtocolError& e) {
        EXPECT_EQ(test::CauseMessage<ERkMaxCaptureLineExceeded>(e),
                  "Maximum number of line allowed exceeded");
    }
    // The other side of the limit: a list of exactly MaxCapabilityLines is accepted. It is
    // scripted twice because the client asks again after the login and the second answer replaces
    // the first.
    Session full({{"CAPA", capabilityList(TRkPOP3::MaxCapabilityLines)},
                  {"CAPA", capabilityList(TRkPOP3::MaxCapabilityLines)}});
    full.client.OpenConnection();
    EXPECT_EQ(full.client.ServerCapabilities().Count(), TRkPOP3::MaxCapabilityLines);
}

// The scripted refusal is used once, so the second STAT gets the default answer. A count of 2
// proves that the refusal was read completely and the session is still in step.
TEST(RkPOP3, RefusedStatRaisesAndLeavesConnectionOpen) {
    Session s({{"STAT", "-ERR [IN-USE] mailbox locked"}});
    s.client.OpenConnection();
    EXPECT_TRUE(RaisesWithMessage<ERkReplyPOP3Error>([&] { s.client.MessageCount(); },
                                                     "mailbox locked\r\n"));
    EXPECT_TRUE(s.client.IsConnected());
    EXPECT_EQ(s.client.MessageCount(), 2);
}

// A refused RETR is reported as false and not as an exception, so a caller can skip a message that
// does not exist and go on.
TEST(RkPOP3, RefusedRetrKeepsMessageAndSessionGoesOn) {
    Session s;
    s.client.OpenConnection();
    TRkMessage message;
    ASSERT_TRUE(s.client.RetrieveMessage(1, message));
    EXPECT_FALSE(s.client.RetrieveMessage(9, message));
    // The object still holds message 1: a refusal must not clear or half fill what the caller
    // passed in.
    EXPECT_EQ(message.Subject(), "First message");
    EXPECT_EQ(s.client.MessageCount(), 2);
    EXPECT_EQ(s.Transcript(),
              (Lines{"CAPA", "USER alice", "PASS secret", "CAPA", "RETR 1", "RETR 9", "STAT"}));
}

// What one message holds never ends a listing: lines past the handler's maximum line length,
// an attachment that can not be decoded, a part cut off by the end of the message. Each
// message keeps its subject and the session stays in step for the next command.
TEST(RkPOP3, MessageContentNeverEndsTheListing) {
    // One line of 100007 characters: 100000 letters and 7 for the two tags.
    const std::string html = "<p>" + std::string(100000, 'h') + "</p>";
    Session s;
    // The message combines the difficulties: a header line of over 30000 characters, the long HTML
    // line, a BinHex part whose data can not be decoded, and a last part that stops within its
    // headers, with neither a blank line nor a closing boundary.
    s.server.SetMessage(1, "Subject: long lines\r\nX-Long: " + std::string(30000, 'x') +
                               "\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                               "Content-Type: text/html\r\n\r\n" +
                               html +
                               "\r\n--b\r\n"
                               "Content-Type: application/mac-binhex40\r\n\r\n:!!!!!!!!:\r\n"
                               "--b\r\nContent-Type: text/plain");
    s.client.OpenConnection();
    TRkMessage message;
    Lines subjects;
    const int count = s.client.MessageCount();
    for (int i = 1; i <= count; ++i) {
        ASSERT_TRUE(s.client.RetrieveMessage(i, message));
        subjects.push_back(message.Subject());
        // The second message goes through the same object, so the subjects compared below also
        // show that the trouble in the first one did not carry over.
        if (i == 1) {
            // The decoding trouble is recorded in the message instead of being raised, which is
            // why RetrieveMessage could return true above.
            EXPECT_NE(message.ContentError(), "");
            // Guards the access to item 0 in the next statement, whose cast relies on the first
            // part being the text/html one.
            ASSERT_GE(message.Parts().Count(), 1);
            // Exactly one line is expected: a reader that cut the text at the maximum line length
            // would deliver several shorter ones.
            EXPECT_EQ(static_cast<TRkText*>(message.Parts().Items(0))->Body().Lines(), Lines{html});
        }
    }
    EXPECT_EQ(subjects, (Lines{"long lines", "Grüße"}));
    EXPECT_EQ(s.Transcript(),
              (Lines{"CAPA", "USER alice", "PASS secret", "CAPA", "STAT", "RETR 1", "RETR 2"}));
}

// The message has no blank line after its header, so the closing dot arrives while headers are
// still being read. It must end the whole message; a client that went on to wait for a body would
// stall or swallow the next reply, which the STAT at the end would reveal.
TEST(RkPOP3, HeaderBlockEndingAtTheDotHasNoBody) {
    Session s;
    s.server.SetMessage(1, "Subject: only headers");
    s.client.OpenConnection();
    TRkMessage message;
    ASSERT_TRUE(s.client.RetrieveMessage(1, message));
    EXPECT_EQ(message.Subject(), "only headers");
    EXPECT_TRUE(message.Body().Empty());
    EXPECT_EQ(s.client.MessageCount(), 2);
}

// The caller learns that the server could not finish the session, but the connection does not stay
// open for that. The status events run through to "Disconnected." as in a normal close.
TEST(RkPOP3, RefusedQuitRaisesYetCloses) {
    Session s({{"QUIT", "-ERR cannot update maildrop"}});
    s.client.OpenConnection();
    EXPECT_TRUE(RaisesWithMessage<ERkReplyPOP3Error>([&] { s.client.CloseConnection(); },
                                                     "cannot update maildrop\r\n"));
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(s.statuses, (Lines{"Connected.", "Disconnecting.", "Disconnected."}));
}

// Read failures after the login raise the handler's exception and leave the connection to the
// caller.
TEST(RkPOP3, ReadFailures) {
    struct Case {
        const char* name;
        TScriptStep step;
        std::function<void(TRkPOP3&)> operation;
        // Each row brings its own check because the expected exception type is a template argument
        // and can not be stored as data.
        std::function<::testing::AssertionResult(const std::function<void()>&)> raises;
        // Whether the connection is still open afterwards; a peer that hung up is noticed.
        bool open = true;
    };
    TRkMessage message;
    // Connects first, so that one action covers the whole session up to the scripted failure. The
    // message is shared by the rows, as its content is not looked at here.
    const auto retrieve = [&message](TRkPOP3& c) {
        c.OpenConnection();
        c.RetrieveMessage(1, message);
    };
    const auto count = [](TRkPOP3& c) {
        c.OpenConnection();
        c.MessageCount();
    };
    const auto connect = [](TRkPOP3& c) { c.OpenConnection(); };
    // The two rows cut off in the middle of a message send the same bytes and differ in what
    // follows: silence ends in a time-out with the connection still open, a hang-up ends in
    // ERkConnClosedGracefully with the connection gone. The first row stalls before the login, and
    // there too the connection is left open.
    const std::vector<Case> cases = {
        {"stall in the capability list",
         {"CAPA", "+OK\r\nUSER", TScriptAction::Stall},
         connect,
         [](auto op) { return RaisesWithMessage<ERkReadTimeout>(op, "Read Timeout"); }},
        {"silent server",
         {"STAT", "", TScriptAction::Stall},
         count,
         [](auto op) { return RaisesWithMessage<ERkReadTimeout>(op, "Read Timeout"); }},
        {"stall in the middle of a message",
         {"RETR", "+OK\r\nSubject: cut\r\n\r\nfirst body line", TScriptAction::Stall},
         retrieve,
         [](auto op) { return RaisesWithMessage<ERkReadTimeout>(op, "Read Timeout"); }},
        {"close in the middle of a message",
         {"RETR", "+OK\r\nSubject: cut\r\n\r\nfirst body line", TScriptAction::Close},
         retrieve,
         [](auto op) { return RaisesWithMessage<ERkConnClosedGracefully>(op, ""); },
         false},
        {"over-long reply line",
         {"STAT", "", TScriptAction::LongLine},
         count,
         [](auto op) { return RaisesWithMessage<ERkReadLnMaxLineLengthExceeded>(op, ""); }},
    };
    for (const auto& c : cases) {
        Session s({c.step});
        // Short, so that the stalling rows finish quickly, and set before the action because the
        // first row already waits inside OpenConnection.
        s.client.SetReadTimeout(300);
        EXPECT_TRUE(c.raises([&] { c.operation(s.client); })) << c.name;
        EXPECT_EQ(s.client.IsConnected(), c.open) << c.name;
    }
}

// A server that sends a byte now and then never lets a wait run out; the line, the reply and
// the capability list still end within the read time-out, and nothing more is sent.
TEST(RkPOP3, EveryWaitEndsWhateverTheServerTrickles) {
    // The limit has to hold for a whole line, reply or list. If each arriving byte started the
    // wait afresh, the trickling rows would never end.
    constexpr int ReadTimeout = 600;
    // In the trickling rows the step's third value is followed by the text that keeps coming. The
    // transcript tells how far the session got: empty means that it never left the greeting.
    struct Case {
        const char* name;
        TScriptStep step;
        Lines transcript;
    } cases[] = {
        {"silent after accept", {"", "", TScriptAction::Stall}, {}},
        {"greeting line without end", {"", "+OK ", TScriptAction::Trickle, "x"}, {}},
        {"blank lines before the greeting", {"", "", TScriptAction::Trickle, "\r\n"}, {}},
        {"greeting continued for ever",
         {"", "+OK-ready\r\n", TScriptAction::Trickle, "+OK-more\r\n"},
         {}},
        {"capability list without end",
         {"CAPA", "+OK\r\n", TScriptAction::Trickle, "X\r\n"},
         {"CAPA"}},
        {"message line without end",
         {"RETR", "+OK\r\nSubject: s\r\n\r\n", TScriptAction::Trickle, "x"},
         {"CAPA", "USER alice", "PASS secret", "CAPA", "RETR 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s({c.step});
        s.client.SetReadTimeout(ReadTimeout);
        TRkMessage message;
        // Taken from the steady clock, which is not affected by changes to the system time during
        // the run.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(RaisesWithMessage<ERkReadTimeout>(
            [&] {
                // The rows that fail in the greeting or the capability list never reach the
                // retrieval; the last row needs it, because its endless line comes in the answer
                // to RETR.
                s.client.OpenConnection();
                s.client.RetrieveMessage(1, message);
            },
            "Read Timeout"));
        // Generous against a slow machine, far below "never".
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(s.Transcript(), c.transcript);
    }
}

// What does not start with "+OK" or "-ERR" is no POP3 server talking: the client says nothing
// more, not even QUIT, and does not wait for lines that look continued.
TEST(RkPOP3, GreetingThatIsNoPOP3ReplyEndsTheSessionAtOnce) {
    // The last one is a TLS alert (handshake failure), as a TLS server answers a plain client.
    for (const std::string& greeting :
         {std::string("-\x16\x03-\x01\xff"), std::string("* OK IMAP4rev1 ready"),
          std::string("220 mail.example.org ESMTP"), std::string("+ go ahead"),
          std::string("\x15\x03\x03\x00\x02\x02\x28", 7)}) {
        SCOPED_TRACE(greeting);
        // The first greeting has a hyphen in fourth place, where "+OK-" would announce another
        // line, and must still be turned away without waiting for one. "+ go ahead" shows that a
        // plus sign alone is not enough. The last greeting is given its length of 7 because a zero
        // byte inside would cut it short.
        Session s({{"", greeting}});
        EXPECT_TRUE(RaisesWithMessage<ERkPOP3NotAGreeting>(
            [&] { s.client.OpenConnection(); },
            "The server's greeting is not a POP3 reply; is this a POP3 server?"));
        EXPECT_FALSE(s.client.IsConnected());
        EXPECT_EQ(s.Transcript(), Lines{});
    }
}

// In the middle of a session an unreadable reply counts as a refusal and is reported with the code
// "-ERR". In the greeting the same kind of text raises ERkPOP3NotAGreeting instead and closes the
// connection.
TEST(RkPOP3, GarbageReplyIsARefusal) {
    Session s({{"STAT", "", TScriptAction::Garbage}});
    s.client.OpenConnection();
    try {
        s.client.MessageCount();
        ADD_FAILURE() << "no exception";
    } catch (const ERkReplyPOP3Error& e) {
        EXPECT_EQ(e.ReplyCode(), "-ERR");
    }
}

// A reply may arrive in pieces, so no step may assume that one read delivers a whole line. The
// count of 4 differs from the default 2 and therefore must come from the dripped answer.
TEST(RkPOP3, RepliesDrippedByteByByte) {
    Session s({{"", "+OK slow <ts@host>", TScriptAction::Drip},
               {"CAPA", "+OK\r\nUSER\r\n.", TScriptAction::Drip},
               {"STAT", "+OK 4 100", TScriptAction::Drip}});
    s.client.OpenConnection();
    EXPECT_EQ(s.client.APOPTimestamp(), "<ts@host>");
    EXPECT_EQ(s.client.MessageCount(), 4);
}

TEST(RkPOP3, TwoRepliesInOneSegment) {
    // USER's reply arrives together with the next one; each command still gets its own.
    Session s({{"USER", "+OK\r\n-ERR early"}});
    // The client must take one line for USER and leave the rest in its buffer. "-ERR early" then
    // answers PASS, so the login fails with the text of the second line.
    EXPECT_TRUE(
        RaisesWithMessage<ERkReplyPOP3Error>([&] { s.client.OpenConnection(); }, "early\r\n"));
}

// Connecting still asks for the capabilities, but neither USER nor PASS follows.
TEST(RkPOP3, WithoutAutoLoginNoCredentialIsSent) {
    Session s;
    s.client.SetAutoLogin(false);
    s.client.OpenConnection();
    EXPECT_EQ(s.Transcript(), (Lines{"CAPA"}));
}

// The APOP digest is computed over the greeting's timestamp, so without one there is nothing to
// send. The client finds this out itself: no APOP command appears in the transcript, and the
// session ends with QUIT as after a refused login.
TEST(RkPOP3, ApopWithoutTimestampClosesTheConnection) {
    Session s({{"", "+OK ready"}});
    s.client.SetAuthType(atAPOP);
    EXPECT_TRUE(RaisesWithMessage<ERkDoesNotSupportAPOP>(
        [&] { s.client.OpenConnection(); }, "Server do not support APOP (no timestamp)"));
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(s.server.Transcript(), (Lines{"CAPA", "QUIT"}));
}

// The port is changed between the two sessions, while the client is closed. The second transcript
// starts with CAPA and a full login, so nothing learned from the first server is taken as still
// valid, while the user name and password are kept.
TEST(RkPOP3, ClientCanConnectAgainAfterClosing) {
    Session s;
    s.client.OpenConnection();
    s.client.CloseConnection();
    TScriptedPop3Server second;
    s.client.SetPort(second.Port());
    s.client.OpenConnection();
    EXPECT_EQ(s.client.MessageCount(), 2);
    s.client.CloseConnection();
    EXPECT_EQ(second.Transcript(),
              (Lines{"CAPA", "USER alice", "PASS secret", "CAPA", "STAT", "QUIT"}));
}

TEST(RkPOP3, ExpectedCodeIsComparedWithoutCaseAndEmptyAcceptsAny) {
    Session s;
    s.client.SetAutoLogin(false);
    s.client.OpenConnection();
    // The expected code is given in small letters, yet the returned one is the server's own "+OK".
    EXPECT_EQ(s.client.SendCommand("NOOP", "+ok"), "+OK");
    // With an empty expectation the caller has to look at the returned code: the refusal comes
    // back as "-ERR" and does not raise. The same command with "+OK" expected raises on the next
    // line.
    EXPECT_EQ(s.client.SendCommand("BOGUS", ""), "-ERR");
    EXPECT_THROW(s.client.SendCommand("BOGUS", "+OK"), ERkReplyPOP3Error);
    EXPECT_EQ(s.Transcript(), (Lines{"CAPA", "NOOP", "BOGUS", "BOGUS"}));
}

TEST(RkPOP3, Defaults) {
    TRkPOP3 client;
    EXPECT_EQ(client.Port(), 110);
    EXPECT_EQ(client.UseTLS(), utNoTLSSupport);
    EXPECT_EQ(client.AuthType(), atUserPass);
    EXPECT_TRUE(client.AutoLogin());
    // Before any connection the last reply already reads "+OK", so looking at it early neither
    // fails nor suggests an error.
    EXPECT_EQ(client.LastReply().Code(), "+OK");
    // The reply object must be the POP3 kind from the start, since a reply class of another
    // protocol would not know these codes.
    EXPECT_NE(dynamic_cast<TRkReplyPOP3*>(&client.LastReply()), nullptr);
}

}  // namespace
}  // namespace rook
