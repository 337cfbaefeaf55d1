// 100 MB of 80-byte CR LF lines over a loopback TCP connection, read with the stack I/O
// handler's ReadLine, side by side with a plain recv + memchr line reader over the same kind
// of connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/RkIOHandlerStack.h"

namespace {

constexpr std::size_t TotalBytes = 100u * 1024u * 1024u;
constexpr std::size_t LineBytes = 80;  // 78 characters + CR LF
// 104857600 / 80 = 1310720 lines, which is 320 whole blocks of 4096.
constexpr std::size_t LineCount = TotalBytes / LineBytes;

const std::string& Block() {
    // 4096 lines per send; the whole transfer is LineCount / 4096 blocks.
    static const std::string block = [] {
        std::string line;
        for (std::size_t i = 0; i < LineBytes - 2; ++i) line += static_cast<char>('a' + i % 26);
        line += "\r\n";
        std::string all;
        for (int i = 0; i < 4096; ++i) all += line;
        return all;
    }();
    return block;
}

// Listens on 127.0.0.1; the sender thread accepts one connection and sends the 100 MB.
class TSender {
public:
    // Leaves the port at 0, so the system picks a free one, and reads it back with getsockname.
    // The socket listens before the constructor returns, so a client may connect at once, even
    // before the thread accepts.
    TSender() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Waits for Run first because it polls and accepts on listen_. A reader must therefore take
    // all the data or close its end before the sender goes, or a blocked send would hold the join.
    ~TSender() {
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }

private:
    void Run() {
        pollfd p{listen_, POLLIN, 0};
        // Gives up after 10 seconds without a client, so the join in the destructor ends even when
        // the connect failed.
        if (::poll(&p, 1, 10000) <= 0) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string& block = Block();
        const std::size_t total = LineCount * LineBytes;
        for (std::size_t sent = 0; sent < total;) {
            // The block holds whole lines, so cycling through it keeps the lines intact.
            const std::size_t position = sent % block.size();
            // send may take less than asked: after 100 bytes the next round starts at position
            // 100, in the middle of the second line.
            const std::size_t want = std::min(block.size() - position, total - sent);
            // MSG_NOSIGNAL turns a connection closed by the reader into an error return, where
            // SIGPIPE would end the process.
            const ssize_t n = ::send(fd, block.data() + position, want, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Each iteration has its own sender and connection, so the time includes setting them up and
// sending as well as reading.
void BM_ReadLineOverLoopback(benchmark::State& state) {
    for (auto _ : state) {
        TSender sender;
        rook::TRkIOHandlerStack handler;
        handler.SetHost("127.0.0.1");
        handler.SetPort(sender.Port());
        handler.OpenHandler();
        std::size_t lines = 0;
        // Stops by count and so does not need to see the end of the connection.
        for (; lines < LineCount; ++lines) {
            std::string line = handler.ReadLine();
            benchmark::DoNotOptimize(line.data());
        }
        handler.CloseHandler();
        if (lines != LineCount) state.SkipWithError("wrong number of lines");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LineCount * LineBytes));
}

void BM_RecvMemchrOverLoopback(benchmark::State& state) {
    for (auto _ : state) {
        TSender sender;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(sender.Port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            state.SkipWithError("connect failed");
            ::close(fd);
            break;
        }
        std::string pending;
        char buffer[32768];
        std::size_t lines = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            // 0 means the sender has closed its end; only then, or on an error, does the loop end.
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (;;) {
                const void* lf = std::memchr(pending.data() + start, '\n', pending.size() - start);
                if (lf == nullptr) break;
                const std::size_t end = static_cast<const char*>(lf) - pending.data();
                std::size_t textEnd = end;
                // The CR is in pending even if it came with an earlier recv, since an unfinished
                // line is kept. For the first line end is 79 and textEnd 78; the test against
                // start keeps a bare LF from reaching back before its own line.
                if (textEnd > start && pending[textEnd - 1] == '\r') --textEnd;
                std::string line(pending, start, textEnd - start);
                benchmark::DoNotOptimize(line.data());
                start = end + 1;
                ++lines;
            }
            pending.erase(0, start);
        }
        ::close(fd);
        if (lines != LineCount) state.SkipWithError("wrong number of lines");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LineCount * LineBytes));
}

}  // namespace

// Real time, because the reader also waits for the sender's thread, which its own CPU time would
// not show.
BENCHMARK(BM_ReadLineOverLoopback)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RecvMemchrOverLoopback)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
