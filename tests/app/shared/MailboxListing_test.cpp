// The listing over each kind of account security, against the application's Dovecot and a
// scripted server.
#include "app/shared/MailboxListing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "AppTestServers.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/LoopbackPeer.h"
#include "support/ScriptedPop3Server.h"

namespace rook::app {
namespace {

using rook::test::AppAccount;
using rook::test::AppPassword;
using rook::test::AppStartTLSAccount;

// Holds what one listing run needs and collects the lines it writes. Members are destroyed in
// reverse order, so the client goes before the handler that ListMailbox is given along with it.
// Run appends to lines and never clears them, so a second run on the same object would add to the
// first one's output; the tests make a new TListing for each run they compare.
struct TListing {
    TInterruptibleSSLIOHandler handler;
    TRkPOP3 client;
    TRkMessage message;
    std::vector<std::string> lines;

    TListing() { client.SetReadTimeout(10000); }
    void Run(const TMailAccount& account, const std::string& password) {
        TListingOutput output;
        // The callback captures this, so the object has to stay where it is while ListMailbox
        // runs. The output itself lives only as long as this call.
        output.AddLine = [this](const std::string& line) { lines.push_back(line); };
        ListMailbox(client, handler, message, account, password, output);
    }
};

TEST(MailboxListing, ImplicitTLSAndSTARTTLSAccountsListTheSameLines) {
    TListing implicit;
    implicit.Run(AppAccount("rook"), AppPassword("rook"));
    // The equality below would also hold for two empty listings. Fixing the size first, and ending
    // the test if it is wrong, makes the comparison mean something.
    ASSERT_EQ(implicit.lines.size(), 4u);
    for (bool strictHost : {false, true}) {
        TListing starttls;
        starttls.Run(AppStartTLSAccount("rook", strictHost), AppPassword("rook"));
        EXPECT_EQ(starttls.lines, implicit.lines) << strictHost;
        // Run never closes the connection, so this shows that ListMailbox does so itself after a
        // successful listing.
        EXPECT_FALSE(starttls.client.IsConnected());
    }
}

TEST(MailboxListing, HeadersOnlyListsTheSameLinesAsWholeMessagesOnDovecot) {
    TListing whole;
    whole.Run(AppAccount("rook"), AppPassword("rook"));
    // Shows that the last message does have a body when read whole. Without this, the empty body
    // expected at the end of the test could come from a message that has none.
    EXPECT_FALSE(whole.message.Body().Empty());
    TMailAccount account = AppAccount("rook");
    account.Download = TDownload::HeadersOnly;
    TListing headers;
    headers.Run(account, AppPassword("rook"));
    EXPECT_EQ(headers.lines, whole.lines);
    // The last message came by TOP: nothing of its body was read.
    EXPECT_TRUE(headers.message.Body().Empty());
}

// The commands that fetched the messages, in the order they were sent.
std::vector<std::string> Fetches(const std::vector<std::string>& transcript) {
    std::vector<std::string> fetches;
    for (const std::string& line : transcript) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // "TOP 1 0" is kept, while a line with TOP further in is not, nor are commands such as
        // CAPA.
        if (line.rfind("TOP", 0) == 0 || line.rfind("RETR", 0) == 0) fetches.push_back(line);
    }
    return fetches;
}

TEST(MailboxListing, HeadersOnlyUsesTOPWhereTheServerAnnouncesIt) {
    // The second argument of TOP is the number of body lines wanted, so "TOP 1 0" asks for the
    // headers of message 1 and none of its body.
    const std::vector<std::string> byTOP = {"TOP 1 0", "TOP 2 0"};
    const std::vector<std::string> byRETR = {"RETR 1", "RETR 2"};
    // Each row gives a CAPA reply, the download mode asked for and the fetch commands expected.
    // TOP needs both the mode and the announcement: the last row announces it but asks for whole
    // messages, so RETR is expected.
    const struct {
        const char* capabilities;
        TDownload download;
        std::vector<std::string> fetches;
    } cases[] = {
        {"+OK\r\nTOP\r\nUSER\r\n.", TDownload::HeadersOnly, byTOP},
        {"+OK\r\nTOP\r\nPIPELINING\r\nUSER\r\n.", TDownload::HeadersOnly, byTOP},
        {"+OK\r\nUSER\r\nUIDL\r\n.", TDownload::HeadersOnly, byRETR},
        // Announced nothing: a refused TOP would list the previous subject, so RETR it is.
        {"-ERR no CAPA here", TDownload::HeadersOnly, byRETR},
        {"+OK\r\nTOP\r\nUSER\r\n.", TDownload::WholeMessages, byRETR},
    };
    for (const auto& c : cases) {
        // The trace shows only the CAPA reply. The first and last rows share that text and differ
        // in the download mode, so compare the expected commands to tell them apart.
        SCOPED_TRACE(c.capabilities);
        rook::test::TScriptedSession session(
            // The same list before and after the login.
            std::vector<rook::test::TScriptStep>{{"CAPA", c.capabilities},
                                                 {"CAPA", c.capabilities}});
        std::vector<std::string> lines;
        TListingOutput output;
        output.AddLine = [&lines](const std::string& line) { lines.push_back(line); };
        // Calls the listing step on the session's own client and message, without ListMailbox
        // around it. That is why the test closes the connection itself further down.
        WriteListing(session.client, session.message, c.download, output);
        // The lines must be the same in each row, whichever command fetched the message. The
        // literal is split before "e" because a hex escape takes in all hex digits that follow,
        // and "e" is one.
        EXPECT_EQ(lines, (std::vector<std::string>{"There are 2 messages", "1 - First message",
                                                   "2 - Gr\xC3\xBC\xC3\x9F"
                                                   "e"}));
        session.client.CloseConnection();
        EXPECT_EQ(Fetches(session.server.Transcript()), c.fetches);
    }
}

TEST(MailboxListing, STARTTLSAccountRefusesAServerWithoutSTLSAndSendsNoCredential) {
    rook::test::TScriptedPop3Server server;  // its CAPA offers no STLS
    const TMailAccount account = rook::test::StartTLSAccountAt(server.Host(), server.Port());
    TListing listing;
    EXPECT_THROW(listing.Run(account, "secret"), ERkException);
    EXPECT_TRUE(listing.lines.empty());
    const auto transcript = server.Transcript();
    // The password is searched for anywhere in a line, the two commands only at its start. The
    // listing has to give up before it names the user or asks for STLS.
    for (const std::string& line : transcript) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_NE(line.rfind("USER", 0), 0u) << line;
        EXPECT_NE(line.rfind("STLS", 0), 0u) << line;
    }
    EXPECT_FALSE(listing.client.IsConnected());
}

TEST(MailboxListing, ACancelledListingEndsAtItsNextWaitAndCloses) {
    rook::test::TScriptedPop3Server silent({{"", "", rook::test::TScriptAction::Stall}});
    const TMailAccount account = rook::test::StartTLSAccountAt(silent.Host(), silent.Port());
    TListing listing;
    int waits = 0;
    // Cancels from inside the third wait. The count must still be 3 afterwards: a fourth call
    // would mean that the listing went on waiting after it was cancelled.
    listing.handler.WhileWaiting = [&] {
        if (++waits == 3) listing.handler.Cancel();
    };
    EXPECT_THROW(listing.Run(account, "secret"), ECancelled);
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(listing.client.IsConnected());
    // In POP3 the server speaks first, so a client still waiting for the greeting has sent no
    // command.
    EXPECT_TRUE(silent.Transcript().empty());
}

}  // namespace
}  // namespace rook::app

namespace rook::app {
namespace {

// Every failure says what failed, where and what to try, and keeps the library's text and code.
TEST(MailboxListing, FailuresTellTheUserWhatFailedWhereAndWhatToTry) {
    rook::test::TScriptedPop3Server silent({{"", "", rook::test::TScriptAction::Stall}});
    // Stands outside the loop so that it lives until the row for the refused connection has run.
    const rook::test::TakenPort taken;
    TMailAccount refused = AppAccount("rook");
    refused.Port = taken.Port();
    TMailAccount untrusted = AppAccount("rook");
    // Without the root certificate the server's certificate can not be verified. The row uses the
    // right password, so the login can not be the cause of the failure.
    untrusted.RootCertFile.clear();
    TMailAccount stalled = rook::test::StartTLSAccountAt(silent.Host(), silent.Port());
    // Keeps the row for the silent server short, as it ends only when the read times out.
    stalled.ReadTimeout = 300;
    const struct {
        const char* name;
        TMailAccount account;
        std::string password;
        TListingFailure kind;
        std::string advice;   // in the advice
        std::string library;  // the library's text, after it
    } cases[] = {
        {"refused connection", refused, "secret", TListingFailure::Network,
         "refused the connection. Check the server name and port in the settings",
         "(Socket Error # 10061"},
        {"untrusted certificate", untrusted, AppPassword("rook"), TListingFailure::TLS,
         "No trusted secure (TLS) connection to " + EndpointText(untrusted.Host, untrusted.Port),
         "SSL"},
        {"wrong password", AppAccount("rook"), "wrong", TListingFailure::Authentication,
         "refused the login of rook. Check the user name and the password", "Authentication"},
        {"silent server", stalled, "secret", TListingFailure::Network,
         "stopped answering. Try again later", "(Read Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TListing listing;
        // Only EListingError is caught, so an exception of another type leaves the test body and
        // fails the test. ADD_FAILURE does not return, so the remaining rows still run after a
        // listing that wrongly succeeds.
        try {
            listing.Run(c.account, c.password);
            ADD_FAILURE() << "listed";
        } catch (const EListingError& e) {
            EXPECT_EQ(e.Kind(), c.kind);
            EXPECT_NE(e.Advice().find(c.advice), std::string::npos) << e.Advice();
            EXPECT_EQ(e.UserText().rfind(e.Advice(), 0), 0u);
            // The search starts where the advice ends, so a match inside the advice does not
            // count. The library's text has to follow it.
            EXPECT_NE(e.UserText().find(c.library, e.Advice().size()), std::string::npos)
                << e.UserText();
        }
    }
}

}  // namespace
}  // namespace rook::app
