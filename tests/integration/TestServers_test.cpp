// The private Dovecot that scripts/test-servers starts answers on every address it promises.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestServers.h"

namespace rook::test {
namespace {

// The first line the server sends on host:port, "" when none arrives within 5 s.
std::string FirstLine(const std::string& host, int port) {
    // AI_NUMERICHOST admits only literal IPv4 or IPv6 addresses, so no name lookup takes place and
    // a host name ends in "".
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    const int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    std::string line;
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        char c;
        pollfd p{fd, POLLIN, 0};
        // Each byte gets its own 5 s wait. Reading ends at the line feed, at 1000 bytes, at end of
        // stream or on a timeout, and what came before that is returned, a carriage return
        // included.
        while (line.size() < 1000 && ::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) == 1 &&
               c != '\n')
            line += c;
        // The terminating zero is left out of the send. MSG_NOSIGNAL makes a connection the server
        // has already closed an error return instead of a SIGPIPE that would end the test program.
        const char quit[] = "QUIT\r\n";
        ::send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
    }
    if (fd >= 0) ::close(fd);
    ::freeaddrinfo(found);
    return line;
}

TEST(TestServers, DovecotGreetsWithApopTimestampOnEveryAddress) {
    const TTestServers& servers = TestServers();
    for (const std::string& host : {servers.Host, servers.StrictHost, servers.Host6}) {
        const std::string greeting = FirstLine(host, servers.Port);
        // Searching backwards from position 0 can match only at the start, so an empty greeting
        // fails too.
        EXPECT_EQ(greeting.rfind("+OK", 0), 0u) << host << ": " << greeting;
        EXPECT_NE(greeting.find('<'), std::string::npos) << host << ": " << greeting;
    }
}

TEST(TestServers, UsersAndSubjectsAreKnown) {
    const TTestServers& servers = TestServers();
    const TTestUser& rook = servers.User("rook");
    EXPECT_GT(rook.MessageCount, 0);
    EXPECT_EQ(static_cast<int>(rook.Subjects.size()), rook.MessageCount);
    EXPECT_EQ(servers.User("empty").MessageCount, 0);
    EXPECT_FALSE(servers.CAFile.empty());
    EXPECT_EQ(::access(servers.CAFile.c_str(), R_OK), 0);
}

}  // namespace
}  // namespace rook::test
