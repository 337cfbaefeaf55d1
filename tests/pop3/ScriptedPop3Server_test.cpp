// The scripted server is the ground truth of the client fault tests, so its own behaviour is
// pinned down here with a raw socket client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ScriptedPop3Server.h"

namespace rook::test {
namespace {

class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void Send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // Reads until `count` bytes arrived, the peer closed, or 2 s passed; returns the bytes and
    // the number of reads it took.
    std::string Receive(std::size_t count, int* reads = nullptr, bool* closed = nullptr) {
        std::string data;
        int n = 0;
        while (data.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (closed) *closed = true;
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
            ++n;
        }
        if (reads) *reads = n;
        return data;
    }

private:
    int fd_ = -1;
};

const std::string Greeting = std::string(TScriptedPop3Server::DefaultGreeting) + "\r\n";

TEST(ScriptedPop3Server, StepsOverrideDefaultsInOrderAndTranscriptIsComplete) {
    TScriptedPop3Server server({{"PASS", "-ERR first"}, {"pass", "-ERR second"}});
    RawClient client(server.Port());
    EXPECT_EQ(client.Receive(Greeting.size()), Greeting);
    const std::vector<std::pair<std::string, std::string>> exchange = {
        {"USER a", "+OK\r\n"},
        {"PASS x", "-ERR first\r\n"},
        {"PASS y", "-ERR second\r\n"},
        {"PASS z", "+OK maildrop locked and ready\r\n"},
        {"STAT", "+OK 2 320\r\n"},
        {"RETR 9", "-ERR no such message\r\n"},
        {"BOGUS", "-ERR unknown command\r\n"},
        {"QUIT", "+OK bye\r\n"},
    };
    for (const auto& [line, reply] : exchange) {
        client.Send(line + "\r\n");
        EXPECT_EQ(client.Receive(reply.size()), reply) << line;
    }
    bool closed = false;
    client.Receive(1, nullptr, &closed);
    EXPECT_TRUE(closed);
    std::vector<std::string> expected;
    for (const auto& step : exchange) expected.push_back(step.first);
    EXPECT_EQ(server.Transcript(), expected);
}

TEST(ScriptedPop3Server, RetrSendsDotStuffedMessage) {
    TScriptedPop3Server server;
    server.SetMessage(3, "Subject: x\r\n\r\n.dot\r\nend");
    RawClient client(server.Port());
    client.Receive(Greeting.size());
    client.Send("RETR 3\r\n");
    const std::string reply = "+OK message follows\r\nSubject: x\r\n\r\n..dot\r\nend\r\n.\r\n";
    EXPECT_EQ(client.Receive(reply.size()), reply);
}

TEST(ScriptedPop3Server, Actions) {
    {
        TScriptedPop3Server server({{"", "+OK hi", TScriptAction::Drip}});
        RawClient client(server.Port());
        int reads = 0;
        EXPECT_EQ(client.Receive(8, &reads), "+OK hi\r\n");
        EXPECT_GT(reads, 1);
    }
    {
        TScriptedPop3Server server({{"STAT", "+OK 1 2", TScriptAction::Close}});
        RawClient client(server.Port());
        client.Receive(Greeting.size());
        client.Send("STAT\r\n");
        bool closed = false;
        EXPECT_EQ(client.Receive(100, nullptr, &closed), "+OK 1 2\r\n");
        EXPECT_TRUE(closed);
    }
    {
        TScriptedPop3Server server(
            {{"NOOP", "+OK", TScriptAction::LongLine}, {"STAT", "", TScriptAction::Garbage}});
        RawClient client(server.Port());
        client.Receive(Greeting.size());
        client.Send("NOOP\r\n");
        const std::string longReply = client.Receive(5 + TScriptedPop3Server::LongLineLength + 2);
        EXPECT_EQ(longReply.size(), 5u + TScriptedPop3Server::LongLineLength + 2);
        client.Send("STAT\r\n");
        const std::string garbage = client.Receive(18);
        EXPECT_EQ(garbage.substr(0, 3), std::string("\x00\xff\xfe", 3));
    }
    {
        TScriptedPop3Server server({{"STLS", "+OK go\r\n-ERR injected", TScriptAction::Stall}});
        RawClient client(server.Port());
        client.Receive(Greeting.size());
        client.Send("STLS\r\n");
        EXPECT_EQ(client.Receive(22), "+OK go\r\n-ERR injected\r\n");
        client.Send("USER after-stall\r\n");
        client.Close();
        EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"STLS", "USER after-stall"}));
    }
}

}  // namespace
}  // namespace rook::test
