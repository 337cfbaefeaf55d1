// The OpenSSL TLS handler against `openssl s_server` on loopback: certificate checks, SNI,
// the verification event, status texts, reads of split records and the closing of a session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ExpectThrow.h"
#include "support/LoopbackPeer.h"
#include "support/TLSTestServer.h"
#include "support/TempDir.h"
#include "tls/RkSSLOpenSSL.h"
#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {
namespace {

using test::TLSCertFile;
using test::TLSKeyFile;
using test::TTLSTestServer;

// A client handler aimed at a local s_server, trusting the test CA.
struct TClient {
    explicit TClient(int port, const std::string& host = "localhost") {
        handler.SetHost(host);
        handler.SetPort(port);
        handler.SetReadTimeout(5000);
        handler.SSLOptions()->SetRootCertFile(TLSCertFile("ca"));
    }
    // The message of the ERkException the connect raised, "" when it connected.
    std::string Connect() {
        try {
            handler.OpenHandler();
        } catch (const ERkOpenSSLError& e) {
            reason = e.Reason();
            handler.CloseHandler();
            return e.Message();
        } catch (const ERkException& e) {
            handler.CloseHandler();
            return e.Message();
        }
        return "";
    }
    // One line through the reversing server.
    std::string Echo(const std::string& line) {
        handler.WriteLine(line);
        return handler.ReadLine();
    }
    TRkSSLIOHandlerSocketOpenSSL handler;
    std::string reason;
};

// Relays one connection between a client and 127.0.0.1:targetPort and can slip bytes of its
// own into what the client receives, as a party on the path could.
class TInjectingRelay {
public:
    explicit TInjectingRelay(int targetPort) : targetPort_(targetPort) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("relay cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TInjectingRelay() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }
    void Inject(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        pending_ += bytes;
    }
    // Resets the client's connection (RST, as a peer that crashed or a middlebox would) and
    // returns once that is done, 5 s at most.
    void Reset() { End(true); }
    // Closes the client's connection in the ordinary way (FIN, without a TLS closing alert),
    // as a server that exits would; returns once that is done, 5 s at most.
    void Close() { End(false); }

private:
    void End(bool abortive) {
        abortive_ = abortive;
        end_ = true;
        for (int waited = 0; !ended_ && waited < 5000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    static bool Pump(int from, int to) {
        char buffer[16384];
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        return n > 0 && send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
    void Run() {
        pollfd waitAccept{listener_, POLLIN, 0};
        while (!stop_ && poll(&waitAccept, 1, 50) == 0) {
        }
        if (stop_) return;
        const int client = accept(listener_, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
        bool open = connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        while (open && !stop_) {
            if (end_) {
                if (abortive_) {
                    const linger abort{1, 0};
                    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                }
                break;
            }
            {
                std::lock_guard lock(mutex_);
                if (!pending_.empty()) {
                    send(client, pending_.data(), pending_.size(), MSG_NOSIGNAL);
                    pending_.clear();
                }
            }
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(both, 2, 20) <= 0) continue;
            if (both[0].revents) open = Pump(client, server);
            if (open && both[1].revents) open = Pump(server, client);
        }
        close(client);
        close(server);
        ended_ = true;
    }

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> end_{false};
    std::atomic<bool> abortive_{false};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::string pending_;
    std::thread thread_;
};

// A plain peer on loopback that greets like a POP3 server where TLS is expected, and keeps
// the connection until the client goes (5 s at most).
class TPlainTextPeer {
public:
    TPlainTextPeer()
        : thread_([this] {
              test::TLoopbackConnection peer = listener_.Accept();
              peer.Send("+OK POP3 server ready\r\n");
              while (!peer.ReceiveSome(5000).empty()) {
              }
          }) {}
    ~TPlainTextPeer() { thread_.join(); }
    int Port() const { return listener_.Port(); }

private:
    test::TLoopbackListener listener_;
    std::thread thread_;
};

// Every rejected server keeps the fixed text; why it was rejected is in Reason().
TEST(TLSHandler, RejectedServersEndTheConnectBeforeAnyByteOfDataAndSayWhy) {
    struct Case {
        const char* what;
        const char* cert;  // null: a server that does not speak TLS at all
        bool trustCA;
        const char* reasonPart;
    } cases[] = {
        {"self-signed", "selfsigned", true, "self-signed certificate"},
        {"wrong host name", "otherhost", true, "hostname mismatch"},
        {"expired", "expired", true, "certificate has expired"},
        {"untrusted chain", "good", false, "unable to get local issuer certificate"},
        {"not TLS at all", nullptr, true, "wrong version number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TTLSTestServer> server;
        std::unique_ptr<TPlainTextPeer> plain;
        if (c.cert) {
            server = std::make_unique<TTLSTestServer>(c.cert);
        } else {
            plain = std::make_unique<TPlainTextPeer>();
        }
        TClient client(server ? server->Port() : plain->Port());
        if (!c.trustCA) client.handler.SSLOptions()->SetRootCertFile("");
        EXPECT_EQ(client.Connect(), "Error connecting with SSL.");
        EXPECT_NE(client.reason.find(c.reasonPart), std::string::npos) << client.reason;
        EXPECT_FALSE(client.handler.IsConnected());
        EXPECT_EQ(client.handler.TLSSocket(), nullptr);
        if (server) {
            EXPECT_EQ(server->Log().find("CONNECTION ESTABLISHED"), std::string::npos);
        }
    }
}

// A handshake that failed leaves the handler in TLS mode without a session: nothing it is
// asked to send may reach the socket in the clear, and nothing is read from it.
TEST(TLSHandler, AfterAFailedHandshakeNothingIsReadOrWrittenInTheClear) {
    const std::string noSession = "SSL error: no TLS session on this connection";
    for (bool atConnect : {true, false}) {
        SCOPED_TRACE(atConnect ? "handshake at connect" : "handshake on the open connection");
        test::TLoopbackListener listener;
        TRkSSLIOHandlerSocketOpenSSL handler;
        handler.SetHost("127.0.0.1");
        handler.SetPort(listener.Port());
        handler.SetReadTimeout(3000);
        handler.SetPlainMode(!atConnect);
        test::TLoopbackConnection peer;
        std::thread greet([&] {
            peer = listener.Accept();
            peer.Send("+OK POP3 server ready\r\n");
        });
        if (atConnect) {
            EXPECT_THROW(handler.OpenHandler(), ERkOSSLConnectError);
            greet.join();
        } else {
            handler.OpenHandler();
            greet.join();
            EXPECT_THROW(handler.SetPlainMode(false), ERkOSSLConnectError);
        }
        EXPECT_FALSE(handler.PlainMode());
        EXPECT_EQ(handler.TLSSocket(), nullptr);
        EXPECT_TRUE(handler.HasSocket());
        EXPECT_FALSE(handler.IsConnected());
        EXPECT_TRUE(test::RaisesWithMessage<ERkOSSLSessionError>(
            [&] { handler.WriteLine("PASS secret"); }, noSession));
        EXPECT_TRUE(
            test::RaisesWithMessage<ERkOSSLSessionError>([&] { handler.ReadLine(); }, noSession));
        std::string received;
        for (std::string piece; !(piece = peer.ReceiveSome(300)).empty();) received += piece;
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received[0], '\x16') << "the first bytes are the handshake's";
        EXPECT_EQ(received.find("secret"), std::string::npos);
        handler.CloseHandler();
    }
}

// A connection that is reset under a TLS session closes the handler: the socket does not stay
// open under a dead session, and the socket error reaches the caller.
TEST(TLSHandler, AResetConnectionClosesTheHandlerBeforeTheErrorGoesOn) {
    TTLSTestServer server("good");
    for (bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write" : "read");
        TInjectingRelay relay(server.Port());
        TClient client(relay.Port());
        ASSERT_EQ(client.Connect(), "") << client.reason;
        EXPECT_EQ(client.Echo("abc"), "cba");
        relay.Reset();
        ASSERT_TRUE(client.handler.WaitReadable(3000)) << "the reset arrives";
        try {
            if (writing) {
                client.handler.WriteLine("more");
            } else {
                client.handler.ReadLine();
            }
            ADD_FAILURE() << "no error";
        } catch (const ERkSocketError& e) {
            EXPECT_TRUE(IsConnectionLoss(e.LastError())) << e.LastError() << " " << e.what();
        }
        EXPECT_TRUE(client.handler.PeerClosed());
        EXPECT_FALSE(client.handler.HasSocket());
        EXPECT_EQ(client.handler.TLSSocket(), nullptr);
        EXPECT_FALSE(client.handler.IsConnected());
    }
}

// Writing to a peer that has gone fails with the socket's error. SIGPIPE keeps its default
// action here, so a send that raised it would end this program.
TEST(TLSHandler, WritingToAPeerThatHasGoneIsAConnectionLossNotASignal) {
    struct TDefaultSigPipe {
        struct sigaction previous {};
        TDefaultSigPipe() {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &action, &previous);
        }
        ~TDefaultSigPipe() { sigaction(SIGPIPE, &previous, nullptr); }
    } defaultSigPipe;
    TTLSTestServer server("good");
    TInjectingRelay relay(server.Port());
    TClient client(relay.Port());
    ASSERT_EQ(client.Connect(), "") << client.reason;
    EXPECT_EQ(client.Echo("abc"), "cba");
    relay.Close();
    // The first writes may still be taken; the peer's reset to them makes the next one fail
    // with EPIPE, the error that comes with SIGPIPE.
    int error = 0;
    for (int attempt = 0; attempt < 200 && error == 0; ++attempt) {
        try {
            client.handler.WriteLine(std::string(1000, 'x'));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const ERkSocketError& e) {
            error = e.LastError();
        }
    }
    EXPECT_TRUE(IsConnectionLoss(error)) << error;
    EXPECT_TRUE(client.handler.PeerClosed());
    EXPECT_FALSE(client.handler.HasSocket());
}

// Replies in records of every size, read in pieces of every size: the bytes arrive whole and
// in order however records and receives fall across each other.
TEST(TLSHandler, RepliesSplitAcrossRecordsAndReceivesArriveWhole) {
    struct TCase {
        std::vector<std::string> serverOptions;
        int recvBufferSize;
    };
    const TCase cases[] = {
        {{}, 5},
        {{}, 32768},
        {{"-max_send_frag", "512"}, 7},
        {{"-max_send_frag", "512"}, 1000},
        {{"-max_send_frag", "512"}, 65536},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.serverOptions.empty() ? "16 KB" : "512 B")
                                        << " records, receive " << c.recvBufferSize);
        TTLSTestServer server("good", c.serverOptions);
        TClient client(server.Port());
        client.handler.SetRecvBufferSize(c.recvBufferSize);
        ASSERT_EQ(client.Connect(), "") << client.reason;
        // Batches of lines written before any reply is read, so replies pile up on the
        // socket and a receive ends anywhere inside a record.
        for (int batch = 0; batch < 6; ++batch) {
            std::vector<std::string> lines;
            for (int i = 0; i < 20; ++i) {
                const int length = 1 + (batch * 20 + i) * 97 % 3000;
                std::string line;
                for (int k = 0; k < length; ++k) line += static_cast<char>('a' + (k * 7 + i) % 26);
                lines.push_back(line);
                client.handler.WriteLine(line);
            }
            for (const std::string& line : lines) {
                ASSERT_EQ(client.handler.ReadLine(), std::string(line.rbegin(), line.rend()));
            }
        }
        EXPECT_FALSE(client.handler.LastReadTimedOut());
    }
}

// An intercept sees the plain text on both sides of the session, and what it makes of the
// received bytes, shorter or not, is what the reader gets.
TEST(TLSHandler, AnInterceptWorksOnThePlainTextOfTheSession) {
    TTLSTestServer server("good");
    TRkConnectionIntercept intercept;
    std::string sent;
    intercept.OnSend = [&](TRkConnectionIntercept*, TRkByteArray& bytes) {
        sent.append(bytes.begin(), bytes.end());
    };
    intercept.OnReceive = [](TRkConnectionIntercept*, TRkByteArray& bytes) {
        std::erase(bytes, static_cast<std::uint8_t>('b'));
    };
    TClient client(server.Port());
    client.handler.SetIntercept(&intercept);
    ASSERT_EQ(client.Connect(), "") << client.reason;
    EXPECT_EQ(client.Echo("abcabc"), "caca");
    EXPECT_NE(sent.find("abcabc"), std::string::npos) << sent;
}

// A send intercept that shortens a block: what it made of the block leaves once, and nothing
// of the original block follows it, whichever way the handler carries the bytes.
TEST(TLSHandler, AShortenedSendLeavesEachByteOnce) {
    TRkConnectionIntercept intercept;
    intercept.OnSend = [](TRkConnectionIntercept*, TRkByteArray& bytes) {
        std::erase(bytes, static_cast<std::uint8_t>('b'));
    };
    {
        TTLSTestServer server("good");
        TClient client(server.Port());
        client.handler.SetIntercept(&intercept);
        ASSERT_EQ(client.Connect(), "") << client.reason;
        client.handler.WriteLine("abcabcabc");
        client.handler.SetIntercept(nullptr);
        EXPECT_EQ(client.Echo("xyz"), "cacaca") << "over TLS";
        EXPECT_EQ(client.handler.ReadLine(), "zyx") << "over TLS";
    }
    test::TLoopbackListener listener;
    TRkIOHandlerStack tcp;
    TRkSSLIOHandlerSocketOpenSSL plainTLS;
    plainTLS.SetPlainMode(true);
    for (TRkIOHandlerStack* handler : {&tcp, static_cast<TRkIOHandlerStack*>(&plainTLS)}) {
        SCOPED_TRACE(handler->ClassName());
        handler->SetHost("127.0.0.1");
        handler->SetPort(listener.Port());
        handler->SetIntercept(&intercept);
        handler->OpenHandler();
        test::TLoopbackConnection peer = listener.Accept();
        handler->WriteLine("abcabcabc");
        handler->SetIntercept(nullptr);
        handler->WriteLine("xyz");
        EXPECT_EQ(peer.ReceiveExactly(13), "acacac\r\nxyz\r\n");
        handler->CloseHandler();
    }
}

// A record whose rest never comes: the read ends at the time limit, and so does the next.
TEST(TLSHandler, ARecordThatStopsHalfWayEndsAtTheTimeLimit) {
    TTLSTestServer server("good");
    TInjectingRelay relay(server.Port());
    TClient client(relay.Port());
    client.handler.SetReadTimeout(300);
    ASSERT_EQ(client.Connect(), "") << client.reason;
    EXPECT_EQ(client.Echo("abc"), "cba");
    // The header of an application-data record of 32 bytes, and 3 of those bytes.
    relay.Inject(std::string("\x17\x03\x03\x00\x20xyz", 8));
    for (int read = 0; read < 2; ++read) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.handler.ReadLine(), "");
        EXPECT_TRUE(client.handler.LastReadTimedOut());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
}

TEST(TLSHandler, AnAcceptingVerifyEventLetsARejectedCertificateThrough) {
    TTLSTestServer server("selfsigned");
    TClient client(server.Port());
    std::vector<bool> verdicts;
    std::vector<std::string> subjects;
    client.handler.OnVerifyPeer = [&](TRkX509* certificate, bool AOk) {
        verdicts.push_back(AOk);
        subjects.push_back(certificate->Subject());
        return true;
    };
    ASSERT_EQ(client.Connect(), "") << client.reason;
    ASSERT_FALSE(verdicts.empty());
    EXPECT_FALSE(verdicts.front()) << "OpenSSL's own verdict reaches the event";
    EXPECT_EQ(subjects.front(), "/CN=localhost");
    EXPECT_EQ(client.Echo("abc"), "cba");
}

TEST(TLSHandler, AVerifyEventThatRefusesOrRaisesEndsTheConnect) {
    TTLSTestServer server("good");
    for (bool raises : {false, true}) {
        TClient client(server.Port());
        client.handler.OnVerifyPeer = [raises](TRkX509*, bool) -> bool {
            if (raises) throw ERkException("refused by the user");
            return false;
        };
        EXPECT_EQ(client.Connect(), "Error connecting with SSL.") << raises;
    }
}

TEST(TLSHandler, ATrustedChainVerifiesAndReportsItsStates) {
    TTLSTestServer server("good");
    for (const char* host : {"localhost", "127.0.0.1"}) {
        TClient client(server.Port(), host);
        std::vector<std::string> status;
        client.handler.OnStatusInfo = [&](const std::string& msg) { status.push_back(msg); };
        ASSERT_EQ(client.Connect(), "") << host << ": " << client.reason;
        EXPECT_EQ(client.Echo("hello"), "olleh") << host;
        ASSERT_GE(status.size(), 3u) << host;
        EXPECT_EQ(status.front().rfind("SSL status: \"", 0), 0u) << status.front();
        std::vector<std::string> cipherReports;
        for (const std::string& text : status) {
            if (text.rfind("Cipher: ", 0) == 0) cipherReports.push_back(text);
        }
        ASSERT_EQ(cipherReports.size(), 1u) << host;
        const std::string& cipher = cipherReports.front();
        EXPECT_EQ(cipher.rfind("Cipher: name = TLS_", 0), 0u) << cipher;
        EXPECT_NE(cipher.find("; bits = 256; version = TLSv1.3; "), std::string::npos) << cipher;
        EXPECT_EQ(cipher.substr(cipher.size() - 2), "; ") << cipher;
    }
}

// One environment variable set for a scope, and put back as it was after it.
class TScopedVariable {
public:
    TScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TScopedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A directory of certificates under the names OpenSSL's hashed lookup reads.
std::string HashedDirectory(const std::string& path, const std::vector<std::string>& certs) {
    std::filesystem::create_directories(path);
    for (const std::string& name : certs) {
        std::filesystem::copy_file(TLSCertFile(name),
                                   std::filesystem::path(path) / (name + ".pem"));
    }
    const std::string rehash = "openssl rehash '" + path + "' >/dev/null 2>&1";
    if (std::system(rehash.c_str()) != 0) throw std::runtime_error("openssl rehash failed");
    return path;
}

std::string Bundle(const std::string& path, const std::vector<std::string>& certs) {
    std::ofstream bundle(path);
    for (const std::string& name : certs) bundle << std::ifstream(TLSCertFile(name)).rdbuf();
    return path;
}

// The certificates the process's store for the system's roots holds so far.
int SystemRootsHeld() {
    TRkSSLContext context;
    context.Method = sslvSSLv23;
    context.BuildContext(false);
    PX509_STORE store = OpenSSL.SSL_CTX_get_cert_store(context.Handle());
    return OpenSSL.OPENSSL_sk_num(OpenSSL.X509_STORE_get0_objects(store));
}

// The system's roots as OpenSSL's default locations give them, for a server that sends its
// leaf and intermediate: the hashed directory yields the root the chain names and nothing else,
// the bundle is parsed only for a chain that does not verify without it, and a root in neither
// is refused.
TEST(TLSHandler, SystemRootsAreLookedUpInTheHashedDirectoryAndTheBundleOnlyWhenNeeded) {
    test::TempDir dir;
    const std::string withRoot = HashedDirectory(dir.Path() + "/with-root", {"ca"});
    const std::string otherRoots = HashedDirectory(dir.Path() + "/other", {"selfsigned"});
    const std::string bundleWithRoot =
        Bundle(dir.Path() + "/with-root.pem", {"selfsigned", "otherhost", "ca"});
    const std::string bundleWithout =
        Bundle(dir.Path() + "/without.pem", {"selfsigned", "otherhost"});
    struct Case {
        const char* what;
        std::string directory;
        std::string bundle;
        const char* reasonPart;  // null: verified
        int held;                // certificates in the store after the handshake
    } cases[] = {
        {"root in the hashed directory", withRoot, bundleWithout, nullptr, 1},
        {"system with a bundle only", "", bundleWithRoot, nullptr, 3},
        {"root in the bundle alone", otherRoots, bundleWithRoot, nullptr, 3},
        {"root in neither", otherRoots, bundleWithout, "unable to get local issuer certificate", 2},
    };
    TTLSTestServer server("chained", {"-cert_chain", TLSCertFile("chained-chain")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TScopedVariable directory("SSL_CERT_DIR", c.directory);
        TScopedVariable bundle("SSL_CERT_FILE", c.bundle);
        EXPECT_EQ(SystemRootsHeld(), 0) << "nothing is read before a chain asks";
        TClient client(server.Port());
        client.handler.SSLOptions()->SetRootCertFile("");
        if (c.reasonPart) {
            EXPECT_EQ(client.Connect(), "Error connecting with SSL.");
            EXPECT_NE(client.reason.find(c.reasonPart), std::string::npos) << client.reason;
        } else {
            ASSERT_EQ(client.Connect(), "") << client.reason;
            EXPECT_EQ(client.Echo("trusted"), "detsurt");
        }
        client.handler.CloseHandler();
        EXPECT_EQ(SystemRootsHeld(), c.held);
    }
}

// Connections on two threads whose chains both need the bundle of the one shared store: it is
// read once, while the other verifies through the same store.
TEST(TLSHandler, ConnectionsThatNeedTheBundleAtOnceShareOneReading) {
    test::TempDir dir;
    TScopedVariable directory("SSL_CERT_DIR",
                              HashedDirectory(dir.Path() + "/other", {"selfsigned"}));
    TScopedVariable bundle(
        "SSL_CERT_FILE", Bundle(dir.Path() + "/with-root.pem", {"selfsigned", "otherhost", "ca"}));
    TTLSTestServer first("chained", {"-cert_chain", TLSCertFile("chained-chain")});
    TTLSTestServer second("good");
    std::string outcomes[2];
    auto connect = [](int port, std::string& outcome) {
        TClient client(port);
        client.handler.SSLOptions()->SetRootCertFile("");
        outcome = client.Connect() + client.reason;
        if (outcome.empty()) outcome = client.Echo("both");
    };
    std::thread other(connect, second.Port(), std::ref(outcomes[1]));
    connect(first.Port(), outcomes[0]);
    other.join();
    EXPECT_EQ(outcomes[0], "htob");
    EXPECT_EQ(outcomes[1], "htob");
    EXPECT_EQ(SystemRootsHeld(), 3);
}

TEST(TLSHandler, ServerNameIsSentForHostNamesOnly) {
    // The default certificate names another host; only a client that sends "localhost" as
    // its server name gets the good one.
    TTLSTestServer server("otherhost", {"-servername", "localhost", "-cert2", TLSCertFile("good"),
                                        "-key2", TLSKeyFile("good")});
    {
        // s_server serves one connection at a time: this one ends before the next.
        TClient byName(server.Port(), "localhost");
        EXPECT_EQ(byName.Connect(), "") << byName.reason;
    }
    TClient byAddress(server.Port(), "127.0.0.1");
    EXPECT_EQ(byAddress.Connect(), "Error connecting with SSL.");
    EXPECT_NE(byAddress.reason.find("mismatch"), std::string::npos) << byAddress.reason;
}

TEST(TLSHandler, RejectedCipherListFailsTheConnect) {
    TTLSTestServer server("good");
    TClient client(server.Port());
    client.handler.SSLOptions()->SetCipherList("NO-SUCH-CIPHER");
    EXPECT_EQ(client.Connect(), "SetCipher failed.");
    EXPECT_FALSE(client.handler.IsConnected());
}

TEST(TLSHandler, BytesOpenSSLAlreadyHoldsAreReadWithoutWaitingOnTheSocket) {
    TTLSTestServer server("good");
    TClient client(server.Port());
    // Reads smaller than a record leave decrypted bytes inside OpenSSL, where the socket's
    // readiness cannot see them.
    client.handler.SetRecvBufferSize(3);
    client.handler.SetReadTimeout(3000);
    ASSERT_EQ(client.Connect(), "") << client.reason;
    client.handler.WriteLine("0123456789abcdef");
    client.handler.WriteLine("second");
    EXPECT_EQ(client.handler.ReadLine(), "fedcba9876543210");
    EXPECT_EQ(client.handler.ReadLine(), "dnoces");
    EXPECT_FALSE(client.handler.LastReadTimedOut());
}

TEST(TLSHandler, ReadTimeoutAppliesInsideTheSession) {
    TTLSTestServer server("good");
    TClient client(server.Port());
    client.handler.SetReadTimeout(200);
    ASSERT_EQ(client.Connect(), "") << client.reason;
    EXPECT_EQ(client.handler.ReadLine(), "");
    EXPECT_TRUE(client.handler.LastReadTimedOut());
    TRkByteArray bytes;
    EXPECT_THROW(client.handler.ReadByteArray(bytes, 4), ERkReadTimeout);
    EXPECT_EQ(client.Echo("still there"), "ereht llits");
}

TEST(TLSHandler, ForgedRecordInsideTheSessionIsATLSErrorWithOpenSSLsReason) {
    TTLSTestServer server("good");
    TInjectingRelay relay(server.Port());
    TClient client(relay.Port());
    ASSERT_EQ(client.Connect(), "") << client.reason;
    EXPECT_EQ(client.Echo("abc"), "cba");
    // An application-data record whose content no key produced.
    relay.Inject(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x'));
    try {
        client.handler.ReadLine();
        ADD_FAILURE() << "the forged record was accepted";
    } catch (const ERkOSSLSessionError& e) {
        EXPECT_EQ(e.Message().rfind("SSL error: ", 0), 0u) << e.Message();
        EXPECT_FALSE(e.Reason().empty());
        EXPECT_EQ(e.Message().find("Socket Error"), std::string::npos) << e.Message();
    }
}

TEST(TLSHandler, AServerThatGoesAwayIsAGracefulClose) {
    auto server = std::make_unique<TTLSTestServer>("good");
    TClient client(server->Port());
    ASSERT_EQ(client.Connect(), "") << client.reason;
    EXPECT_EQ(client.Echo("x"), "x");
    server.reset();
    EXPECT_THROW(client.handler.ReadLine(), ERkConnClosedGracefully);
    EXPECT_FALSE(client.handler.IsConnected());
}

TEST(TLSHandler, PlainModeConnectsInTheClearAndStartsTLSWhenCleared) {
    TTLSTestServer server("good");
    TClient client(server.Port());
    client.handler.SetPlainMode(true);
    ASSERT_EQ(client.Connect(), "");
    EXPECT_EQ(client.handler.TLSSocket(), nullptr);
    client.handler.SetPlainMode(true);  // the same value does nothing
    client.handler.SetPlainMode(false);
    ASSERT_NE(client.handler.TLSSocket(), nullptr);
    EXPECT_EQ(client.Echo("upgraded"), "dedargpu");
}

TEST(TLSHandler, WithoutOpenSSLOnlyPlainModeConnects) {
    TTLSTestServer server("good");
    StopOpenSSL();
    SetOpenSSLLibraryNames({"libssl-absent.so.99"}, {"libcrypto-absent.so.99"});
    {
        TClient tls(server.Port());
        EXPECT_EQ(tls.Connect(), "Could not load SSL library.");
        EXPECT_FALSE(tls.handler.IsConnected());
    }
    {
        TClient plain(server.Port());
        plain.handler.SetPlainMode(true);
        ASSERT_EQ(plain.Connect(), "");
        EXPECT_TRUE(plain.handler.IsConnected());
        try {
            plain.handler.SetPlainMode(false);
            ADD_FAILURE() << "clearing PlainMode without OpenSSL must fail";
        } catch (const ERkOSSLCouldNotLoadSSLLibrary& e) {
            EXPECT_EQ(e.Message(), "Could not load SSL library.");
        }
        EXPECT_TRUE(plain.handler.PlainMode());
    }
    RestoreOpenSSLLibraryNames();
    TClient again(server.Port());
    EXPECT_EQ(again.Connect(), "") << again.reason;
}

}  // namespace
}  // namespace rook
