// How the programs log in: the account's Authentication setting, what "auto" picks and keeps,
// what a refused login's response code makes of the failure, and the line of a message the
// server refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppTestServers.h"
#include "app/shared/InterruptibleIOHandler.h"
#include "app/shared/MailSettings.h"
#include "app/shared/MailboxListing.h"
#include "app/shared/SeenMessages.h"
#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

using rook::test::AppAccount;
using rook::test::AppPassword;
using rook::test::TScriptedSession;
using rook::test::TScriptStep;

TEST(LoginMethod, SettingAcceptsTheKnownMethodsOnly) {
    const std::pair<const char*, const char*> good[] = {
        {"auto", "auto"},         {"AUTO", "auto"},   {"password", "password"},
        {"apop", "apop"},         {"APOP", "apop"},   {"scram-sha-256", "SCRAM-SHA-256"},
        {"CRAM-MD5", "CRAM-MD5"}, {"plain", "PLAIN"}, {"XOAUTH2", "XOAUTH2"},
    };
    for (const auto& [text, method] : good) EXPECT_EQ(ParseAuthentication(text), method) << text;
    for (const char* bad : {"", "kerberos", "SCRAM-SHA-512", "USER", "auto "}) {
        EXPECT_THROW(ParseAuthentication(bad), ESettingsError) << bad;
    }
    rook::test::TempDir dir;
    TMailAccount account;
    account.Host = "mail.example.org";
    account.User = "alice";
    account.Authentication = "SCRAM-SHA-1";
    SaveAccount(account, dir.Path() + "/mailcheck.conf");
    EXPECT_EQ(LoadAccount(dir.Path() + "/mailcheck.conf").Authentication, "SCRAM-SHA-1");
    account.Authentication = "GSSAPI";
    EXPECT_THROW(SaveAccount(account, dir.Path() + "/other.conf"), ESettingsError);
}

// What "auto" takes from what the server offers, and from the method kept for the account: a
// stronger offer is taken up, a weaker one never replaces the kept method.
TEST(LoginMethod, AutoTakesTheStrongestAndNeverFallsBackBelowTheKeptOne) {
    struct Case {
        const char* capabilities;
        const char* greeting;
        const char* kept;
        const char* picked;
    };
    const char* const timestamp = "+OK ready <1.2@host>";
    const char* const none = "+OK ready";
    const Case cases[] = {
        {"+OK\r\nUSER\r\nSASL PLAIN SCRAM-SHA-1 SCRAM-SHA-256\r\n.", timestamp, "",
         "SCRAM-SHA-256"},
        {"+OK\r\nUSER\r\nSASL SCRAM-SHA-1 CRAM-MD5\r\n.", timestamp, "", "SCRAM-SHA-1"},
        {"+OK\r\nUSER\r\nSASL PLAIN CRAM-MD5\r\n.", timestamp, "", "CRAM-MD5"},
        {"+OK\r\nUSER\r\nSASL PLAIN\r\n.", timestamp, "", "apop"},
        {"+OK\r\nUSER\r\nSASL PLAIN\r\n.", none, "", "PLAIN"},
        {"+OK\r\nUSER\r\n.", none, "", "password"},
        {"-ERR no CAPA", none, "", "password"},  // lists nothing: USER/PASS it is
        {"+OK\r\nTOP\r\n.", none, "", ""},       // lists capabilities but not USER
        {"+OK\r\nUSER\r\nSASL PLAIN\r\n.", none, "SCRAM-SHA-256", "SCRAM-SHA-256"},
        {"+OK\r\nUSER\r\n.", timestamp, "CRAM-MD5", "CRAM-MD5"},
        {"+OK\r\nUSER\r\nSASL SCRAM-SHA-256\r\n.", none, "PLAIN", "SCRAM-SHA-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.capabilities) + " kept " + c.kept);
        TScriptedSession s(std::vector<TScriptStep>{
            {"", c.greeting}, {"CAPA", c.capabilities}, {"CAPA", c.capabilities}});
        EXPECT_EQ(AutoLoginMethod(s.client, c.kept), c.picked);
        s.client.CloseConnection();
    }
}

// Against the application's Dovecot over TLS: auto logs in with SCRAM-SHA-256 and keeps it; a
// method set in the account is used as it stands and nothing is kept for it.
TEST(LoginMethod, AutoKeepsTheMethodThatWorked) {
    rook::test::TempDir state;
    const TSeenMessagesStore store(state.Path());
    TMailAccount account = AppAccount("rook");
    for (const char* method : {"CRAM-MD5", "auto"}) {
        account.Authentication = method;
        TInterruptibleSSLIOHandler handler;
        TRkPOP3 client;
        TRkMessage message;
        std::vector<std::string> lines;
        TListingOutput output;
        output.AddLine = [&lines](const std::string& line) { lines.push_back(line); };
        ListMailbox(client, handler, message, account, AppPassword("rook"), output, &store);
        EXPECT_FALSE(lines.empty()) << method;
        EXPECT_EQ(store.LoginMethod(account), std::string(method) == "auto" ? "SCRAM-SHA-256" : "")
            << method;
    }
}

TEST(LoginMethod, ARefusedLoginIsTheOnlyFailureThatBlamesThePassword) {
    const TMailAccount account = AppAccount("rook");
    TInterruptibleSSLIOHandler handler;
    TRkPOP3 client;
    TRkMessage message;
    for (const char* method : {"auto", "password", "apop", "SCRAM-SHA-1", "PLAIN"}) {
        TMailAccount wrong = account;
        wrong.Authentication = method;
        try {
            ListMailbox(client, handler, message, wrong, "not the password", TListingOutput{});
            ADD_FAILURE() << method << " logged in";
        } catch (const EListingError& e) {
            EXPECT_EQ(e.Kind(), TListingFailure::Authentication) << method << ": " << e.what();
        }
    }
    // A second session on a mailbox one session holds at a time: in use, not a wrong password.
    TMailAccount locked = AppAccount("locked");
    locked.ReadTimeout = 30000;  // Dovecot waits about ten seconds for the lock
    TInterruptibleSSLIOHandler holderHandler;
    TRkPOP3 holder;
    RunMailSession(holder, holderHandler, locked, AppPassword("locked"), [&] {
        try {
            RunMailSession(client, handler, locked, AppPassword("locked"), [] {});
            ADD_FAILURE() << "a second session got the mailbox";
        } catch (const EListingError& e) {
            EXPECT_EQ(e.Kind(), TListingFailure::InUse) << e.what();
        }
    });
}

// What the settings test shows, against the application's Dovecot over TLS, without a login.
TEST(LoginMethod, ProbeShowsWhatTheServerOffersUnderTLS) {
    for (const TMailAccount& account :
         {AppAccount("rook"), rook::test::AppStartTLSAccount("rook", true)}) {
        TInterruptibleSSLIOHandler handler;
        TRkPOP3 client;
        const TServerProbe probe = ProbeServer(client, handler, account);
        EXPECT_EQ(probe.TLSVersion.rfind("TLSv1.", 0), 0u) << probe.TLSVersion;
        // The server's own certificate, not its CA's.
        EXPECT_NE(probe.Certificate.find("CN=localhost"), std::string::npos) << probe.Certificate;
        for (const char* method : {"SCRAM-SHA-256", "CRAM-MD5", "PLAIN", "apop", "password"}) {
            EXPECT_NE(std::find(probe.Methods.begin(), probe.Methods.end(), method),
                      probe.Methods.end())
                << method;
        }
        EXPECT_TRUE(probe.Pipelining);
        EXPECT_EQ(probe.AutoMethod, "SCRAM-SHA-256");
        EXPECT_FALSE(client.IsConnected());
    }
}

// A message the server will not give gets its own line with an empty subject, never the
// subject of the message before it, and is reported to the caller.
TEST(LoginMethod, ARefusedMessageGetsItsOwnEmptyLine) {
    TScriptedSession s(std::vector<TScriptStep>{{"STAT", "+OK 3 900"}});
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> refused;
    TListingOutput output;
    output.AddLine = [&lines](const std::string& line) { lines.push_back(line); };
    output.Refused = [&refused](int number, const std::string& reason) {
        refused.emplace_back(number, reason);
    };
    WriteListing(s.client, s.message, TDownload::WholeMessages, output);
    EXPECT_EQ(lines, (std::vector<std::string>{"There are 3 messages", "1 - First message",
                                               "2 - Gr\xC3\xBC\xC3\x9F"
                                               "e",
                                               "3 - "}));
    EXPECT_EQ(refused, (std::vector<std::pair<int, std::string>>{{3, "no such message"}}));
    s.client.CloseConnection();
}

}  // namespace
}  // namespace rook::app
