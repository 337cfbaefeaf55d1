#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <memory>

#include "core/RkIOHandlerStack.h"
#include "support/ExpectThrow.h"
#include "support/LoopbackPeer.h"

namespace rook {
namespace {

using test::TLoopbackConnection;
using test::TLoopbackListener;
using test::TPeerStep;

// A stack handler that records its status texts.
struct TRecordingHandler : TRkIOHandlerStack {
    std::vector<std::string> statuses;
    TRecordingHandler() {
        OnStatus = [this](TComponent*, TRkStatus, const std::string& text) {
            statuses.push_back(text);
        };
    }
    int Count(const std::string& text) const {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), text));
    }
};

using test::MessageOf;

// A handler connected to a loopback listener, and the accepted peer.
struct TConnected {
    TLoopbackListener listener;
    TRecordingHandler handler;
    TLoopbackConnection peer;

    explicit TConnected(bool ipv6 = false) : listener(ipv6) {
        handler.SetIPVersion(ipv6 ? Rk_IPv6 : Rk_IPv4);
        handler.SetHost(ipv6 ? "::1" : "127.0.0.1");
        handler.SetPort(listener.Port());
        handler.OpenHandler();
        peer = listener.Accept();
    }
};

// ---------------------------------------------------------------------------------------
// Settings

TEST(RkIOHandlerSocket, DestinationSplitsAtTheLastColon) {
    struct TCase {
        std::string destination;
        int defaultPort;
        std::string host;
        int port;
    };
    const TCase cases[] = {
        {"server:995", 0, "server", 995}, {"server", 0, "old", 1},  {"h:abc", 110, "h", 110},
        {"h: 25 ", 110, "h", 25},         {"a:b:26", 0, "a:b", 26},
    };
    for (const TCase& c : cases) {
        TRkIOHandlerStack handler;
        handler.SetHost("old");
        handler.SetPort(1);
        handler.SetDefaultPort(c.defaultPort);
        handler.SetDestination(c.destination);
        EXPECT_EQ(handler.Host(), c.host) << c.destination;
        EXPECT_EQ(handler.Port(), c.port) << c.destination;
    }
    TRkIOHandlerStack handler;
    handler.SetHost("mail");
    handler.SetDefaultPort(110);
    handler.SetPort(110);
    EXPECT_EQ(handler.Destination(), "mail");
    handler.SetPort(995);
    EXPECT_EQ(handler.Destination(), "mail:995");
    handler.SetPort(0);
    EXPECT_EQ(handler.Destination(), "mail");
}

TEST(RkIOHandlerSocket, DefaultsAndTheDisabledProxy) {
    TRkIOHandlerStack handler;
    EXPECT_EQ(handler.ReadTimeout(), -1);
    EXPECT_EQ(handler.ConnectTimeout(), 0);
    EXPECT_EQ(handler.MaxLineLength(), 16384);
    EXPECT_EQ(handler.RecvBufferSize(), 32768);
    EXPECT_TRUE(handler.UseNagle());
    EXPECT_EQ(handler.IPVersion(), Rk_IPv4);
    EXPECT_EQ(handler.Binding(), nullptr);
    TRkCustomTransparentProxy* proxy = handler.TransparentProxy();
    ASSERT_NE(proxy, nullptr);
    EXPECT_FALSE(proxy->Enabled());
    EXPECT_EQ(proxy->Port(), 1080);
    handler.SetTransparentProxy(nullptr);

    // An owned proxy is referenced and forgotten when destroyed; one without owner is copied.
    TComponent owner;
    auto* shared = new TRkSocksInfo(&owner);
    handler.SetTransparentProxy(shared);
    EXPECT_EQ(handler.TransparentProxy(), shared);
    delete shared;
    TRkSocksInfo loose;
    loose.SetHost("proxy");
    handler.SetTransparentProxy(&loose);
    EXPECT_NE(handler.TransparentProxy(), &loose);
    EXPECT_EQ(handler.TransparentProxy()->Host(), "proxy");
}

// ---------------------------------------------------------------------------------------
// Connecting

TEST(RkIOHandlerStack, AnAddressConnectsWithoutResolvingAHostNameResolvesFirst) {
    TLoopbackListener listener;
    struct TCase {
        std::string host;
        std::vector<std::string> statuses;
    };
    const TCase cases[] = {
        {"127.0.0.1", {"Connecting to 127.0.0.1."}},
        {"localhost", {"Resolving hostname localhost.", "Connecting to 127.0.0.1."}},
    };
    for (const TCase& c : cases) {
        TRecordingHandler handler;
        handler.SetHost(c.host);
        handler.SetPort(listener.Port());
        handler.OpenHandler();
        EXPECT_EQ(handler.statuses, c.statuses);
        EXPECT_TRUE(handler.HasSocket());
        EXPECT_EQ(handler.Binding()->PeerPortNumber(), listener.Port());
        TLoopbackConnection peer = listener.Accept();
        handler.CloseHandler();
        EXPECT_FALSE(handler.HasSocket());
        EXPECT_NE(handler.Binding(), nullptr);
    }
}

TEST(RkIOHandlerStack, NoHostOrPortOpensWithoutConnecting) {
    TRkIOHandlerStack handler;
    EXPECT_EQ(MessageOf<ERkException>([&] { handler.ReadLine(); }), "Not Connected");
    handler.SetPort(110);
    handler.OpenHandler();
    EXPECT_TRUE(handler.HandlerOpen());
    EXPECT_FALSE(handler.HasSocket());
    EXPECT_FALSE(handler.IsConnected());
    EXPECT_EQ(MessageOf<ERkConnClosedGracefully>([&] { handler.ReadLine(); }),
              "Connection Closed Gracefully.");
}

TEST(RkIOHandlerStack, RefusedConnectIs10061WithOrWithoutATimeLimit) {
    test::TakenPort closed;
    // -1: on the connect thread, without a limit.
    for (int connectTimeout : {0, 300, -1}) {
        TRkIOHandlerStack handler;
        handler.SetHost("127.0.0.1");
        handler.SetPort(closed.Port());
        handler.SetConnectTimeout(connectTimeout);
        const int threadsBefore = TRkConnectThread::ThreadsStarted();
        try {
            handler.OpenHandler();
            FAIL() << "connected to a closed port";
        } catch (const ERkSocketError& e) {
            EXPECT_EQ(e.LastError(), 10061);
            EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
        }
        // Without a time limit the connect runs on the calling thread.
        EXPECT_EQ(TRkConnectThread::ThreadsStarted() - threadsBefore, connectTimeout ? 1 : 0);
    }
}

TEST(RkIOHandlerStack, ConnectTimeLimitClosesTheSocket) {
    TLoopbackListener listener(false, 0);
    if (!listener.FillBacklog()) GTEST_SKIP() << "this system accepts every loopback connect";
    TRecordingHandler handler;
    handler.SetHost("127.0.0.1");
    handler.SetPort(listener.Port());
    handler.SetConnectTimeout(300);
    EXPECT_EQ(MessageOf<ERkConnectTimeout>([&] { handler.OpenHandler(); }), "Connect timed out.");
    EXPECT_FALSE(handler.HasSocket());
    EXPECT_EQ(handler.statuses, (std::vector<std::string>{"Connecting to 127.0.0.1."}));
}

TEST(RkIOHandlerStack, IPv6Loopback) {
    if (!test::LoopbackIPv6Available()) GTEST_SKIP() << "no IPv6 loopback here";
    TConnected c(true);
    EXPECT_EQ(c.handler.statuses, (std::vector<std::string>{"Connecting to ::1."}));
    EXPECT_EQ(c.handler.Binding()->PeerIPText(), "0:0:0:0:0:0:0:1");
    c.handler.WriteLine("ping");
    EXPECT_EQ(c.peer.ReceiveExactly(6), "ping\r\n");
    c.peer.Send("pong\r\n");
    EXPECT_EQ(c.handler.ReadLine(), "pong");
}

// Whether name resolves to IPv6 addresses only here.
bool OnlyIPv6Name(const char* name) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    bool any = false, ipv4 = false;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        any = true;
        ipv4 = ipv4 || a->ai_family == AF_INET;
    }
    ::freeaddrinfo(found);
    return any && !ipv4;
}

// The default IPVersion (IPv4) still reaches a server that only has an IPv6 address.
TEST(RkIOHandlerStack, IPv6AddressOrIPv6OnlyNameWithTheDefaultIPVersion) {
    if (!test::LoopbackIPv6Available()) GTEST_SKIP() << "no IPv6 loopback here";
    for (const char* host : {"::1", "0:0:0:0:0:0:0:1", "ip6-localhost"}) {
        if (host[0] == 'i' && !OnlyIPv6Name(host)) continue;
        TLoopbackListener listener(true);
        TRecordingHandler handler;
        handler.SetHost(host);
        handler.SetPort(listener.Port());
        handler.OpenHandler();
        TLoopbackConnection peer = listener.Accept();
        EXPECT_EQ(handler.IPVersion(), Rk_IPv4) << host;
        EXPECT_EQ(handler.Binding()->PeerIPText(), "0:0:0:0:0:0:0:1") << host;
        handler.WriteLine("ping");
        EXPECT_EQ(peer.ReceiveExactly(6), "ping\r\n") << host;
    }
}

// A proxy that asks its peer for the way with one text line.
struct TLineProxy : TRkCustomTransparentProxy {
    using TRkCustomTransparentProxy::TRkCustomTransparentProxy;
    int port = 0;
    std::string asked;
    bool Enabled() const override { return true; }
    std::string Host() const override { return "127.0.0.1"; }
    int Port() const override { return port; }
    TRkIPVersion IPVersion() const override { return Rk_IPv4; }
    void Connect(TRkIOHandlerSocket& handler, const std::string& host, int port_,
                 TRkIPVersion) override {
        asked = host + ":" + std::to_string(port_);
        handler.WriteLine("CONNECT " + asked);
    }
    TRkCustomTransparentProxy* CopyProxy(TComponent* owner) const override {
        auto* copy = new TLineProxy(owner);
        copy->port = port;
        return copy;
    }
};

TEST(RkIOHandlerStack, EnabledProxyIsConnectedToInsteadOfTheHost) {
    TLoopbackListener listener;
    TComponent owner;
    auto* proxy = new TLineProxy(&owner);
    proxy->port = listener.Port();
    TRecordingHandler handler;
    handler.SetTransparentProxy(proxy);
    // The host is the proxy's business: it is neither resolved nor connected to here.
    handler.SetHost("mail.example");
    handler.SetPort(995);
    handler.OpenHandler();
    EXPECT_EQ(handler.statuses, (std::vector<std::string>{"Connecting to 127.0.0.1."}));
    EXPECT_EQ(proxy->asked, "mail.example:995");
    TLoopbackConnection peer = listener.Accept();
    EXPECT_EQ(peer.ReceiveExactly(26), "CONNECT mail.example:995\r\n");
}

TEST(RkIOHandlerStack, ClientPortRangeAndIPVersionWhileConnected) {
    TLoopbackListener listener;
    test::TakenPort top;
    TRkIOHandlerStack handler;
    handler.SetHost("127.0.0.1");
    handler.SetPort(listener.Port());
    handler.SetBoundIP("127.0.0.1");
    handler.SetClientPortMin(top.Port() - 1);
    handler.SetClientPortMax(top.Port());
    try {
        handler.OpenHandler();
    } catch (const ERkCanNotBindPortInRange&) {
        GTEST_SKIP() << "the port below the taken one is in use";
    }
    EXPECT_EQ(handler.Binding()->Port(), top.Port() - 1);
    handler.Binding()->SetIPVersion(Rk_IPv4);
    EXPECT_THROW(handler.Binding()->SetIPVersion(Rk_IPv6), ERkCannotSetIPVersionWhenConnected);

    TRkIOHandlerStack reversed;
    reversed.SetHost("127.0.0.1");
    reversed.SetPort(listener.Port());
    reversed.SetClientPortMin(6000);
    reversed.SetClientPortMax(5000);
    EXPECT_EQ(MessageOf<ERkInvalidPortRange>([&] { reversed.OpenHandler(); }),
              "Invalid Port Range (6000 - 5000)");
}

TEST(RkIOHandlerStack, NagleSettingReachesTheSocket) {
    TLoopbackListener listener;
    TRkIOHandlerStack handler;
    handler.SetUseNagle(false);  // not connected: applied at the connect
    handler.SetHost("127.0.0.1");
    handler.SetPort(listener.Port());
    handler.OpenHandler();
    const auto noDelay = [&] {
        return SharedStack()->GetSocketOptionInt(handler.Binding()->OsHandle(), IPPROTO_TCP,
                                                 TCP_NODELAY);
    };
    EXPECT_NE(noDelay(), 0);
    handler.SetUseNagle(true);
    EXPECT_EQ(noDelay(), 0);
}

// ---------------------------------------------------------------------------------------
// Reading and writing

TEST(RkIOHandlerStack, ReadTimeOutGivesAnEmptyLineThenTheDataStillArrives) {
    TConnected c;
    c.handler.SetReadTimeout(100);
    EXPECT_EQ(c.handler.ReadLine(), "");
    EXPECT_TRUE(c.handler.LastReadTimedOut());
    TRkByteArray bytes;
    EXPECT_EQ(MessageOf<ERkReadTimeout>([&] { c.handler.ReadByteArray(bytes, 4, false); }),
              "Read Timeout");
    EXPECT_EQ(c.handler.ReadLine("\n", 50, -1), "");
    EXPECT_TRUE(c.handler.LastReadTimedOut());
    c.peer.Send("late\r\n");
    EXPECT_EQ(c.handler.ReadLine(), "late");
    EXPECT_FALSE(c.handler.LastReadTimedOut());
    EXPECT_TRUE(c.handler.IsConnected());
}

// "Whatever one read brings" with a ReadTimeout of 0, which means no limit, waits for that
// read: it does not look once and come back empty.
TEST(RkIOHandlerStack, AReadOfWhateverComesWaitsWithoutALimitAtReadTimeoutZero) {
    TConnected c;
    c.handler.SetReadTimeout(0);
    c.peer.Play({{100}, {"late"}});
    TRkByteArray bytes;
    c.handler.ReadByteArray(bytes, -1, false);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "late");
    c.peer.Join();
}

TEST(RkIOHandlerStack, PeerCloseKeepsBufferedBytesReadableAndReportsOnce) {
    TConnected c;
    c.peer.Send("a\r\nb\r\n");
    c.peer.Close();
    EXPECT_EQ(c.handler.ReadLine(), "a");
    // The close is noticed while "b" is still buffered: still connected for the reader.
    EXPECT_TRUE(c.handler.IsConnected());
    EXPECT_TRUE(c.handler.IsConnected());
    EXPECT_EQ(c.handler.ReadLine(), "b");
    EXPECT_EQ(MessageOf<ERkConnClosedGracefully>([&] { c.handler.ReadLine(); }),
              "Connection Closed Gracefully.");
    EXPECT_FALSE(c.handler.IsConnected());
    EXPECT_FALSE(c.handler.HasSocket());
    EXPECT_THROW(c.handler.WriteLine("after"), ERkConnClosedGracefully);
    EXPECT_EQ(c.handler.Count("Disconnected."), 1);
}

TEST(RkIOHandlerStack, WritingToAVanishedPeerFailsCleanly) {
    TConnected c;
    c.peer.Close();
    const std::string block(65536, 'x');
    const auto keepWriting = [&] {
        for (int i = 0; i < 200; ++i) c.handler.WriteText(block);
    };
    // The reset connection is closed before its error reaches the caller.
    EXPECT_THROW(keepWriting(), ERkSocketError);
    EXPECT_TRUE(c.handler.PeerClosed());
    EXPECT_FALSE(c.handler.HasSocket());
    EXPECT_FALSE(c.handler.IsConnected());
}

TEST(RkIOHandlerStack, ANeverOpenedHandlerIsNotConnected) {
    TRkIOHandlerStack handler;
    EXPECT_EQ(MessageOf<ERkException>([&] { handler.WriteLine("x"); }), "Not Connected");
    EXPECT_EQ(MessageOf<ERkException>([&] { handler.ReadLine(); }), "Not Connected");
    EXPECT_FALSE(handler.IsConnected());
}

TEST(RkIOHandlerStack, WritesReportWorkAndArriveWhole) {
    TConnected c;
    std::int64_t written = 0;
    c.handler.OnWork = [&](TComponent*, TWorkMode mode, std::int32_t count) {
        if (mode == wmWrite) written = count;
    };
    c.handler.StartWork(wmWrite, 0);
    TStringList lines;
    for (int i = 0; i < 1000; ++i) lines.Add("line " + std::to_string(i));
    c.handler.WriteLines(lines);
    c.handler.FinishWork(wmWrite);
    const std::string expected = lines.Text();
    EXPECT_EQ(c.peer.ReceiveExactly(expected.size()), expected);
    EXPECT_EQ(written, static_cast<std::int64_t>(expected.size()));
}

TEST(RkIOHandlerStack, ReadAllDataAndPollSource) {
    TConnected c;
    c.handler.PollSource(0);
    EXPECT_EQ(c.handler.ReceiveBuffer()->UnreadSize(), 0);
    c.peer.Send("first");
    c.handler.PollSource(50);
    EXPECT_EQ(c.handler.ReceiveBuffer()->UnreadSize(), 5);
    c.peer.Play({50, "second", TPeerStep::Close()});
    EXPECT_EQ(c.handler.ReadAllData(), "firstsecond");
    EXPECT_FALSE(c.handler.IsConnected());
}

}  // namespace
}  // namespace rook
