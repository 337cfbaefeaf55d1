/*
 * Plays the remote end of a TCP conversation over loopback with plain socket calls. The listener
 * binds a port the kernel picks and hands each accepted descriptor to a connection object, which
 * owns it and closes it. A connection sends and receives on the caller's thread, or plays a list
 * of steps on a thread of its own. Both use the same descriptor without a lock, so the destructor
 * joins the player before it closes the socket.
 */
#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace rook::test {

namespace {

// Builds the address in storage large enough for either family. length is set to the size of the
// structure really used, which is what bind and connect are given.
sockaddr_storage LoopbackAddress(bool ipv6, int port, socklen_t& length) {
    sockaddr_storage address{};
    if (ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in);
    }
    return address;
}

int BoundSocket(bool ipv6, int& port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    socklen_t length = 0;
    // Port 0 asks the kernel for a free port; getsockname below tells which one it chose.
    sockaddr_storage address = LoopbackAddress(ipv6, 0, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    // getsockname reads length as the room available, so it goes back to the full storage size
    // first.
    length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    // poll also returns a positive count for a hang-up or an error, so true means that the next
    // call will not block, not that data has arrived.
    return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TLoopbackConnection::TLoopbackConnection(TLoopbackConnection&& other) noexcept : fd_(other.fd_) {
    // Without this both objects would close the same descriptor. player_ stays behind, and a
    // running player points at the object it was started on, so move a connection before calling
    // Play, not during it.
    other.fd_ = -1;
}

TLoopbackConnection& TLoopbackConnection::operator=(TLoopbackConnection&& other) noexcept {
    if (this != &other) {
        // The old player must finish with the old descriptor before that is closed and replaced.
        Join();
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TLoopbackConnection::~TLoopbackConnection() {
    Join();
    Close();
}

void TLoopbackConnection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the block, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

std::string TLoopbackConnection::ReceiveSome(int timeoutMs) {
    if (!WaitFor(fd_, POLLIN, timeoutMs)) return {};
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string TLoopbackConnection::ReceiveExactly(std::size_t count) {
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (result.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Short slices let the loop look at the deadline again about every 100 ms while the peer
        // is silent.
        const std::string piece = ReceiveSome(100);
        // An empty piece means silence or end of stream. A socket at end of stream stays readable,
        // so a poll without waiting tells the two apart.
        if (piece.empty() && WaitFor(fd_, POLLIN, 0)) break;  // closed
        result += piece;
    }
    return result;
}

void TLoopbackConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TLoopbackConnection::Play(std::vector<TPeerStep> steps) {
    // The steps move into the lambda and live as long as the thread. Join an earlier player before
    // calling Play again, because assigning to a joinable std::thread terminates the process.
    player_ = std::thread([this, steps = std::move(steps)] {
        for (const TPeerStep& step : steps) {
            if (!step.bytes.empty()) Send(step.bytes);
            if (step.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
            // shutdown ends the conversation for the peer but keeps the descriptor number reserved
            // until Close, so it cannot be reused for another file meanwhile.
            if (step.close) ::shutdown(fd_, SHUT_RDWR);
        }
    });
}

void TLoopbackConnection::Join() {
    if (player_.joinable()) player_.join();
}

// ---------------------------------------------------------------------------------------

TLoopbackListener::TLoopbackListener(bool ipv6, int backlog) {
    fd_ = BoundSocket(ipv6, port_);
    if (::listen(fd_, backlog) != 0) throw std::runtime_error("listen failed");
}

TLoopbackListener::~TLoopbackListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
}

TLoopbackConnection TLoopbackListener::Accept(int timeoutMs) {
    if (!WaitFor(fd_, POLLIN, timeoutMs)) throw std::runtime_error("no connection to accept");
    return TLoopbackConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

bool TLoopbackListener::FillBacklog() {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Kept open until the listener is destroyed, so the clients stay connected or pending
        // during the test.
        fillers_.push_back(fd);
        socklen_t length = 0;
        sockaddr_storage address = LoopbackAddress(false, port_, length);
        // A connect that completes, at once or within the 200 ms below, took a place in the queue,
        // and the next attempt follows.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) continue;
        if (errno != EINPROGRESS) return false;
        if (!WaitFor(fd, POLLOUT, 200)) return true;  // this one hangs: the backlog is full
    }
    return false;
}

// ---------------------------------------------------------------------------------------

TakenPort::TakenPort() { fd_ = BoundSocket(false, port_); }
TakenPort::~TakenPort() { ::close(fd_); }

bool LoopbackIPv6Available() {
    try {
        int port = 0;
        ::close(BoundSocket(true, port));
        // Binding is tried, not just creating the socket, because a system can offer IPv6 sockets
        // without having the address ::1.
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace rook::test
