/*
 * Checks how a socket handle object binds, connects, accepts and closes, using real sockets on the
 * loopback interface. The tests share one order of calls: allocate the socket, set addresses or
 * ports, then bind or connect. Expected port numbers come from sockets opened during the test, so
 * no fixed port has to be free on the machine.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "stack/RkSocketHandle.h"
#include "support/ExpectThrow.h"
#include "support/LoopbackPeer.h"

namespace rook {
namespace {

using test::MessageOf;

// A port just below a taken one that is free right now, or 0.
int FreePortBelow(int taken) {
    // The answer holds only for the moment of the probe, since another process may take the port
    // before the caller binds it. Only the bind error becomes 0; other exceptions reach the test.
    TRkSocketHandle probe;
    probe.AllocateHandle(SOCK_STREAM, 0);
    probe.SetIP("127.0.0.1");
    probe.SetPort(taken - 1);
    try {
        probe.BindLocal();
    } catch (const ERkCouldNotBindSocket&) {
        return 0;
    }
    return taken - 1;
}

TEST(RkSocketHandle, BindsToAnEphemeralPortAndReportsIt) {
    TRkSocketHandle handle;
    handle.AllocateHandle(SOCK_STREAM, 0);
    EXPECT_TRUE(handle.HasHandle());
    handle.BindLocal();
    EXPECT_GT(handle.Port(), 0);
    EXPECT_EQ(handle.IP(), "0.0.0.0");
}

TEST(RkSocketHandle, PortRangeSkipsATakenPortFromTheTop) {
    test::TakenPort top;
    const int below = FreePortBelow(top.Port());
    if (below == 0) GTEST_SKIP() << "the port below the taken one is in use";
    TRkSocketHandle handle;
    handle.AllocateHandle(SOCK_STREAM, 0);
    handle.SetIP("127.0.0.1");
    // The range holds just two ports, the free one and the taken one above it. Ending up on the
    // lower one shows that a taken port inside a range is passed over, not reported.
    handle.SetClientPortMin(below);
    handle.SetClientPortMax(top.Port());
    handle.BindLocal();
    EXPECT_EQ(handle.Port(), below);
}

TEST(RkSocketHandle, BindFailures) {
    test::TakenPort taken;
    const std::string range = std::to_string(taken.Port()) + " - " + std::to_string(taken.Port());
    struct TCase {
        int port, min, max;
        std::string message;
    };
    // The second row sets both a port and a range and still gets the plain bind message, so an
    // explicit port wins over the range. A range counts only with port 0, and 6000 to 5000 is
    // rejected as reversed.
    const TCase cases[] = {
        {taken.Port(), 0, 0, "Could not bind socket. Address and port are already in use."},
        {taken.Port(), 10, 20, "Could not bind socket. Address and port are already in use."},
        {0, taken.Port(), taken.Port(), "Can not bind in port range (" + range + ")"},
        {0, 6000, 5000, "Invalid Port Range (6000 - 5000)"},
    };
    for (const TCase& c : cases) {
        TRkSocketHandle handle;
        handle.AllocateHandle(SOCK_STREAM, 0);
        handle.SetIP("127.0.0.1");
        handle.SetPort(c.port);
        handle.SetClientPortMin(c.min);
        handle.SetClientPortMax(c.max);
        EXPECT_EQ(MessageOf<ERkSocketHandleError>([&] { handle.BindLocal(); }), c.message);
    }
}

TEST(RkSocketHandle, IPVersionIsFixedWhileASocketExists) {
    TRkSocketHandle handle;
    handle.SetIPVersion(Rk_IPv6);
    handle.SetIPVersion(Rk_IPv4);
    handle.AllocateHandle(SOCK_STREAM, 0);
    // Setting the version the socket already has is accepted; only a real change throws while the
    // socket exists.
    handle.SetIPVersion(Rk_IPv4);
    EXPECT_EQ(MessageOf<ERkCannotSetIPVersionWhenConnected>([&] { handle.SetIPVersion(Rk_IPv6); }),
              "Cannot change IPVersion when connected");
    handle.CloseHandleSocket();
    EXPECT_FALSE(handle.HasHandle());
    EXPECT_EQ(handle.OsHandle(), Rk_INVALID_SOCKET);
    handle.SetIPVersion(Rk_IPv6);
    EXPECT_EQ(handle.IPVersion(), Rk_IPv6);
}

TEST(RkSocketHandle, ConnectsRefreshesAddressesAndWaitsForData) {
    test::TLoopbackListener listener;
    TRkSocketHandle handle;
    EXPECT_EQ(MessageOf<ERkConnClosedGracefully>([&] { handle.IsReadable(0); }),
              "Connection Closed Gracefully.");
    handle.AllocateHandle(SOCK_STREAM, 0);
    handle.BindLocal();
    handle.SetPeerAddress("127.0.0.1", listener.Port(), Rk_IPv4);
    handle.ConnectToPeer();
    // BindLocal ran without an address, so a concrete IP here shows that connecting read the local
    // address again.
    EXPECT_EQ(handle.IP(), "127.0.0.1");
    EXPECT_EQ(handle.PeerPortNumber(), listener.Port());
    test::TLoopbackConnection peer = listener.Accept();
    EXPECT_FALSE(handle.IsReadable(0));
    peer.Send("hi");
    EXPECT_TRUE(handle.IsReadable(5000));
    TRkByteArray bytes(8);
    EXPECT_EQ(handle.ReceiveInto(bytes), 2);
    EXPECT_EQ(handle.SendFrom(TextToBytes("back")), 4);
    EXPECT_EQ(peer.ReceiveExactly(4), "back");

    // Assign copies the addresses but not the socket, which stays with the first handle alone.
    TRkSocketHandle copy;
    copy.Assign(handle);
    EXPECT_EQ(copy.PeerIPText(), "127.0.0.1");
    EXPECT_EQ(copy.Port(), handle.Port());
    EXPECT_FALSE(copy.HasHandle());

    handle.ResetAddresses(false);
    EXPECT_FALSE(handle.HasHandle());
    EXPECT_EQ(handle.PeerIPText(), "");
    EXPECT_EQ(handle.IP(), "127.0.0.1");
    // The reset closed the socket: the peer sees the end of the stream.
    EXPECT_EQ(peer.ReceiveSome(), "");
}

TEST(RkSocketHandle, AcceptsFromAListeningSocket) {
    TRkSocketHandle server;
    server.AllocateHandle(SOCK_STREAM, 0);
    server.SetIP("127.0.0.1");
    server.BindLocal();
    // Listening must come before the connect. The kernel then completes the connection from its
    // backlog, which lets one thread connect first and accept afterwards.
    SharedStack()->ListenSocket(server.OsHandle(), 1);
    TRkSocketHandle client;
    client.AllocateHandle(SOCK_STREAM, 0);
    client.SetPeerAddress("127.0.0.1", server.Port(), Rk_IPv4);
    client.ConnectToPeer();
    TRkSocketHandle accepted;
    EXPECT_TRUE(accepted.AcceptFrom(server.OsHandle()));
    EXPECT_EQ(accepted.PeerPortNumber(), client.Port());
    EXPECT_EQ(accepted.Port(), server.Port());
}

}  // namespace
}  // namespace rook
