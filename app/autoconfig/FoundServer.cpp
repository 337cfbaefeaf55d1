/*
 * Holds the rules for host names and mail addresses that the search relies on, and the last steps
 * from a found server to a stored account. AccountFor turns a server into an account but leaves
 * its name open, and AddAccount then names it and puts it into the settings. The functions keep no
 * state between calls.
 */
#include "app/autoconfig/FoundServer.h"

#include <algorithm>
#include <cctype>

namespace rook::app {

const char* SourceName(TServerSource source) {
    switch (source) {
        case TServerSource::Preset:
            return "preset";
        case TServerSource::Provider:
            return "provider";
        case TServerSource::Database:
            return "database";
        case TServerSource::DNS:
            return "DNS";
        case TServerSource::Guess:
            return "guess";
    }
    return "";
}

// The names are spellings that the autoconfig reader also accepts for the same methods.
const char* LoginMethodName(TLoginMethod method) {
    switch (method) {
        case TLoginMethod::Password:
            return "password-cleartext";
        case TLoginMethod::EncryptedPassword:
            return "password-encrypted";
        case TLoginMethod::OAuth2:
            return "OAuth2";
    }
    return "";
}

// Checks the form only, without a lookup: labels of 1 to 63 letters, digits or hyphens, with no
// hyphen at either end. A trailing dot is refused because the last label is then empty; a single
// label such as "localhost" passes.
bool IsHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t labelLength = 0;
    char previous = '.';
    for (const char c : text) {
        if (c == '.') {
            if (labelLength == 0 || previous == '-') return false;
            labelLength = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            if (labelLength == 0 && c == '-') return false;
            if (++labelLength > 63) return false;
        } else {
            return false;
        }
        previous = c;
    }
    return labelLength > 0 && previous != '-';
}

// Splits at the last "@", since a quoted local part may contain one. Returns an empty string when
// nothing stands before the "@" or the rest is no usable domain.
std::string AddressDomain(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos || at == 0) return {};
    std::string domain = address.substr(at + 1);
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A name of one label is no mail domain on the Internet.
    if (!IsHostName(domain) || domain.find('.') == std::string::npos) return {};
    return domain;
}

std::string AddressLocalPart(const std::string& address) {
    const std::size_t at = address.rfind('@');
    return at == std::string::npos ? address : address.substr(0, at);
}

// Compares case-sensitively, so both names should be in lower case. The dot test keeps whole
// labels: mail.example.org lies in example.org, but badexample.org does not.
bool IsInDomain(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// An empty result means that the host belongs to the address's own domain. Otherwise just the
// first label is dropped, so pop.mail.example.net gives mail.example.net.
std::string ForeignServerDomain(const std::string& host, const std::string& addressDomain) {
    if (IsInDomain(host, addressDomain)) return {};
    const std::size_t dot = host.find('.');
    // The host's own domain: pop.gmail.com lies in gmail.com; a two-label host is one.
    if (dot == std::string::npos || host.find('.', dot + 1) == std::string::npos) return host;
    return host.substr(dot + 1);
}

// False for a server without any methods, which AccountFor would then set up for OAuth.
bool TakesPassword(const TFoundServer& server) {
    return std::any_of(server.Methods.begin(), server.Methods.end(),
                       [](TLoginMethod method) { return method != TLoginMethod::OAuth2; });
}

TMailAccount AccountFor(const TFoundServer& server, const std::string& caFile) {
    TMailAccount account;
    account.Host = server.Host;
    account.Port = server.Port;
    account.Security = server.Security;
    account.User = server.User;
    account.RootCertFile = caFile;
    // OAuth is set up only when no password method is offered. The file's endpoints are copied
    // only for a "custom" provider; a named one takes precedence over them.
    if (!TakesPassword(server)) {
        account.OAuth.Provider = server.OAuthProvider.empty() ? "custom" : server.OAuthProvider;
        if (server.OAuth2 && server.OAuthProvider.empty()) {
            account.OAuth.Issuer = server.OAuth2->Issuer;
            account.OAuth.AuthorizationEndpoint = server.OAuth2->AuthURL;
            account.OAuth.TokenEndpoint = server.OAuth2->TokenURL;
            account.OAuth.Scope = server.OAuth2->Scope;
        }
    }
    return account;
}

// All changes are made to a copy, so an exception on the way leaves settings as they were.
void AddAccount(TMailSettings& settings, TMailAccount account, const std::string& name) {
    if (settings.Find(name) != nullptr)
        throw ESettingsError("There is an account \"" + name + "\" already");
    account.Name = name;
    TMailSettings updated = settings;
    for (TMailAccount& existing : updated.Accounts) {
        if (existing.Name.empty()) existing.Name = existing.DisplayName();
    }
    // Keeps the first existing account as the default instead of leaving the choice open once
    // another is added. This has to follow the loop above, which gives that account the name used
    // here.
    if (updated.DefaultAccount.empty() && !settings.Accounts.empty())
        updated.DefaultAccount = updated.Accounts.front().Name;
    updated.Accounts.push_back(std::move(account));
    CheckSettings(updated);
    settings = std::move(updated);
}

}  // namespace rook::app
