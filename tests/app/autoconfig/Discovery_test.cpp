// Account discovery against real servers: run by scripts/autoconfig-test-net inside a network
// namespace whose name server, web server and Dovecot are the only hosts there are
// (tests/app/autoconfig/world). Nothing leaves the machine.
#include "app/autoconfig/AccountDiscovery.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <sstream>

#include "TestNetwork.h"
#include "app/autoconfig/ServerVerification.h"

namespace rook::app {
namespace {

using rook::test::Net;
using rook::test::TestOptions;

// Every test here runs inside the network: outside it, nothing may be looked up.
class Discovery : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Net("CA_FILE").empty()) << "not inside the test network"; }
};
using Verification = Discovery;

std::string Describe(const TFoundServer& s) {
    return std::string(SourceName(s.Source)) + " " + s.Host + ":" + std::to_string(s.Port) + " " +
           SecurityName(s.Security) + " " + s.User;
}

std::string StepsText(const TDiscoveryResult& result) {
    std::ostringstream text;
    for (const TDiscoveryStep& step : result.Steps) {
        text << "  " << step.StartedMs << "-" << step.EndedMs << " ms  " << step.What << ": "
             << step.Outcome << "\n";
    }
    return text.str();
}

struct TCase {
    const char* Address;
    // "source host:port security user" of the first server, empty when nothing is found.
    const char* Found;
    // Part of the first server's origin, or of the message when nothing is found.
    const char* Detail;
    bool UseDatabase = true;
};

// Each source wins when every source before it has nothing; a broken, unsafe or slow source
// is passed over for the next one.
TEST_F(Discovery, FirstCompleteAnswerInSourceOrder) {
    const std::vector<TCase> cases = {
        // MX and SRV records for gmail.com point elsewhere: a preset is not changed by DNS.
        {"ann@gmail.com", "preset pop.gmail.com:995 TLS ann@gmail.com", "Gmail"},
        // provider.test also has a database entry, SRV records and pop.provider.test.
        {"alice@provider.test", "provider pop.provider.test:995 TLS alice@provider.test",
         "https://autoconfig.provider.test/mail/config-v1.1.xml"},
        {"bob@wellknown.test", "provider pop.wellknown.test:995 TLS bob",
         "https://wellknown.test/.well-known/autoconfig/mail/config-v1.1.xml"},
        {"carol@dbonly.test", "database pop.dbonly.test:995 TLS carol@dbonly.test",
         "https://db.test/autoconfig/v1.1/dbonly.test"},
        {"carol@dbonly.test", "DNS pop-srv.dbonly.test:995 TLS carol@dbonly.test",
         "_pop3s._tcp.dbonly.test", false},
        // The MX host of preference 10 counts, not the one of 20 (other.test has an entry too).
        {"dan@mxcustomer.test", "database pop.hoster.test:995 TLS dan@mxcustomer.test",
         "https://db.test/autoconfig/v1.1/hoster.test (MX host mx1.hoster.test)"},
        // The MX domain's database entry comes after its provider's own file.
        {"erin@mxprov.test", "provider pop.mxhost.test:995 TLS erin@mxprov.test",
         "https://autoconfig.mxhost.test/mail/config-v1.1.xml (MX host in.mxhost.test)"},
        // Priority 10 before 20, _pop3s before _pop3.
        {"fay@srv.test", "DNS pop-a.srv.test:995 TLS fay@srv.test", "_pop3s._tcp.srv.test"},
        // _pop3s says "not offered"; _pop3 is used with STLS required.
        {"gus@srvplain.test", "DNS pop.srvplain.test:110 STARTTLS gus@srvplain.test",
         "_pop3._tcp.srvplain.test"},
        {"hal@guess.test", "guess pop.guess.test:995 TLS hal@guess.test", "pop.guess.test:995"},
        {"ivy@starttls.test", "guess mail.starttls.test:110 STARTTLS ivy@starttls.test",
         "mail.starttls.test:110"},
        {"jon@starttls-only.test",
         "provider pop.starttls-only.test:110 STARTTLS jon@starttls-only.test",
         "https://autoconfig.starttls-only.test/mail/config-v1.1.xml"},
        {"kim@malformed.test", "database pop.malformed.test:995 TLS kim@malformed.test", "db.test"},
        {"lee@entity.test", "database pop.entity.test:995 TLS lee@entity.test", "db.test"},
        {"max@huge.test", "database pop.huge.test:995 TLS max@huge.test", "db.test"},
        // A redirect to plain HTTP is not followed; one to HTTPS is.
        {"ned@redirect.test", "database pop.redirect.test:995 TLS ned@redirect.test", "db.test"},
        {"oli@redirectok.test", "provider pop.provider.test:995 TLS oli@redirectok.test",
         "https://autoconfig.redirectok.test/mail/config-v1.1.xml"},
        // The web server's certificate does not name autoconfig.badcert.test.
        {"pat@badcert.test", "database pop-db.badcert.test:995 TLS pat@badcert.test", "db.test"},
        {"quinn@oauth.test", "provider pop.oauth.test:995 TLS quinn@oauth.test",
         "autoconfig.oauth.test"},
        // The provider's file takes 30 s: the database's answer after the 2 s bound.
        {"rae@slow.test", "database pop-db.slow.test:995 TLS rae@slow.test", "db.test"},
        {"sam@imaponly.test", "", "only other protocols"},
        {"tom@plainport.test", "", "only a POP3 server without TLS (pop.plainport.test:110)"},
        {"uma@nothing.test", "", "No POP3 server was found for nothing.test. Enter the server"},
        {"vic@icloud.com", "", "iCloud Mail does not offer POP3"},
        {"nobody", "", "\"nobody\" is not an e-mail address"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        TDiscoveryOptions options = TestOptions();
        options.UseDatabase = c.UseDatabase;
        QElapsedTimer clock;
        clock.start();
        const TDiscoveryResult result = DiscoverAccount(c.Address, options);
        // The bound: every lookup ends within StepTimeout, the MX domain's after the MX answer.
        EXPECT_LT(clock.elapsed(), 3 * options.StepTimeout) << StepsText(result);
        if (*c.Found == '\0') {
            EXPECT_FALSE(result.Found()) << Describe(result.Servers.front());
            EXPECT_NE(result.Message.find(c.Detail), std::string::npos) << result.Message;
            continue;
        }
        ASSERT_TRUE(result.Found()) << result.Message << "\n" << StepsText(result);
        EXPECT_EQ(Describe(result.Servers.front()), c.Found) << StepsText(result);
        EXPECT_NE(result.Servers.front().Origin.find(c.Detail), std::string::npos)
            << result.Servers.front().Origin;
    }
}

TEST_F(Discovery, PresetAsksNothingOnTheNetwork) {
    const TDiscoveryResult result = DiscoverAccount("ann@googlemail.com", TestOptions());
    ASSERT_TRUE(result.Found());
    EXPECT_EQ(result.Servers.front().Host, "pop.gmail.com");
    ASSERT_EQ(result.Steps.size(), 1u) << StepsText(result);
    EXPECT_EQ(result.Steps.front().What, "preset");
}

TEST_F(Discovery, OAuth2EndpointsComeWithTheServer) {
    const TDiscoveryResult result = DiscoverAccount("quinn@oauth.test", TestOptions());
    ASSERT_TRUE(result.Found()) << result.Message;
    const TFoundServer& server = result.Servers.front();
    EXPECT_EQ(server.Methods,
              (std::vector<TLoginMethod>{TLoginMethod::OAuth2, TLoginMethod::Password}));
    ASSERT_TRUE(server.OAuth2.has_value());
    EXPECT_EQ(server.OAuth2->TokenURL, "https://login.oauth.test/token");
}

TEST_F(Discovery, SRVAlternativesFollowInPriorityOrder) {
    const TDiscoveryResult result = DiscoverAccount("fay@srv.test", TestOptions());
    std::vector<std::string> hosts;
    for (const TFoundServer& s : result.Servers) hosts.push_back(s.Host);
    EXPECT_EQ(hosts, (std::vector<std::string>{"pop-a.srv.test", "pop-b.srv.test"}));
}

// Every request the searches of this run made, as the web server logged them: the address
// went only into the provider's own autoconfig query, and nothing over plain HTTP.
TEST_F(Discovery, AddressOnlyInTheProvidersOwnQuery) {
    DiscoverAccount("alice@provider.test", TestOptions());
    DiscoverAccount("ned@redirect.test", TestOptions());
    std::ifstream log(Net("HTTP_LOG"));
    std::string line;
    int withAddress = 0;
    while (std::getline(log, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string scheme, host, path;
        fields >> scheme >> host >> path;
        EXPECT_EQ(scheme, "https");
        const std::size_t query = path.find("emailaddress=");
        if (query == std::string::npos) {
            EXPECT_EQ(path.find('@'), std::string::npos);
            EXPECT_EQ(path.find("%40"), std::string::npos);
            continue;
        }
        ++withAddress;
        const std::string address = path.substr(query + 13);
        const std::size_t at = address.find("%40");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(host, "autoconfig." + address.substr(at + 3));
        EXPECT_EQ(path.substr(0, query), "/mail/config-v1.1.xml?");
    }
    EXPECT_GT(withAddress, 0);
}

TEST_F(Discovery, CancelledSearchNeverReports) {
    TAccountDiscovery discovery(TestOptions());
    bool reported = false;
    discovery.Start("rae@slow.test", [&](const TDiscoveryResult&) { reported = true; });
    EXPECT_TRUE(discovery.Running());
    discovery.Cancel();
    EXPECT_FALSE(discovery.Running());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(reported);
}

// The found server is tried before use: certificate, CAPA and one login.
TEST_F(Verification, LogsInToTheFoundServer) {
    const std::string user = Net("USER");
    const std::string password = Net("PASSWORD");
    for (const char* address : {"alice@provider.test", "ivy@starttls.test"}) {
        SCOPED_TRACE(address);
        const TDiscoveryResult result = DiscoverAccount(address, TestOptions());
        ASSERT_TRUE(result.Found()) << result.Message;
        TMailAccount account = AccountFor(result.Servers.front(), Net("CA_FILE"));
        account.User = user;
        const TVerification good = VerifyAccount(account, password);
        EXPECT_TRUE(good.LoggedIn) << good.Error;
        // The strongest method the server offers under TLS.
        EXPECT_EQ(good.Method, "SCRAM-SHA-256");
        EXPECT_FALSE(good.TLSVersion.empty());
        EXPECT_NE(std::find(good.Capabilities.begin(), good.Capabilities.end(), "UIDL"),
                  good.Capabilities.end());
        const TVerification bad = VerifyAccount(account, "wrong");
        EXPECT_FALSE(bad.LoggedIn);
        EXPECT_EQ(bad.Failure, TListingFailure::Authentication) << bad.Error;
    }
    // Without the test CA the certificate fails and nothing is sent.
    TMailAccount untrusted =
        AccountFor(DiscoverAccount("hal@guess.test", TestOptions()).Servers.at(0));
    untrusted.User = user;
    const TVerification refused = VerifyAccount(untrusted, password);
    EXPECT_FALSE(refused.LoggedIn);
    EXPECT_EQ(refused.Failure, TListingFailure::TLS) << refused.Error;
}

}  // namespace
}  // namespace rook::app

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
