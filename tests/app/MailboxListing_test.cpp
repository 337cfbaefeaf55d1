// The listing over each kind of account security, against the application's Dovecot and a
// scripted server.
#include "app/MailboxListing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "AppTestServers.h"
#include "app/InterruptibleIOHandler.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/ScriptedPop3Server.h"

namespace rook::app {
namespace {

using rook::test::AppAccount;
using rook::test::AppPassword;
using rook::test::AppStartTLSAccount;

// One client, handler and message with the lines they produced. Members are destroyed in reverse
// order, so the client goes before the handler used with it.
struct TListing {
    TInterruptibleSSLIOHandler handler;
    TRkPOP3 client;
    TRkMessage message;
    std::vector<std::string> lines;

    TListing() { client.SetReadTimeout(10000); }
    void Run(const TMailAccount& account, const std::string& password) {
        TListingOutput output;
        // The lines are stored as they arrive, so those listed before an exception can still be
        // checked after Run has thrown.
        output.AddLine = [this](const std::string& line) { lines.push_back(line); };
        ListMailbox(client, handler, message, account, password, output);
    }
};

TEST(MailboxListing, ImplicitTLSAndSTARTTLSAccountsListTheSameLines) {
    TListing implicit;
    implicit.Run(AppAccount("rook"), AppPassword("rook"));
    // Stopping here unless there are four lines keeps the comparisons below from matching two
    // empty lists.
    ASSERT_EQ(implicit.lines.size(), 4u);
    for (bool strictHost : {false, true}) {
        TListing starttls;
        starttls.Run(AppStartTLSAccount("rook", strictHost), AppPassword("rook"));
        EXPECT_EQ(starttls.lines, implicit.lines) << strictHost;
        // ListMailbox closes the connection itself; nothing in this test disconnects the client.
        EXPECT_FALSE(starttls.client.IsConnected());
    }
}

TEST(MailboxListing, STARTTLSAccountRefusesAServerWithoutSTLSAndSendsNoCredential) {
    rook::test::TScriptedPop3Server server;  // its CAPA offers no STLS
    const TMailAccount account = rook::test::StartTLSAccountAt(server.Host(), server.Port());
    TListing listing;
    EXPECT_THROW(listing.Run(account, "secret"), ERkException);
    EXPECT_TRUE(listing.lines.empty());
    const auto transcript = server.Transcript();
    // The refusal has to come before any login: neither the password nor a USER command may have
    // reached the server, nor an STLS it did not offer.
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
    // The handler calls this while it waits for the silent server. The third call cancels, and a
    // count of exactly 3 afterwards shows that no further wait began and that the read time limit
    // did not end the listing.
    listing.handler.WhileWaiting = [&] {
        if (++waits == 3) listing.handler.Cancel();
    };
    EXPECT_THROW(listing.Run(account, "secret"), ECancelled);
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(listing.client.IsConnected());
    // The server withheld its greeting, so the client had no reason to send a command yet.
    EXPECT_TRUE(silent.Transcript().empty());
}

}  // namespace
}  // namespace rook::app
