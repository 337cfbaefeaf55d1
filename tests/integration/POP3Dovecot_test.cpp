// The POP3 client against the private Dovecot of scripts/test-servers.
#include <gtest/gtest.h>

#include "core/RkIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/TestServers.h"

namespace rook {
namespace {

using test::TestServers;
using test::TTestUser;

struct DovecotSession {
    explicit DovecotSession(const TTestUser& user, const std::string& host = TestServers().Host) {
        client.SetHost(host);
        client.SetPort(TestServers().Port);
        client.SetUsername(user.Name);
        client.SetPassword(user.Password);
        client.SetReadTimeout(10000);
    }
    TRkPOP3 client;
};

TEST(POP3Dovecot, ListingSequenceGivesEveryDecodedSubject) {
    const TTestUser& user = TestServers().User("rook");
    for (const std::string& host : {TestServers().Host, TestServers().Host6}) {
        DovecotSession s(user, host);
        if (host.find(':') != std::string::npos) s.client.SetIPVersion(Rk_IPv6);
        s.client.OpenConnection();
        EXPECT_TRUE(s.client.HasAPOPTimestamp()) << host;
        // The list the server gives the logged-in user (RFC 2449 section 5): STLS is no longer
        // on it, PIPELINING still is.
        EXPECT_FALSE(s.client.OffersTLS()) << host;
        EXPECT_TRUE(s.client.HasCapability("PIPELINING")) << host;
        const int count = s.client.MessageCount();
        ASSERT_EQ(count, user.MessageCount) << host;
        std::vector<std::string> subjects;
        TRkMessage message;
        for (int i = 1; i <= count; ++i) {
            ASSERT_TRUE(s.client.RetrieveMessage(i, message)) << host << " message " << i;
            subjects.push_back(message.Subject());
        }
        EXPECT_EQ(subjects, user.Subjects) << host;
        EXPECT_FALSE(s.client.RetrieveMessage(count + 1, message)) << host;
        s.client.CloseConnection();
        EXPECT_FALSE(s.client.IsConnected()) << host;
    }
}

TEST(POP3Dovecot, WrongPasswordRaisesTheServersTextAndCloses) {
    TTestUser user = TestServers().User("rook");
    user.Password = "not the password";
    DovecotSession s(user);
    try {
        s.client.OpenConnection();
        ADD_FAILURE() << "no exception";
    } catch (const ERkReplyPOP3Error& e) {
        EXPECT_EQ(e.ReplyCode(), "-ERR");
        EXPECT_STREQ(e.what(), "Authentication failed.\r\n");
    }
    EXPECT_FALSE(s.client.IsConnected());
    EXPECT_EQ(dynamic_cast<TRkReplyPOP3&>(s.client.LastReply()).EnhancedCode(), "[AUTH]");
}

TEST(POP3Dovecot, EmptyMailbox) {
    DovecotSession s(TestServers().User("empty"));
    s.client.OpenConnection();
    EXPECT_EQ(s.client.MessageCount(), 0);
    TRkMessage message;
    EXPECT_FALSE(s.client.RetrieveMessage(1, message));
    s.client.CloseConnection();
}

TEST(POP3Dovecot, PlaintextLoginRefusedWhereTheServerWantsTLS) {
    DovecotSession s(TestServers().User("rook"), TestServers().StrictHost);
    try {
        s.client.OpenConnection();
        ADD_FAILURE() << "no exception";
    } catch (const ERkReplyPOP3Error& e) {
        EXPECT_STREQ(
            e.what(),
            "Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n");
    }
    EXPECT_FALSE(s.client.IsConnected());
}

// Runs of RETR and of TOP n 0 go pipelined against a real server and list what the one-by-one
// loop lists; the maildrop commands agree with each other. The marks of DELE are taken back
// before QUIT (a failed check ends without QUIT), so the shared mailbox stays as it is.
TEST(POP3Dovecot, PipelinedRunsAndMaildropCommands) {
    const TTestUser& user = TestServers().User("rook");
    DovecotSession s(user);
    s.client.OpenConnection();
    ASSERT_TRUE(s.client.HasCapability("PIPELINING"));
    const int count = s.client.MessageCount();
    TRkMessage message;
    for (const bool headersOnly : {false, true}) {
        std::vector<std::string> subjects;
        std::vector<int> refused;
        const TRkPOP3MessageEvent event = [&](int number, bool accepted) {
            if (accepted)
                subjects.push_back(message.Subject());
            else
                refused.push_back(number);
        };
        if (headersOnly)
            s.client.RetrieveHeaders(1, count + 1, message, event);
        else
            s.client.RetrieveMessages(1, count + 1, message, event);
        EXPECT_EQ(subjects, user.Subjects) << headersOnly;
        EXPECT_EQ(refused, std::vector<int>{count + 1}) << headersOnly;
    }

    const std::vector<TRkPOP3MessageSize> sizes = s.client.ListMessages();
    const std::vector<TRkPOP3MessageUID> uids = s.client.ListUIDs();
    ASSERT_EQ(sizes.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(uids.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(sizes[i].Number, i + 1);
        EXPECT_EQ(uids[i].Number, i + 1);
    }
    std::int64_t size = 0;
    std::string uid;
    ASSERT_TRUE(s.client.ListMessage(count, size));
    EXPECT_EQ(size, sizes.back().Size);
    ASSERT_TRUE(s.client.ListUID(count, uid));
    EXPECT_EQ(uid, uids.back().UID);

    ASSERT_TRUE(s.client.DeleteMessage(1));
    EXPECT_FALSE(s.client.RetrieveMessage(1, message));
    EXPECT_EQ(s.client.ListUIDs().size(), static_cast<std::size_t>(count - 1));
    s.client.Reset();
    s.client.Noop();
    EXPECT_EQ(s.client.ListUIDs(), uids);
    s.client.CloseConnection();
}

}  // namespace
}  // namespace rook
