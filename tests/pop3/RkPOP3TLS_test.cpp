// When and how the POP3 client starts TLS, with a stand-in TLS handler and a scripted server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/RkIOHandlerStack.h"
#include "pop3/RkPOP3.h"
#include "support/ExpectThrow.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"
#include "support/TLSStandIn.h"

namespace rook {
namespace {

using test::RaisesWithMessage;
using test::TScriptAction;
using test::TScriptStep;
using test::TTLSStandIn;
using Lines = std::vector<std::string>;

// The lone dot ends the multi-line reply, so the client reads two capabilities, USER and STLS. A
// script that starts with this answer gets past the question of whether TLS is offered and on to
// the STLS command itself.
const std::string CapaWithStls = "+OK\r\nUSER\r\nSTLS\r\n.";

// The session's client over a TLS stand-in.
struct Session : test::ScriptedSession<TRkPOP3> {
    explicit Session(std::vector<TScriptStep> steps = {}) : ScriptedSession(std::move(steps)) {
        client.SetIOHandler(&handler);
    }
    // Takes a braced list of steps as it stands and passes it on as a vector, so that both ways of
    // building a session attach the handler in the one constructor above.
    Session(std::initializer_list<TScriptStep> steps) : Session(std::vector<TScriptStep>(steps)) {}
    // Owned through a pointer so that a test can destroy it while it is attached.
    std::unique_ptr<TTLSStandIn> ownedHandler = std::make_unique<TTLSStandIn>();
    // Must stay below ownedHandler, which its initializer dereferences. It is bound once: after
    // ownedHandler.reset() it refers to a destroyed object, so a test that drops the handler must
    // not use this name again.
    TTLSStandIn& handler = *ownedHandler;
};

// Setting a mode moves the port between the two defaults, 110 and 995, for as long as the port is
// still a default one.
TEST(RkPOP3TLS, PortFollowsTheModeUnlessTheUserChoseAnother) {
    TTLSStandIn handler;
    TRkPOP3 client;
    client.SetIOHandler(&handler);
    ASSERT_EQ(client.Port(), 110);
    client.SetUseTLS(utUseImplicitTLS);
    EXPECT_EQ(client.Port(), 995);
    // The new port has to reach the attached handler as well as the client's own property.
    EXPECT_EQ(handler.Port(), 995);
    client.SetUseTLS(utUseExplicitTLS);
    EXPECT_EQ(client.Port(), 110);
    // Going through implicit TLS first puts the port at 995, so the 110 expected below is a real
    // move back and not a value left over from the explicit mode.
    client.SetUseTLS(utUseImplicitTLS);
    client.SetUseTLS(utNoTLSSupport);
    EXPECT_EQ(client.Port(), 110);

    // 2110 is neither default and so counts as the user's choice. The loop then enters and leaves
    // implicit TLS, the mode that would otherwise pull the port to 995 and back.
    client.SetPort(2110);
    for (TRkUseTLS mode : {utUseImplicitTLS, utUseRequireTLS, utNoTLSSupport, utUseExplicitTLS}) {
        client.SetUseTLS(mode);
        EXPECT_EQ(client.Port(), 2110) << mode;
    }
}

// A handler that can not do TLS and no handler at all are refused alike, for each of the three TLS
// modes.
TEST(RkPOP3TLS, TLSModesNeedATLSHandler) {
    TRkIOHandlerStack plain;
    TRkPOP3 withPlain;
    withPlain.SetIOHandler(&plain);
    TRkPOP3 withNone;
    for (TRkPOP3* client : {&withPlain, &withNone}) {
        for (TRkUseTLS mode : {utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS}) {
            EXPECT_TRUE(RaisesWithMessage<ERkTLSClientSSLIOHandlerRequred>(
                [&] { client->SetUseTLS(mode); }, "SSL IOHandler is required for this setting"));
            // Checked after each refusal: a setter that stored the mode or moved to port 995
            // before raising would be caught here.
            EXPECT_EQ(client->UseTLS(), utNoTLSSupport);
            EXPECT_EQ(client->Port(), 110);
        }
    }
}

// Replacing the handler is not an error even though the mode needs TLS: the mode falls back to
// none and the port from 995 to 110. Destroying the attached handler is different; there the mode
// stays and the next connect raises, as TLSNeverFallsBackToTheClear shows.
TEST(RkPOP3TLS, PlainHandlerReplacingTheTLSHandlerResetsModeAndPort) {
    TTLSStandIn tls;
    TRkIOHandlerStack plain;
    TRkPOP3 client;
    client.SetIOHandler(&tls);
    client.SetUseTLS(utUseImplicitTLS);
    client.SetIOHandler(&plain);
    EXPECT_EQ(client.UseTLS(), utNoTLSSupport);
    EXPECT_EQ(client.Port(), 110);
}

// The refusal does not depend on the value: utNoTLSSupport is already in force here, and setting
// it again raises just as a change to explicit TLS does. The connection survives both attempts.
TEST(RkPOP3TLS, ModeCannotBeSetWhileConnected) {
    Session s;
    s.client.SetAutoLogin(false);
    s.client.OpenConnection();
    for (TRkUseTLS mode : {utNoTLSSupport, utUseExplicitTLS})
        EXPECT_TRUE(RaisesWithMessage<ERkTLSClientCanNotSetWhileConnected>(
            [&] { s.client.SetUseTLS(mode); },
            "This value can not be set while the client is connected."));
    EXPECT_EQ(s.client.UseTLS(), utNoTLSSupport);
    EXPECT_TRUE(s.client.IsConnected());
}

TEST(RkPOP3TLS, HandlerModeIsSetBeforeConnecting) {
    const std::vector<std::pair<TRkUseTLS, bool>> cases = {
        {utNoTLSSupport, true}, {utUseImplicitTLS, false}, {utUseExplicitTLS, true}};
    for (const auto& [mode, plain] : cases) {
        Session s;
        s.client.SetAutoLogin(false);
        s.client.SetUseTLS(mode);
        s.client.OpenConnection();
        EXPECT_EQ(s.handler.PlainMode(), plain) << mode;
        EXPECT_EQ(s.handler.Handshakes, 0) << mode;
    }
}

// The start of TLS inside the session, mode by mode, with and without event handlers.
TEST(RkPOP3TLS, FailurePaths) {
    // None leaves both events unassigned, which is not the same as either answer. Without a
    // handler a missing offer is passed over and the login goes on, but a refused STLS raises;
    // Continue and Stop override that in explicit mode.
    enum Handler { None, Continue, Stop };
    // One row gives the mode, the server's script, whether the handshake fails and what the event
    // handler answers; the rest is the outcome. The event count matters as much as the error: rows
    // in required mode expect 0 even with a Continue handler attached, because that mode must not
    // ask whether it may go on without TLS.
    struct Case {
        const char* name;
        TRkUseTLS mode;
        std::vector<TScriptStep> steps;
        bool failHandshake;
        Handler handler;
        std::string error;  // empty: the login succeeds
        Lines transcript;
        int events;
    };
    // The second CAPA is sent after the login, since the first one was answered with a list. A row
    // whose CAPA is refused would not see it.
    const Lines plainLogin = {"CAPA", "USER alice", "PASS secret", "CAPA"};
    const std::vector<Case> cases = {
        {"explicit, not offered", utUseExplicitTLS, {}, false, None, "", plainLogin, 0},
        {"explicit, not offered, handler lets it go on",
         utUseExplicitTLS,
         {},
         false,
         Continue,
         "",
         plainLogin,
         1},
        {"explicit, not offered, handler stops",
         utUseExplicitTLS,
         {},
         false,
         Stop,
         RSTLSNotAvailable,
         {"CAPA", "QUIT"},
         1},
        {"required, not offered",
         utUseRequireTLS,
         {},
         false,
         Continue,
         RSTLSNotAvailable,
         {"CAPA", "QUIT"},
         0},
        {"required, CAPA refused",
         utUseRequireTLS,
         {{"CAPA", "-ERR"}},
         false,
         None,
         RSTLSNotAvailable,
         {"CAPA", "QUIT"},
         0},
        {"explicit, STLS refused",
         utUseExplicitTLS,
         {{"CAPA", CapaWithStls}, {"STLS", "-ERR no"}},
         false,
         None,
         RSTLSCommandFailed,
         {"CAPA", "STLS", "QUIT"},
         0},
        {"explicit, STLS refused, handler lets it go on",
         utUseExplicitTLS,
         {{"CAPA", CapaWithStls}, {"STLS", "-ERR no"}},
         false,
         Continue,
         "",
         {"CAPA", "STLS", "USER alice", "PASS secret", "CAPA"},
         1},
        {"required, STLS refused",
         utUseRequireTLS,
         {{"CAPA", CapaWithStls}, {"STLS", "-ERR no"}},
         false,
         Continue,
         RSTLSNotAvailable,
         {"CAPA", "STLS", "QUIT"},
         0},
        // A failed handshake leaves nothing to go on with: closed without a QUIT in the
        // clear, whatever the events would say.
        {"explicit, handshake fails",
         utUseExplicitTLS,
         {{"CAPA", CapaWithStls}},
         true,
         None,
         "stand-in handshake failed",
         {"CAPA", "STLS"},
         0},
        {"explicit, handshake fails, handler would let it go on",
         utUseExplicitTLS,
         {{"CAPA", CapaWithStls}},
         true,
         Continue,
         "stand-in handshake failed",
         {"CAPA", "STLS"},
         0},
        {"required, handshake fails",
         utUseRequireTLS,
         {{"CAPA", CapaWithStls}},
         true,
         Continue,
         "stand-in handshake failed",
         {"CAPA", "STLS"},
         0},
    };
    for (const auto& c : cases) {
        Session s(c.steps);
        // Has to be set before OpenConnection, which runs the whole path from the greeting through
        // STLS to the login.
        s.handler.FailHandshake = c.failHandshake;
        s.client.SetUseTLS(c.mode);
        int events = 0;
        // The same handler serves both events, so the count shows how often the client asked at
        // all, whichever event it used.
        if (c.handler != None) {
            // Captured by value below because it goes out of scope with this block, while the
            // handler is called later from OpenConnection. The counter is captured by reference so
            // that the calls remain visible to the test.
            const bool goOn = c.handler == Continue;
            const auto handler = [&events, goOn](TComponent*, bool& continueSession) {
                ++events;
                continueSession = goOn;
            };
            s.client.OnTLSNotOffered = handler;
            s.client.OnTLSCommandRefused = handler;
        }
        if (c.error.empty()) {
            EXPECT_NO_THROW(s.client.OpenConnection()) << c.name;
            EXPECT_TRUE(s.client.IsConnected()) << c.name;
            // Passing false closes without a QUIT, which is why the transcripts of the successful
            // rows end with the last CAPA.
            s.client.CloseConnection(false);
        } else {
            // Written out instead of using RaisesWithMessage because the exception object itself
            // is needed for the checks on its type and its cause.
            try {
                s.client.OpenConnection();
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const ERkTLSClientException& e) {
                // The handshake type must appear exactly in the rows that make the handshake fail.
                // A missing offer or a refused STLS has to raise something else under the common
                // base class.
                EXPECT_EQ(e.what(), c.error) << c.name;
                EXPECT_EQ(c.failHandshake,
                          dynamic_cast<const ERkTLSClientTLSHandShakeFailed*>(&e) != nullptr)
                    << c.name;
                // The handshake's own failure is kept behind the one that names it.
                EXPECT_EQ(test::CauseMessage(e),
                          c.failHandshake ? "stand-in handshake failed" : "(no cause)")
                    << c.name;
            }
            EXPECT_FALSE(s.client.IsConnected()) << c.name;
        }
        EXPECT_EQ(s.server.Transcript(), c.transcript) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
    }
}

// Once TLS is asked for, nothing goes out in the clear: not after the TLS handler was
// destroyed while attached, not when a live TLS session is asked to connect again.
TEST(RkPOP3TLS, TLSNeverFallsBackToTheClear) {
    // Each row carries its own action and its own check as functions, because the rows differ in
    // more than data: three lose the handler before connecting, one connects twice.
    struct Case {
        const char* name;
        TRkUseTLS mode;
        std::vector<TScriptStep> steps;
        // Brings the client into the state of the case and makes the call that must raise.
        std::function<void(Session&)> act;
        std::string error;
        Lines transcript;
        // What must hold afterwards besides the transcript.
        std::function<void(Session&)> check;
    };
    // Runs after SetUseTLS, so the mode was accepted with a TLS handler present and the handler
    // vanishes afterwards. OpenConnection must then raise instead of connecting by some other
    // handler.
    const auto destroyHandler = [](Session& f) {
        f.ownedHandler.reset();
        f.client.OpenConnection();
    };
    // A null IOHandler shows two things: the client noticed the destruction and did not put a
    // plain handler in its place. The server has seen no connection at all.
    const auto handlerWasNotReplaced = [](Session& f) {
        EXPECT_FALSE(f.server.Connected());
        EXPECT_EQ(f.client.IOHandler(), nullptr);
        EXPECT_EQ(f.client.Port(), f.server.Port()) << "the port stays the one chosen";
    };
    struct TSessionState {
        std::vector<bool> plainModes;
        std::string timestamp;
        Lines capabilities;
    };
    // Shared through a pointer because std::function keeps copies of the lambdas. The action fills
    // the snapshot and the check reads it later, so both copies must reach the same object.
    auto before = std::make_shared<TSessionState>();
    // PIPELINING appears in the lists sent after STLS but not in the first one, so finding it
    // proves that the list came from under TLS.
    const Lines underTLS = {"USER", "PIPELINING"};
    const std::vector<Case> cases = {
        {"implicit, TLS handler destroyed",
         utUseImplicitTLS,
         {},
         destroyHandler,
         RSTLSHandlerRequired,
         {},
         handlerWasNotReplaced},
        {"required, TLS handler destroyed",
         utUseRequireTLS,
         {},
         destroyHandler,
         RSTLSHandlerRequired,
         {},
         handlerWasNotReplaced},
        {"explicit, TLS handler destroyed",
         utUseExplicitTLS,
         {},
         destroyHandler,
         RSTLSHandlerRequired,
         {},
         handlerWasNotReplaced},
        {"second connect of a session that started TLS with STLS",
         utUseRequireTLS,
         {{"CAPA", CapaWithStls},
          {"CAPA", "+OK\r\nUSER\r\nPIPELINING\r\n."},
          {"CAPA", "+OK\r\nUSER\r\nPIPELINING\r\n."}},
         [before](Session& f) {
             // The first connect must succeed. Its state is copied before the second one, which
             // raises and must leave what was copied unchanged.
             f.client.OpenConnection();
             *before = {f.handler.PlainModes, f.client.APOPTimestamp(),
                        f.client.ServerCapabilities().Lines()};
             f.client.OpenConnection();
         },
         RSAlreadyConnected,
         {"CAPA", "STLS", "CAPA", "USER alice", "PASS secret", "CAPA", "STAT"},
         [before, underTLS](Session& f) {
             EXPECT_TRUE(f.client.IsConnected());
             EXPECT_FALSE(f.handler.PlainMode());
             // Compared as a whole with the copy, so that a change of mode made by the refused
             // call would show even if it was taken back.
             EXPECT_EQ(f.handler.PlainModes, before->plainModes);
             EXPECT_EQ(f.client.APOPTimestamp(), before->timestamp);
             // Without this, two empty timestamps would pass for an unchanged one.
             EXPECT_FALSE(before->timestamp.empty());
             EXPECT_EQ(f.client.ServerCapabilities().Lines(), underTLS);
             // The session goes on under TLS as before.
             EXPECT_EQ(f.client.MessageCount(), 2);
             f.client.CloseConnection(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session f(c.steps);
        f.client.SetUseTLS(c.mode);
        EXPECT_TRUE(test::RaisesWithMessage<ERkException>([&] { c.act(f); }, c.error));
        // Has to come before the transcript is read: in the last row the check itself sends the
        // closing STAT and hangs up.
        c.check(f);
        // A server nobody connected to has nothing to wait for.
        EXPECT_EQ(f.server.Connected() ? f.server.Transcript() : f.server.LinesSoFar(),
                  c.transcript);
    }
}

// The three CAPA answers are used up in order: before STLS, after the handshake, after the login.
// The first list holds STLS and the later ones do not, so the list compared below shows that
// nothing from the plain-text answer was kept.
TEST(RkPOP3TLS, CapabilitiesAreReadAgainUnderTLS) {
    Session s({{"CAPA", CapaWithStls},
               {"CAPA", "+OK\r\nUSER\r\nSASL PLAIN\r\n."},
               {"CAPA", "+OK\r\nUSER\r\nSASL PLAIN\r\n."}});
    s.client.SetUseTLS(utUseRequireTLS);
    s.client.OpenConnection();
    EXPECT_EQ(s.handler.Handshakes, 1);
    EXPECT_FALSE(s.handler.PlainMode());
    EXPECT_EQ(s.client.ServerCapabilities().Lines(), (Lines{"USER", "SASL PLAIN"}));
    s.client.CloseConnection(false);
    EXPECT_EQ(s.server.Transcript(),
              (Lines{"CAPA", "STLS", "CAPA", "USER alice", "PASS secret", "CAPA"}));
}

TEST(RkPOP3TLS, ReplyPipelinedAfterStlsClosesWithoutHandshake) {
    // Bytes behind the "+OK" to STLS arrived in plain text; taken after the handshake they would
    // pass for protected data.
    Session s(
        {{"CAPA", CapaWithStls}, {"STLS", "+OK begin\r\n+OK injected", TScriptAction::Stall}});
    // The scripted reply is two lines in one go, "+OK begin" and "+OK injected". The first is a
    // valid yes to STLS, so the error must come from noticing the second still waiting in the
    // buffer.
    s.client.SetUseTLS(utUseExplicitTLS);
    EXPECT_TRUE(RaisesWithMessage<ERkTLSClientUnexpectedData>([&] { s.client.OpenConnection(); },
                                                              RSTLSUnexpectedData));
    EXPECT_FALSE(s.client.IsConnected());
    // The order is what counts: the waiting bytes are found before TLS is started, so the
    // handshake count stays 0. The transcript ends at STLS because no QUIT is sent either.
    EXPECT_EQ(s.handler.Handshakes, 0);
    EXPECT_EQ(s.server.Transcript(), (Lines{"CAPA", "STLS"}));
}

}  // namespace
}  // namespace rook
