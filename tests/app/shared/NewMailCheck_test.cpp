// New-mail checks: against the application's Dovecot (its "bulk" mailbox, which no other test
// uses, gets messages delivered and removed), and against the scripted server for servers
// without UIDL or TOP.
#include "app/shared/NewMailCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AppTestServers.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ScriptedPop3Server.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

namespace fs = std::filesystem;
using rook::test::AppAccount;
using rook::test::AppPassword;

// Writes message n as a file into the mailbox's "new" directory, as a delivery would. For n = 1
// the name is 1800000001.M1P1.rook-test, so different numbers never collide. The date puts n after
// "10:0", so n has to be a single digit to give a valid time.
void Deliver(const std::string& maildir, int n) {
    const std::string name = maildir + "/new/" + std::to_string(1800000000 + n) + ".M" +
                             std::to_string(n) + "P1.rook-test";
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the next check looks at the mailbox.
    std::ofstream(name) << "From: Sender " << n << " <s" << n << "@example.org>\r\n"
                        << "Subject: Bulk " << n << "\r\nDate: Mon, 7 Dec 2026 10:0" << n
                        << ":00 +0000\r\n\r\nBody " << n << "\r\n";
}

// Removes the message delivered as number n, wherever the server has moved it.
void Remove(const std::string& maildir, int n) {
    // A Maildir server moves messages from "new" to "cur" and may add flags to the file name. The
    // message is therefore looked for in both places and recognised by its content.
    for (const char* sub : {"/new", "/cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir + sub)) {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The line end is part of the search text, so that "Bulk 1" does not match "Bulk 10".
            if (text.find("Subject: Bulk " + std::to_string(n) + "\r\n") != std::string::npos) {
                fs::remove(entry.path());
                return;
            }
        }
    }
    // FAIL returns from this function only. The calling test goes on and reports its own
    // mismatches as well.
    FAIL() << "message " << n << " not found";
}

std::vector<std::string> Subjects(const TNewMailReport& report) {
    std::vector<std::string> subjects;
    for (const TNewMessage& m : report.New) subjects.push_back(m.Subject);
    return subjects;
}

// The server numbers messages delivered together in the order it finds their files.
std::vector<std::string> Sorted(std::vector<std::string> texts) {
    // The parameter is a copy, so the caller's list keeps its order. Expected lists compared with
    // the result have to be written in sorted order.
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(NewMailCheck, SeenStateFollowsTheMailboxOnDovecot) {
    rook::test::TempDir state;
    const TSeenMessagesStore store(state.Path());
    const TMailAccount account = AppAccount("bulk");
    const std::string maildir = rook::test::AppMaildir("bulk");
    // Messages left by an earlier run would change the counts and subjects expected below.
    for (const char* sub : {"/new", "/cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir + sub)) fs::remove(entry.path());
    }
    // Each check gets a new handler, client and message, so nothing but the store's file and the
    // server's mailbox carries over from one check to the next.
    const auto check = [&] {
        TInterruptibleSSLIOHandler handler;
        TRkPOP3 client;
        TRkMessage message;
        return CheckNewMail(client, handler, message, account, AppPassword("bulk"), &store);
    };
    Deliver(maildir, 1);
    Deliver(maildir, 2);
    // The rows build on each other and must run in this order. Two messages become three with the
    // delivery of 3, and two again when 1 is removed. Damaged state counts as no state, so the
    // remaining 2 and 3 are reported as new once more; the last row shows that this check saved
    // good state again.
    const struct {
        const char* step;
        std::function<void()> change;
        std::vector<std::string> expected;
        int count;
    } steps[] = {
        {"first check: all new", [] {}, {"Bulk 1", "Bulk 2"}, 2},
        {"second check: none", [] {}, {}, 2},
        {"one delivered", [&] { Deliver(maildir, 3); }, {"Bulk 3"}, 3},
        {"one deleted", [&] { Remove(maildir, 1); }, {}, 2},
        {"state damaged",
         [&] { std::ofstream(store.PathFor(account)) << "rook-seen 1 uidl\n\x01\n"; },
         {"Bulk 2", "Bulk 3"},
         2},
        {"rebuilt state", [] {}, {}, 2},
    };
    for (const auto& s : steps) {
        s.change();
        const TNewMailReport report = check();
        EXPECT_EQ(Sorted(Subjects(report)), s.expected) << s.step;
        EXPECT_EQ(report.Count, s.count) << s.step;
        EXPECT_TRUE(report.ByUID) << s.step;
        // The row is recognised by its text, so this string has to change together with the one in
        // the table.
        const bool damaged = std::string(s.step) == "state damaged";
        EXPECT_EQ(report.Notices.size(), damaged ? 1u : 0u) << s.step;
        if (damaged && !report.Notices.empty()) {
            EXPECT_NE(report.Notices[0].find("rebuilt"), std::string::npos) << report.Notices[0];
        }
    }
    const TNewMailReport last = [&] {
        Deliver(maildir, 4);
        return check();
    }();
    ASSERT_EQ(last.New.size(), 1u);
    // Number is the position in the mailbox, not the number given to Deliver: messages 2 and 3 are
    // still there, so message 4 comes third.
    EXPECT_EQ(last.New[0].Number, 3);
    EXPECT_FALSE(last.New[0].UID.empty());
    EXPECT_EQ(last.New[0].From, "Sender 4 <s4@example.org>");
    EXPECT_EQ(last.New[0].Sender, "Sender 4");
    EXPECT_EQ(last.New[0].Date, "Mon, 7 Dec 2026 10:04:00 +0000");
    EXPECT_GT(last.New[0].Size, 0);
}

TEST(NewMailCheck, ServersWithoutUIDLOrTOPAreComparedBySizeOrReadWhole) {
    // The two capabilities work independently: UIDL decides how messages are compared, TOP how
    // they are read. In the last row CAPA fails, and then UIDL is still tried and works, while TOP
    // is not used.
    const struct {
        const char* capabilities;
        bool byUID;
        const char* fetch;  // the command that reads the new messages
    } cases[] = {
        {"+OK\r\nTOP\r\nUSER\r\n.", false, "TOP 1 0"},
        {"+OK\r\nUSER\r\nUIDL\r\n.", true, "RETR 1"},
        {"+OK\r\nUSER\r\n.", false, "RETR 1"},
        {"-ERR unknown command", true, "RETR 1"},
    };
    for (const auto& c : cases) {
        rook::test::TScriptedSession session(
            // The same list before and after the login.
            std::vector<rook::test::TScriptStep>{{"CAPA", c.capabilities},
                                                 {"CAPA", c.capabilities}});
        TMailboxSnapshot now;
        // The null pointer stands for no earlier state, so both messages are new. The call fills
        // now, which serves as the seen state for the second read.
        const TNewMailReport report = ReadNewMail(session.client, session.message, nullptr, now);
        EXPECT_EQ(Subjects(report), (std::vector<std::string>{"First message",
                                                              "Gr\xC3\xBC\xC3\x9F"
                                                              "e"}))
            << c.capabilities;
        EXPECT_EQ(report.ByUID, c.byUID) << c.capabilities;
        // Comparing by size is reported to the user with one notice; comparing by unique id needs
        // none.
        EXPECT_EQ(report.Notices.size(), c.byUID ? 0u : 1u) << c.capabilities;
        EXPECT_EQ(now.HasUIDs, c.byUID);
        // The same mailbox again: nothing new, and nothing fetched.
        TMailboxSnapshot again;
        EXPECT_TRUE(ReadNewMail(session.client, session.message, &now, again).New.empty());
        session.client.CloseConnection();
        const auto transcript = session.server.Transcript();
        const auto count = [&](const std::string& prefix) {
            return std::count_if(transcript.begin(), transcript.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        // The transcript covers both reads. One fetch of message 1 in all means that the second
        // read fetched it no more, while UIDL is asked once in each read and so counts 2.
        EXPECT_EQ(count(c.fetch), 1) << c.capabilities;
        EXPECT_EQ(count("UIDL"), c.byUID ? 2 : 0) << c.capabilities;
    }
}

}  // namespace
}  // namespace rook::app
