// The command connection and the TCP client against a scripted loopback server.
#include <gtest/gtest.h>

#include "core/RkIOHandlerStack.h"
#include "core/RkReplyRFC.h"
#include "core/RkTCPClient.h"
#include "support/ExpectThrow.h"
#include "support/LoopbackPeer.h"
#include "support/ScriptedPop3Server.h"
#include "support/ScriptedSession.h"

namespace rook {
namespace {

using test::RaisesWithMessage;
using test::TScriptAction;
using test::TScriptStep;
using Lines = std::vector<std::string>;

using Connection = test::ScriptedSession<TRkTCPClient>;

TEST(RkTCPClient, CommandRepliesAreReadUntilComplete) {
    // An empty command marks the greeting, which the server sends unasked. Its blank lines are
    // skipped and the spaces around "220 hello" are trimmed, so the text is just "hello".
    Connection c(
        {{"", "\r\n   \r\n  220 hello  "}, {"NOOP", "250-first\r\n250-second\r\n250 last"}});
    c.client.OpenConnection();
    EXPECT_EQ(c.client.ReadResponse(std::vector<std::int16_t>{220}), 220);
    EXPECT_EQ(c.client.LastReply().Text().Lines(), (Lines{"hello"}));
    // An empty list of accepted codes lets any code through, and the call returns the one
    // received.
    EXPECT_EQ(c.client.SendCommand("NOOP", std::vector<std::int16_t>{}), 250);
    EXPECT_EQ(c.client.LastReply().Text().Lines(), (Lines{"first", "second", "last"}));
}

TEST(RkTCPClient, UnacceptedCodeRaisesTheReplysErrorAndKeepsTheReply) {
    Connection c({{"", "220 hi"}, {"STAT", "550 no such thing"}});
    c.client.OpenConnection();
    // The greeting has to be read first, or STAT would take the 220 line as its own reply.
    c.client.ReadResponse(std::vector<std::int16_t>{});
    try {
        c.client.SendCommand("STAT", 250);
        ADD_FAILURE() << "no exception";
    } catch (const ERkReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
        EXPECT_STREQ(e.what(), "no such thing\r\n");
    }
    // The reply is stored before the error is raised and the connection stays open, so a caller
    // can inspect the code and carry on.
    EXPECT_EQ(c.client.LastReply().Code(), "550");
    EXPECT_TRUE(c.client.IsConnected());
}

TEST(RkTCPClient, SilentServerEndsTheReplyReadWithReadTimeout) {
    Connection c({{"", "", TScriptAction::Stall}});
    c.client.SetReadTimeout(200);
    c.client.OpenConnection();
    EXPECT_TRUE(RaisesWithMessage<ERkReadTimeout>(
        [&] { c.client.ReadResponse(std::vector<std::int16_t>{}); }, "Read Timeout"));
}

TEST(RkTCPClient, CommandWithLineBreakIsNotSent) {
    Connection c({{"", "220 hi"}, {"NOOP", "250 ok"}});
    c.client.OpenConnection();
    c.client.ReadResponse(std::vector<std::int16_t>{});
    // Covers \r\n, a bare \n, a trailing \r and an embedded NUL. The explicit length 5 is needed
    // because a string built from the literal alone would stop at "NO".
    for (const std::string& text :
         std::vector<std::string>{"NOOP\r\nQUIT", "NOOP\nQUIT", "NOOP\r", std::string("NO\0OP", 5)})
        EXPECT_TRUE(RaisesWithMessage<ERkInvalidCommand>([&] { c.client.SendCommand(text, -1); },
                                                         RSInvalidCommand));
    c.client.SendCommand("NOOP", -1);
    c.client.CloseConnection();
    // Just the one valid NOOP arrived, so no part of the refused texts was sent.
    EXPECT_EQ(c.server.Transcript(), (Lines{"NOOP"}));
}

TEST(RkTCPClient, SettingsAreCheckedBeforeAnyHandlerIsMade) {
    TRkTCPClient client;
    client.SetPort(110);
    EXPECT_THROW(client.OpenConnection(), ERkHostRequired);
    client.SetHost("127.0.0.1");
    // Port 0 counts as not set, so the host check passes and the port check raises.
    client.SetPort(0);
    EXPECT_THROW(client.OpenConnection(), ERkPortRequired);
    // Still null after both failures, which shows that the checks run before a handler is created.
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_TRUE(RaisesWithMessage<ERkNotConnected>([&] { client.SendCommand("NOOP", -1); },
                                                   "Not connected."));
}

TEST(RkTCPClient, FailedConnectReleasesOnlyAnImplicitHandler) {
    const test::TakenPort closed;
    TRkTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(closed.Port());
    EXPECT_THROW(client.OpenConnection(), ERkSocketError);
    // The handler the client made for itself is dropped after the failed connect, while the
    // caller's own handler below stays attached, though closed.
    EXPECT_EQ(client.IOHandler(), nullptr);

    // Declared after the client, so it is destroyed first while still attached; this relies on the
    // client forgetting a destroyed handler.
    TRkIOHandlerStack handler;
    client.SetIOHandler(&handler);
    EXPECT_THROW(client.OpenConnection(), ERkSocketError);
    EXPECT_EQ(client.IOHandler(), &handler);
    EXPECT_FALSE(handler.HandlerOpen());
}

TEST(RkTCPClient, ConnectWhileConnectedIsRefused) {
    Connection c;
    c.client.OpenConnection();
    EXPECT_TRUE(RaisesWithMessage<ERkAlreadyConnected>([&] { c.client.OpenConnection(); },
                                                       "Already connected."));
    EXPECT_TRUE(c.client.IsConnected());
    // The refused second open adds no status and leaves the first connection up.
    EXPECT_EQ(c.statuses, (Lines{"Connected."}));
}

TEST(RkTCPClient, StatusTextsInOrderAndNoneWhenAlreadyClosed) {
    Connection c;
    int disconnected = 0;
    c.client.OnDisconnected = [&](TComponent*) { ++disconnected; };
    c.client.OpenConnection();
    c.client.CloseConnection();
    // A second close does nothing: no further status texts and no second OnDisconnected call.
    c.client.CloseConnection();
    EXPECT_EQ(c.statuses, (Lines{"Connected.", "Disconnecting.", "Disconnected."}));
    EXPECT_EQ(disconnected, 1);
}

TEST(RkTCPClient, HandlerSettingsFollowTheClient) {
    TRkTCPClient client;
    client.SetHost("localhost");
    client.SetPort(2110);
    client.SetReadTimeout(1234);
    TRkIOHandlerStack handler;
    client.SetIOHandler(&handler);
    // Values set before the handler existed are passed on when it is attached; later changes, such
    // as port 2111, go straight through.
    EXPECT_EQ(handler.Host(), "localhost");
    EXPECT_EQ(handler.Port(), 2110);
    EXPECT_EQ(handler.ReadTimeout(), 1234);
    client.SetPort(2111);
    EXPECT_EQ(handler.Port(), 2111);
    // Works the other way too: with a handler attached, the client reports the handler's timeout,
    // 99 rather than its earlier 1234.
    handler.SetReadTimeout(99);
    EXPECT_EQ(client.ReadTimeout(), 99);
    EXPECT_EQ(handler.WorkTarget(), &client);
    client.SetIOHandler(nullptr);
    // Detaching clears the back pointer, so the handler can't call into a client that no longer
    // uses it.
    EXPECT_EQ(handler.WorkTarget(), nullptr);
}

TEST(RkTCPClient, DestroyedHandlerIsForgotten) {
    TRkTCPClient client;
    {
        // The inner scope destroys the handler while the client lives on; both accessors must then
        // return null, not a dangling pointer.
        TRkIOHandlerStack handler;
        client.SetIOHandler(&handler);
        EXPECT_EQ(client.SocketIOHandler(), &handler);
    }
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_EQ(client.SocketIOHandler(), nullptr);
}

}  // namespace
}  // namespace rook
