// The pieces of account discovery that need no network: reading autoconfig files, the order
// of service records, the shipped presets and the address helpers.
#include "app/autoconfig/AutoconfigFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <deque>

#include "app/autoconfig/ProviderPresets.h"
#include "app/autoconfig/ServiceRecords.h"

namespace rook::app {
namespace {

// Builds one POP3 entry. The texts go in unescaped, so a case can pass several authentication
// elements or leave a placeholder for the parser to fill in; by default the user is the whole
// address.
std::string Pop3(const std::string& host, const std::string& port, const std::string& socket,
                 const std::string& auth = "<authentication>password-cleartext</authentication>",
                 const std::string& user = "<username>%EMAILADDRESS%</username>") {
    return "<incomingServer type=\"pop3\"><hostname>" + host + "</hostname><port>" + port +
           "</port><socketType>" + socket + "</socketType>" + auth + user + "</incomingServer>";
}

// Wraps the entries in one emailProvider. What is passed as extra follows that element, inside
// clientConfig, which is where the tests put oAuth2.
QByteArray File(const std::string& servers, const std::string& extra = "") {
    return QByteArray::fromStdString(
        "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\">"
        "<emailProvider id=\"example.org\">" +
        servers + "</emailProvider>" + extra + "</clientConfig>");
}

struct TFileCase {
    const char* Name;
    QByteArray Xml;
    // Expected servers as "host:port/security/user", or the start of the problem.
    std::vector<std::string> Servers;
    std::string Problem;
};

// Puts a server into one line so that a failed comparison can be read at a glance. The security is
// the parsed one: a socketType of SSL shows up as TLS.
std::string Describe(const TFoundServer& s) {
    return s.Host + ":" + std::to_string(s.Port) + "/" + SecurityName(s.Security) + "/" + s.User;
}

TEST(AutoconfigFile, ReadsPop3ServersAndRefusesWhatIsUnsafe) {
    // This entry has TLS and a usable port, so its protocol is the reason it is not taken.
    const std::string imap =
        "<incomingServer type=\"imap\"><hostname>imap.example.org</hostname><port>993</port>"
        "<socketType>SSL</socketType></incomingServer>";
    // The placeholder case shows two steps: Pop.%EMAILDOMAIN% gets the domain of the address and
    // is then lowercased to pop.example.org. The file that is not well-formed is cut after 120
    // bytes, just behind the opening hostname tag, so its elements stay open. For the size case
    // the blanks alone fill MaxAutoconfigBytes, and the markup around them takes the file over the
    // cap. The document type is refused as such, before its entity could supply a host name.
    const std::vector<TFileCase> cases = {
        {"implicit TLS",
         File(Pop3("pop.example.org", "995", "SSL")),
         {"pop.example.org:995/TLS/ann.lee@example.org"},
         ""},
        {"STARTTLS, local part, host placeholder",
         File(Pop3("Pop.%EMAILDOMAIN%", "110", "STARTTLS",
                   "<authentication>password-encrypted</authentication>",
                   "<username>%EMAILLOCALPART%</username>")),
         {"pop.example.org:110/STARTTLS/ann.lee"},
         ""},
        {"TLS listed before STARTTLS whatever the file's order",
         File(Pop3("a.example.org", "110", "STARTTLS") + Pop3("b.example.org", "995", "SSL")),
         {"b.example.org:995/TLS/ann.lee@example.org",
          "a.example.org:110/STARTTLS/ann.lee@example.org"},
         ""},
        {"plain port only",
         File(Pop3("pop.example.org", "110", "plain")),
         {},
         "the file names only a POP3 server without TLS"},
        {"plain beside TLS: the TLS one",
         File(Pop3("pop.example.org", "110", "plain") + Pop3("pop.example.org", "995", "SSL")),
         {"pop.example.org:995/TLS/ann.lee@example.org"},
         ""},
        {"IMAP only", File(imap), {}, "the file names no POP3 server (only other protocols)"},
        {"unusable port",
         File(Pop3("pop.example.org", "99999", "SSL")),
         {},
         "the file names a POP3 server without a usable port"},
        {"host with a blank",
         File(Pop3("pop example.org", "995", "SSL")),
         {},
         "the file names a POP3 server without a usable host name"},
        {"no method Rook has",
         File(Pop3("pop.example.org", "995", "SSL", "<authentication>GSSAPI</authentication>")),
         {},
         "the file names a POP3 server with no login method"},
        {"not well-formed",
         File(Pop3("pop.example.org", "995", "SSL")).left(120),
         {},
         "the file is not well-formed XML"},
        {"document type with entities",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE clientConfig [<!ENTITY h \"pop.evil.test\">]>"
                    "<clientConfig><emailProvider><incomingServer type=\"pop3\"><hostname>&h;"
                    "</hostname><port>995</port><socketType>SSL</socketType></incomingServer>"
                    "</emailProvider></clientConfig>"),
         {},
         "the file declares a document type"},
        {"another document",
         QByteArray("<html><body>Moved</body></html>"),
         {},
         "the file is no clientConfig"},
        {"larger than the cap",
         File(std::string(MaxAutoconfigBytes, ' ')),
         {},
         "the file is larger than 256 KB"},
    };
    for (const TFileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TAutoconfigServers result = ParseAutoconfig(c.Xml, "ann.lee@example.org");
        std::vector<std::string> servers;
        for (const TFoundServer& s : result.Servers) servers.push_back(Describe(s));
        // The comparison includes the order, which is what the case with TLS and STARTTLS depends
        // on.
        EXPECT_EQ(servers, c.Servers);
        // Compares the start of the text, so a case may leave out the rest of a message. An empty
        // Problem matches every text; such cases are decided by their servers.
        EXPECT_EQ(result.Problem.rfind(c.Problem, 0), 0u) << result.Problem;
    }
}

TEST(AutoconfigFile, TakesOAuth2EndpointsForAnOAuth2Server) {
    const QByteArray xml =
        File(Pop3("pop.example.org", "995", "SSL",
                  "<authentication>OAuth2</authentication><authentication>password-cleartext"
                  "</authentication>"),
             "<oAuth2><issuer>login.example.org</issuer><scope>mail offline_access</scope>"
             "<authURL>https://login.example.org/auth</authURL>"
             "<tokenURL>https://login.example.org/token</tokenURL></oAuth2>");
    const TAutoconfigServers result = ParseAutoconfig(xml, "ann@example.org");
    // Must stop the test on failure, as front() on an empty vector is undefined.
    ASSERT_EQ(result.Servers.size(), 1u);
    const TFoundServer& server = result.Servers.front();
    // Both methods are kept, in the order in which the file lists them here.
    EXPECT_EQ(server.Methods,
              (std::vector<TLoginMethod>{TLoginMethod::OAuth2, TLoginMethod::Password}));
    ASSERT_TRUE(server.OAuth2.has_value());
    EXPECT_EQ(server.OAuth2->Issuer, "login.example.org");
    EXPECT_EQ(server.OAuth2->Scope, "mail offline_access");
    EXPECT_EQ(server.OAuth2->AuthURL, "https://login.example.org/auth");
    EXPECT_EQ(server.OAuth2->TokenURL, "https://login.example.org/token");
    // A password server of the same file gets no endpoints.
    EXPECT_FALSE(ParseAutoconfig(File(Pop3("pop.example.org", "995", "SSL")), "a@example.org")
                     .Servers.front()
                     .OAuth2.has_value());
}

// Draws from a fixed list, checking each draw's range.
struct TDraws {
    // Used up from the front, one value for each draw. A test must supply at least as many as the
    // ordering asks for, since front() on an empty deque is undefined.
    std::deque<std::uint32_t> Values;
    // The upper end passed with each draw, kept so that a test can check how much weight was left
    // at every step.
    std::vector<std::uint32_t> Ranges;
    // The upper end is part of the range: with 40 as most, a draw of 40 is allowed and is used
    // below.
    std::uint32_t operator()(std::uint32_t most) {
        Ranges.push_back(most);
        const std::uint32_t value = Values.front();
        Values.pop_front();
        return value;
    }
};

std::vector<std::string> Targets(const std::vector<TServiceRecord>& records) {
    std::vector<std::string> targets;
    targets.reserve(records.size());
    for (const TServiceRecord& r : records) targets.push_back(r.Target);
    return targets;
}

TEST(ServiceRecords, PriorityFirstThenWeightedDraws) {
    // The fields after the port are priority and weight. The record with the higher priority
    // number stands first and the one without weight stands last, so the input order cannot pass
    // for the result.
    const std::vector<TServiceRecord> records = {{"c.example.org", 995, 20, 0},
                                                 {"a.example.org", 995, 10, 10},
                                                 {"b.example.org", 995, 10, 30},
                                                 {"z.example.org", 995, 10, 0}};
    // Priority 10: running sums z=0, a=10, b=40. A draw of 25 picks b; then (z=0, a=10) a draw
    // of 0 picks z; then a alone; then c alone.
    TDraws draws{{25, 0, 0, 0}, {}};
    // std::ref is needed because a copy of the functor would record the ranges in itself and leave
    // draws.Ranges empty.
    EXPECT_EQ(Targets(OrderServiceRecords(records, std::ref(draws))),
              (std::vector<std::string>{"b.example.org", "z.example.org", "a.example.org",
                                        "c.example.org"}));
    // The ranges are the weights still to be placed: 40 for all three, 10 once b is taken, and
    // still 10 after z, which weighs nothing. The last 0 is for c, so a draw is made even when one
    // record is left.
    EXPECT_EQ(draws.Ranges, (std::vector<std::uint32_t>{40, 10, 10, 0}));
    // A draw of 40 takes the heaviest's end of the range: the same records, b then a.
    TDraws high{{40, 10, 0, 0}, {}};
    // The second draw of 10 passes z, whose sum is 0, and stops at a with the sum 10. That leaves
    // z to the third draw and c to the last.
    EXPECT_EQ(Targets(OrderServiceRecords(records, std::ref(high))),
              (std::vector<std::string>{"b.example.org", "a.example.org", "z.example.org",
                                        "c.example.org"}));
}

TEST(ServiceRecords, NotOfferedRecordGivesNoTargets) {
    // In a service record the target "." says that the service is not offered at this domain. An
    // empty target is treated alike.
    EXPECT_TRUE(OrderServiceRecords({{".", 0, 0, 0}}).empty());
    EXPECT_TRUE(OrderServiceRecords({{"", 0, 0, 0}}).empty());
    // The "." record is dropped although its priority 0 would put it first; the usable one
    // remains.
    EXPECT_EQ(Targets(OrderServiceRecords({{".", 0, 0, 0}, {"pop.example.org", 995, 5, 0}})),
              (std::vector<std::string>{"pop.example.org"}));
}

TEST(ProviderPresets, EveryEntryIsCompleteAndDomainsAreUnique) {
    // Collected over all presets, not per preset, so a domain listed by two providers is found.
    // PresetForDomain could otherwise answer with either of them.
    std::vector<std::string> domains;
    for (const TProviderPreset& preset : ProviderPresets()) {
        SCOPED_TRACE(preset.Name);
        EXPECT_FALSE(preset.Domains.empty());
        for (const std::string& d : preset.Domains) {
            EXPECT_EQ(std::count(domains.begin(), domains.end(), d), 0) << d;
            domains.push_back(d);
        }
    }
    const struct {
        const char* Domain;
        const char* Host;  // empty: no POP3
    } cases[] = {{"gmail.com", "pop.gmail.com"},
                 {"googlemail.com", "pop.gmail.com"},
                 {"hotmail.com", "outlook.office365.com"},
                 {"web.de", "pop3.web.de"},
                 {"posteo.de", "posteo.de"},
                 {"icloud.com", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Domain);
        const TProviderPreset* preset = PresetForDomain(c.Domain);
        // Ends the whole test and not just this case, because the next lines go through the
        // pointer.
        ASSERT_NE(preset, nullptr);
        // The flag and the host have to agree: a provider without POP3, such as icloud.com here,
        // is known but has an empty host.
        EXPECT_EQ(preset->OffersPOP3, *c.Host != '\0');
        EXPECT_EQ(preset->Host, c.Host);
    }
    EXPECT_EQ(PresetForDomain("example.org"), nullptr);
    // The customer's own label in front of the mail host must not matter, so the match is on the
    // end of the name.
    ASSERT_NE(PresetForMXHost("contoso-com.mail.protection.outlook.com"), nullptr);
    EXPECT_EQ(PresetForMXHost("contoso-com.mail.protection.outlook.com")->Host,
              "outlook.office365.com");
    // This name ends with the text outlook.com but is a different domain, so a match has to begin
    // at a dot or at the start of the name.
    EXPECT_EQ(PresetForMXHost("evil-outlook.com"), nullptr);
}

TEST(FoundServer, AddressAndDomainHelpers) {
    EXPECT_EQ(AddressDomain("Ann@Example.ORG"), "example.org");
    // The last '@' separates the parts, as a quoted local part may contain one itself.
    EXPECT_EQ(AddressDomain("\"a@b\"@example.org"), "example.org");
    // In order: no '@', an empty local part, a domain of one label, a blank, a label that begins
    // with a hyphen and an empty label. An empty result means that the address cannot be used.
    for (const char* bad :
         {"ann", "@example.org", "ann@localhost", "ann@exa mple.org", "ann@-x.org", "ann@x..org"}) {
        EXPECT_EQ(AddressDomain(bad), "") << bad;
    }
    EXPECT_EQ(AddressLocalPart("ann.lee@example.org"), "ann.lee");
    // Empty means that the server lies in the domain of the address, either below it or as the
    // domain itself.
    EXPECT_EQ(ForeignServerDomain("pop.example.org", "example.org"), "");
    EXPECT_EQ(ForeignServerDomain("example.org", "example.org"), "");
    // For a foreign server the result is its domain without the host label, so pop.gmail.com gives
    // gmail.com.
    EXPECT_EQ(ForeignServerDomain("pop.gmail.com", "googlemail.com"), "gmail.com");
    // Comparing just the ends of the texts would take notexample.org for example.org; whole labels
    // have to match.
    EXPECT_EQ(ForeignServerDomain("pop.notexample.org", "example.org"), "notexample.org");
    EXPECT_EQ(ForeignServerDomain("posteo.de", "posteo.net"), "posteo.de");
}

// An account found for a sign-in-only server signs in with its provider; one that takes a
// password keeps to the password.
TEST(FoundServer, AccountSignsInOnlyWhereNoPasswordIsTaken) {
    // OAuth2 is the one login method in this file, so AccountFor has no password login to prefer.
    const QByteArray oauthOnly =
        File(Pop3("pop.example.org", "995", "SSL", "<authentication>OAuth2</authentication>"),
             "<oAuth2><issuer>login.example.org</issuer><scope>mail</scope>"
             "<authURL>https://login.example.org/auth</authURL>"
             "<tokenURL>https://login.example.org/token</tokenURL></oAuth2>");
    // at(0) throws when the parser returned no server, where an index would be undefined.
    const TMailAccount custom =
        AccountFor(ParseAutoconfig(oauthOnly, "ann@example.org").Servers.at(0));
    // The endpoints came from the file, so the account has to carry them itself under the provider
    // "custom".
    EXPECT_EQ(custom.OAuth.Provider, "custom");
    EXPECT_EQ(custom.OAuth.AuthorizationEndpoint, "https://login.example.org/auth");
    EXPECT_EQ(custom.OAuth.TokenEndpoint, "https://login.example.org/token");
    EXPECT_EQ(custom.OAuth.Scope, "mail");
    EXPECT_NO_THROW(CheckAccount(custom));

    const TMailAccount outlook =
        AccountFor(PresetServer(*PresetForDomain("outlook.com"), "ann@outlook.com"));
    EXPECT_EQ(outlook.OAuth.Provider, "microsoft");
    // A named provider leaves the token endpoint in the account empty, unlike the custom one
    // above.
    EXPECT_EQ(outlook.OAuth.TokenEndpoint, "");
    EXPECT_EQ(outlook.User, "ann@outlook.com");

    // Gmail takes an app password too: the account starts with the password.
    EXPECT_FALSE(
        AccountFor(PresetServer(*PresetForDomain("gmail.com"), "ann@gmail.com")).OAuth.Enabled());
}

}  // namespace
}  // namespace rook::app
