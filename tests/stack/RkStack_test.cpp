/*
 * Exercises the socket stack layer from pure text and number conversions up to live loopback
 * traffic, then the separate IP address parser. The fixture gives its tests access to one shared
 * stack object, whose calls work on plain integer descriptors that the tests close themselves.
 * Failures are expected as exceptions carrying Windows Sockets numbers, although the system
 * reports errno values, so several tests check that translation from different sides. The address
 * parser tests at the end need no stack and use no fixture.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

#include "stack/RkIPAddress.h"
#include "stack/RkSocketHandle.h"
#include "stack/RkStack.h"
#include "stack/RkStackLinux.h"
#include "support/LoopbackPeer.h"

namespace rook {
namespace {

// Holds the shared stack for one test.
class RkStackTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the hold exists before SharedStack() is
    // dereferenced for the reference below. Keep the two in this order.
    TRkStackHold hold_;
    TRkStack& stack_ = *SharedStack();
};

// Runs the action and returns a copy of the exception, so a test can check its code and text
// afterwards. Exceptions of unrelated types pass through. If nothing is thrown, the failure is
// recorded without stopping the test, and an E with code 0 is returned, which requires E to be
// constructible from a number and a text.
template <class E>
E Caught(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return E(0, "");
}

TEST_F(RkStackTest, IPv4TextNeedsFourPartsInRange) {
    // This check is strict: four decimal parts, each from 0 to 255. Short forms such as "1.2.3"
    // fail here, while ParseIPv4Value, tested further down, accepts forms such as "127.0.1".
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3.4", true},    {"0.0.0.0", true},    {"255.255.255.255", true}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"256.1.1.1", false}, {"1.2.3.x", false},        {"", false},
        {"1..3.4", false},    {"1.2.3.-1", false},  {"host", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TRkStack::IsIPv4Text(text), expected) << text;
    }
    EXPECT_TRUE(TRkStack::IsIPv4MulticastGroup("224.0.0.1"));
    EXPECT_FALSE(TRkStack::IsIPv4MulticastGroup("240.0.0.1"));
    EXPECT_TRUE(TRkStack::IsIPv6MulticastGroup("ff02::1"));
    EXPECT_FALSE(TRkStack::IsIPv6MulticastGroup("::1"));
}

TEST_F(RkStackTest, AddressesResolveWithoutALookup) {
    EXPECT_EQ(stack_.ResolveHostAddress("localhost", Rk_IPv4), "127.0.0.1");
    EXPECT_EQ(stack_.ResolveHostAddress("LocalHost", Rk_IPv4), "127.0.0.1");
    EXPECT_EQ(stack_.ResolveHostAddress("10.0.0.1", Rk_IPv4), "10.0.0.1");
    // IPv6 results come back written out in full, with all eight groups and no "::" shortening.
    EXPECT_EQ(stack_.ResolveHostAddress("::1", Rk_IPv6), "0:0:0:0:0:0:0:1");
}

TEST_F(RkStackTest, UnknownHostIsSocketError11001) {
    // A label longer than 63 characters cannot be put into a query, so nothing leaves the
    // machine; the resolver answers "no such name" at once.
    const std::string name = std::string(70, 'a') + ".invalid";
    const ERkSocketError e =
        Caught<ERkSocketError>([&] { stack_.ResolveHostAddress(name, Rk_IPv4); });
    EXPECT_EQ(e.LastError(), 11001);
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
}

TEST_F(RkStackTest, ErrorTexts) {
    EXPECT_EQ(stack_.SocketErrorText(10061), "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(stack_.SocketErrorText(10066), "Socket Error # 10066\r\nDirectory not empty");
    // A number without a known text still yields the heading and the line break, with nothing
    // after them.
    EXPECT_EQ(stack_.SocketErrorText(12345), "Socket Error # 12345\r\n");
    const ERkSocketError e = Caught<ERkSocketError>([&] { stack_.RaiseSocketErrorCode(10054); });
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
}

TEST_F(RkStackTest, NotASocketIsItsOwnClassAndStillASocketError) {
    // /dev/null gives a valid descriptor that is not a socket, so the option call fails with
    // ENOTSOCK (10038). A closed descriptor would give EBADF (10009) instead.
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    try {
        stack_.GetSocketOptionInt(file, SOL_SOCKET, SO_TYPE);
        ::close(file);
        FAIL() << "no exception";
    } catch (const ERkNotASocket& e) {
        ::close(file);
        EXPECT_EQ(e.LastError(), 10038);
        const ERkSocketError& base = e;
        EXPECT_EQ(base.Message(), "Socket Error # 10038\r\nSocket operation on non-socket.");
    }
}

TEST_F(RkStackTest, OperatingSystemErrorsMapToTheirWindowsSocketsNumbers) {
    // The mapping cannot be reversed: EACCES and EPERM share 10013, and EPIPE and ESHUTDOWN share
    // 10058. The last row shows that an errno without a counterpart, here EIO, is passed through
    // unchanged.
    const std::pair<int, int> cases[] = {
        {0, 0},
        {EINTR, 10004},
        {EBADF, 10009},
        {EACCES, 10013},
        {EPERM, 10013},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOBUFS, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {EPIPE, 10058},
        {ESHUTDOWN, 10058},
        {ETOOMANYREFS, 10059},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ELOOP, 10062},
        {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        {ENOTEMPTY, 10066},
        {EIO, EIO},
    };
    for (const auto& [os, code] : cases) EXPECT_EQ(SocketErrorFromErrno(os), code) << os;
    const std::pair<int, int> lookups[] = {
        {EAI_AGAIN, 11002},  {EAI_BADFLAGS, 10022}, {EAI_FAIL, 11003},
        {EAI_FAMILY, 10047}, {EAI_MEMORY, 8},       {EAI_NODATA, 11004},
        {EAI_NONAME, 11001}, {EAI_SERVICE, 10109},  {EAI_SOCKTYPE, 10044},
    };
    for (const auto& [result, code] : lookups) {
        EXPECT_EQ(SocketErrorFromAddrInfo(result, 0), code) << result;
    }
    // For EAI_SYSTEM the lookup result says only that a system call failed, so the code comes from
    // the errno in the second argument.
    EXPECT_EQ(SocketErrorFromAddrInfo(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST_F(RkStackTest, CheckSocketResultToleratesOnlyTheCodesGiven) {
    EXPECT_EQ(stack_.CheckSocketResult(5), 5);
    // On success this variant returns 0 rather than the result itself: 5 goes in and 0 comes out.
    // A nonzero return is therefore always a tolerated error code.
    EXPECT_EQ(stack_.CheckSocketResultExcept(5, {10054}), 0);
    // errno is set by hand because a result of -1 makes the check read it. ECONNRESET becomes
    // 10054, which is in the list and so is returned; ECONNREFUSED becomes 10061, which is not
    // listed and so is thrown.
    errno = ECONNRESET;
    EXPECT_EQ(stack_.CheckSocketResultExcept(-1, {10053, 10054}), 10054);
    errno = ECONNREFUSED;
    EXPECT_EQ(
        Caught<ERkSocketError>([&] { stack_.CheckSocketResultExcept(-1, {10054}); }).LastError(),
        10061);
}

TEST_F(RkStackTest, AddressTextRoundTrips) {
    TRkByteArray bytes;
    stack_.TextToAddress("192.168.1.20", bytes, Rk_IPv4);
    EXPECT_EQ(bytes, (TRkByteArray{192, 168, 1, 20}));
    EXPECT_EQ(stack_.AddressToText(bytes, Rk_IPv4), "192.168.1.20");
    // The same buffer is reused and must grow from 4 to 16 bytes. The text comes back in upper
    // case with the zero groups written out, so a round trip keeps the address but not its
    // spelling.
    stack_.TextToAddress("fe80::202:b3ff:fe1e:8329", bytes, Rk_IPv6);
    EXPECT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[15], 0x29);
    EXPECT_EQ(stack_.AddressToText(bytes, Rk_IPv6), "FE80:0:0:0:202:B3FF:FE1E:8329");
    EXPECT_THROW(stack_.TextToAddress("1.x.3.4", bytes, Rk_IPv4), EConvertError);
    EXPECT_THROW(stack_.TextToAddress("1.2.3", bytes, Rk_IPv4), EConvertError);
    // Malformed IPv6 text raises its own exception type, while malformed IPv4 text raises the
    // general conversion error.
    EXPECT_THROW(stack_.TextToAddress("1::2::3", bytes, Rk_IPv6), ERkInvalidIPv6Address);
}

TEST_F(RkStackTest, ByteOrder) {
    // These expected values assume a little-endian host, where converting to network order swaps
    // the bytes: 0x0102 becomes 0x0201.
    EXPECT_EQ(stack_.HostToNet16(0x0102), 0x0201);
    EXPECT_EQ(stack_.HostToNet32(0x01020304u), 0x04030201u);
    EXPECT_EQ(stack_.HostToNet64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(stack_.NetToHost64(stack_.HostToNet64(0x1122334455667788ull)), 0x1122334455667788ull);
    const TRkIPv6Words words{1, 2, 3, 4, 5, 6, 7, 0x0102};
    // Bytes are swapped inside each 16-bit word, but the words keep their places, so the last word
    // is still at index 7.
    EXPECT_EQ(stack_.HostToNetIPv6(words)[7], 0x0201);
    EXPECT_EQ(stack_.NetToHostIPv6(stack_.HostToNetIPv6(words)), words);
}

TEST_F(RkStackTest, LocalNameAndAddresses) {
    EXPECT_EQ(stack_.HostName(), stack_.LocalHostName());
    EXPECT_FALSE(stack_.LocalHostName().empty());
    EXPECT_GE(stack_.LocalAddressList().IndexOf("127.0.0.1"), 0);
    EXPECT_FALSE(stack_.FirstLocalAddress().empty());
}

TEST_F(RkStackTest, SocketListHoldsAtMost64AndWaitsForReadability) {
    auto list = NewSocketList();
    // The list only stores numbers at this stage, so made-up handles from 1000 to 1063 are enough
    // to fill it.
    for (int i = 0; i < TRkSocketList::MaxHandles; ++i) list->AddHandle(1000 + i);
    try {
        list->AddHandle(2000);
        FAIL() << "no exception";
    } catch (const ERkStackSetSizeExceeded& e) {
        EXPECT_STREQ(e.what(), "Set Size Exceeded.");
    }
    EXPECT_THROW(list->ItemAt(64), ERkStackSetSizeExceeded);
    EXPECT_THROW(list->ItemAt(-1), ERkStackSetSizeExceeded);
    // Removing a handle that is not in the list changes nothing and raises no error.
    list->RemoveHandle(5000);
    EXPECT_EQ(list->HandleCount(), 64);
    list->RemoveHandle(1000);
    EXPECT_EQ(list->ItemAt(0), 1063);  // the last one moved into the freed place
    EXPECT_FALSE(list->ContainsHandle(1000));
    EXPECT_EQ(list->CloneList()->HandleCount(), 63);

    test::TLoopbackListener listener;
    const int client = stack_.CreateSocketHandle(SOCK_STREAM, 0, Rk_IPv4);
    stack_.ConnectSocket(client, "127.0.0.1", listener.Port(), Rk_IPv4);
    test::TLoopbackConnection peer = listener.Accept();
    auto waitList = NewSocketList();
    waitList->AddHandle(client);
    // Nothing has been sent yet, so a wait of 0 returns false at once. The later waits allow up to
    // 5000 because delivery may take a moment.
    EXPECT_FALSE(waitList->SelectReadable(0));
    peer.Send("x");
    std::unique_ptr<TRkSocketList> ready;
    EXPECT_TRUE(waitList->SelectReadableList(ready, 5000));
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->HandleCount(), 1);
    EXPECT_EQ(ready->ItemAt(0), client);

    auto writable = NewSocketList();
    writable->AddHandle(client);
    auto readable = NewSocketList();
    readable->AddHandle(client);
    // The byte "x" was never received, so the client is still readable, and its empty send buffer
    // makes it writable too. The handle therefore stays in the writable list after the call.
    EXPECT_TRUE(SelectLists(readable.get(), writable.get(), 5000));
    EXPECT_EQ(writable->HandleCount(), 1);
    stack_.CloseSocketHandle(client);
}

TEST_F(RkStackTest, SendReceiveAndAddressesOverLoopback) {
    test::TLoopbackListener listener;
    const int client = stack_.CreateSocketHandle(SOCK_STREAM, 0, Rk_IPv4);
    stack_.BindSocket(client, "", 0, Rk_IPv4);
    stack_.ConnectSocket(client, "127.0.0.1", listener.Port(), Rk_IPv4);
    test::TLoopbackConnection peer = listener.Accept();

    std::string ip;
    int port = 0;
    stack_.PeerAddress(client, ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, listener.Port());
    stack_.LocalAddress(client, ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_GT(port, 0);

    stack_.SetSocketOptionInt(client, IPPROTO_TCP, TCP_NODELAY, 1);
    EXPECT_EQ(stack_.GetSocketOptionInt(client, IPPROTO_TCP, TCP_NODELAY), 1);
    const TRkByteArray out = TextToBytes("0123456789");
    // The arguments after the data are an offset and a length. Offset 4 with length 3 sends "456";
    // offset 8 without a length sends the remaining "89". The peer therefore reads "45689".
    EXPECT_EQ(stack_.SendBytes(client, out, 4, 3), 3);
    EXPECT_EQ(stack_.SendBytes(client, out, 8), 2);
    EXPECT_EQ(peer.ReceiveExactly(5), "45689");
    peer.Send("reply");
    TRkByteArray in(64);
    EXPECT_EQ(stack_.ReceiveBytes(client, in), 5);
    peer.Close();
    // A result of 0 means the peer has closed the stream, which is not treated as an error.
    EXPECT_EQ(stack_.ReceiveBytes(client, in), 0);
    // Sending to a closed peer is an error, never a signal that ends the process.
    const auto keepSending = [&] {
        // The first send after the close can still succeed, because the kernel only queues the
        // bytes. The peer's reset arrives afterwards and makes a later send fail, hence the
        // repeated attempts.
        for (int i = 0; i < 100; ++i) stack_.SendBytes(client, out);
    };
    EXPECT_THROW(keepSending(), ERkSocketError);
    stack_.CloseSocketHandle(client);
}

TEST_F(RkStackTest, BindAndConnectFailuresCarryTheirCodes) {
    const int a = stack_.CreateSocketHandle(SOCK_STREAM, 0, Rk_IPv4);
    test::TakenPort taken;
    EXPECT_EQ(Caught<ERkSocketError>([&] {
                  stack_.BindSocket(a, "127.0.0.1", taken.Port(), Rk_IPv4);
              }).LastError(),
              10048);
    // 70000 does not fit into a 16-bit port, so this raises a range error and not a socket error.
    EXPECT_THROW(stack_.BindSocket(a, "127.0.0.1", 70000, Rk_IPv4), ERangeError);
    // The failed binds leave the socket usable, so it can still try to connect. The taken port is
    // in use but refuses connections.
    const ERkSocketError refused = Caught<ERkSocketError>(
        [&] { stack_.ConnectSocket(a, "127.0.0.1", taken.Port(), Rk_IPv4); });
    EXPECT_EQ(refused.LastError(), 10061);
    EXPECT_EQ(refused.Message(), "Socket Error # 10061\r\nConnection refused.");
    stack_.CloseSocketHandle(a);
}

TEST_F(RkStackTest, ListenAndAccept) {
    const int server = stack_.CreateSocketHandle(SOCK_STREAM, 0, Rk_IPv4);
    // Port 0 lets the kernel choose a free port, so the real one has to be read back with
    // LocalAddress before the client can connect.
    stack_.BindSocket(server, "127.0.0.1", 0, Rk_IPv4);
    stack_.ListenSocket(server, 4);
    std::string ip;
    int port = 0;
    stack_.LocalAddress(server, ip, port);
    const int client = stack_.CreateSocketHandle(SOCK_STREAM, 0, Rk_IPv4);
    stack_.ConnectSocket(client, ip, port, Rk_IPv4);
    // Starts as the wrong version on purpose, so the check below passes only if AcceptConnection
    // writes it.
    TRkIPVersion version = Rk_IPv6;
    std::string peerIP;
    int peerPort = 0;
    const int accepted = stack_.AcceptConnection(server, peerIP, peerPort, version);
    EXPECT_EQ(version, Rk_IPv4);
    EXPECT_EQ(peerIP, "127.0.0.1");
    std::string clientIP;
    int clientPort = 0;
    stack_.LocalAddress(client, clientIP, clientPort);
    EXPECT_EQ(peerPort, clientPort);
    for (int fd : {accepted, client, server}) stack_.CloseSocketHandle(fd);
}

// ---------------------------------------------------------------------------------------
// IP address

TEST(RkIPAddress, ClassicIPv4Forms) {
    // With fewer than four parts, the last one fills all remaining bytes: in "10.0x10203" it
    // supplies the lower three, giving 0x0A010203. A 0x prefix means hexadecimal and a leading 0
    // octal, but "09" is read as decimal 9. One trailing dot is allowed.
    const std::pair<const char*, std::uint32_t> good[] = {
        {"1.2.3.4", 0x01020304u},    {"127.1", 0x7F000001u},      {"0x7F.1", 0x7F000001u},
        {"0177.0.0.1", 0x7F000001u}, {"2130706433", 0x7F000001u}, {"127.0.1", 0x7F000001u},
        {"10.0x10203", 0x0A010203u}, {"09.1.1.1", 0x09010101u},   {"1.2.3.4.", 0x01020304u},
    };
    for (const auto& [text, value] : good) {
        std::uint32_t parsed = 0;
        EXPECT_TRUE(TRkIPAddress::ParseIPv4Value(text, parsed)) << text;
        EXPECT_EQ(parsed, value) << text;
    }
    for (const char* bad : {"1.2.x.4", "0x7G.1", "", "host", "1.2.3.4.5"}) {
        std::uint32_t parsed = 0;
        EXPECT_FALSE(TRkIPAddress::ParseIPv4Value(bad, parsed)) << bad;
    }
}

TEST(RkIPAddress, ParseAddressAndNetworkBytes) {
    auto v6 = TRkIPAddress::ParseAddress("::1");
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->AddressKind(), Rk_IPv6);
    // The words hold plain numbers, so ::1 has 1 in the last word. In network order that word
    // becomes the bytes 0 and 1, which puts the 1 at index 15.
    EXPECT_EQ(v6->IPv6Words()[7], 1);
    TRkByteArray expected(16, 0);
    expected[15] = 1;
    EXPECT_EQ(v6->NetworkBytes(), expected);

    auto v4 = TRkIPAddress::ParseAddress("127.1");
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->AddressKind(), Rk_IPv4);
    EXPECT_EQ(v4->NetworkBytes(), (TRkByteArray{127, 0, 0, 1}));
    // Text that is no address gives a null pointer instead of an exception, so callers must check
    // the result before using it.
    EXPECT_EQ(TRkIPAddress::ParseAddress("host"), nullptr);
}

}  // namespace
}  // namespace rook
