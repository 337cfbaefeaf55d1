#pragma once
// What account discovery finds for an address: POP3 servers with how to reach and log in to
// them, and where each answer came from.
#include <optional>
#include <string>
#include <vector>

#include "app/shared/MailSettings.h"

namespace rook::app {

// Where a server came from, in the order the sources are asked.
enum class TServerSource {
    Preset,    // the providers shipped with Rook
    Provider,  // the provider's own autoconfig file
    Database,  // the public database of providers' settings
    DNS,       // RFC 6186 service records
    Guess,     // a server that answered at a usual name
};

// "preset", "provider", "database", "DNS", "guess".
const char* SourceName(TServerSource source);

// The login methods an autoconfig file names; anything else it may name is not offered.
enum class TLoginMethod {
    Password,           // "password-cleartext": the password itself, inside TLS
    EncryptedPassword,  // "password-encrypted": a challenge-response method
    OAuth2,             // "OAuth2": a token from the provider's sign-in
};

// "password-cleartext", "password-encrypted", "OAuth2".
const char* LoginMethodName(TLoginMethod method);

// The provider's sign-in endpoints from an autoconfig file's <oAuth2> element.
struct TOAuth2Endpoints {
    std::string Issuer;
    std::string Scope;
    std::string AuthURL;
    std::string TokenURL;
};

struct TFoundServer {
    std::string Host;
    int Port = 0;
    TSecurity Security = TSecurity::TLS;  // never plain: such a server is not offered
    std::vector<TLoginMethod> Methods;    // as the source lists them, preferred first
    std::string User;                     // the login name for this address
    TServerSource Source = TServerSource::Guess;
    // What gave the answer: the file's address, the record's name, the preset's provider, or
    // the name and port that answered.
    std::string Origin;
    std::optional<TOAuth2Endpoints> OAuth2;
    // The OAuth provider Rook knows by name for a preset ("google", "microsoft"); empty else.
    std::string OAuthProvider;
};

// One source asked during a search, for the report: what was asked, how it ended and when
// (milliseconds from the start of the search).
struct TDiscoveryStep {
    std::string What;
    std::string Outcome;
    long long StartedMs = 0;
    long long EndedMs = 0;
};

struct TDiscoveryResult {
    // The servers of the first source that answered, the one to use first; empty when none.
    std::vector<TFoundServer> Servers;
    // Why nothing was found, when nothing was; for the user.
    std::string Message;
    std::vector<TDiscoveryStep> Steps;
    long long ElapsedMs = 0;

    bool Found() const { return !Servers.empty(); }
};

// The domain of an address (after its last '@', in lower case), or empty when the address is
// not local@domain with a usable domain name.
std::string AddressDomain(const std::string& address);
// The part before the last '@'.
std::string AddressLocalPart(const std::string& address);
// Whether text is a host name a server may have: labels of letters, digits and '-' joined by
// dots, at most 253 characters.
bool IsHostName(const std::string& text);
// Whether host is domain or a name under it (pop.example.org is in example.org).
bool IsInDomain(const std::string& host, const std::string& domain);
// The host's domain when it is not the address's own (pop.gmail.com for a googlemail.com
// address gives "gmail.com"), empty when the host lies in the address's domain.
std::string ForeignServerDomain(const std::string& host, const std::string& addressDomain);

// Whether the server takes a password at all (not only the provider's own sign-in).
bool TakesPassword(const TFoundServer& server);

// The account a found server gives for the address: host, port, security, user name, and for
// a server that takes only a sign-in with the provider its OAuth provider (a named one, or
// "custom" with the file's endpoints); the rest at the defaults. caFile becomes the account's
// extra trusted roots.
TMailAccount AccountFor(const TFoundServer& server, const std::string& caFile = {});

// Adds account to settings, named name (the address, unless the user gave another). An
// unnamed account already there gets its display name, since several accounts each need
// one. Raises ESettingsError, changing nothing, when an account of that name exists.
void AddAccount(TMailSettings& settings, TMailAccount account, const std::string& name);

}  // namespace rook::app
