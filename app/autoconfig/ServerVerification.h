#pragma once
// Trying a found server before anything is saved: connect, check the certificate, read the
// capabilities and log in once with the password the user gave, then sign off.
#include <optional>
#include <string>
#include <vector>

#include "app/autoconfig/FoundServer.h"
#include "app/shared/MailSettings.h"
#include "app/shared/MailboxListing.h"

namespace rook::app {

struct TVerification {
    bool LoggedIn = false;
    std::string Method;       // the method "auto" took ("SCRAM-SHA-256", "password", ...)
    std::string TLSVersion;   // "TLSv1.3"
    std::string Certificate;  // the subject of the server's certificate
    std::vector<std::string> Capabilities;  // the server's CAPA lines after the login
    std::string Error;                      // the failure as EListingError words it
    std::optional<TListingFailure> Failure;
};

// Connects to the account's server within its time limits, checks the certificate and reads
// what the server offers under TLS; then logs in once with password by the method "auto" takes
// there. Never raises for what the server or network does; the outcome says what happened.
TVerification VerifyAccount(const TMailAccount& account, const std::string& password);

// Tries the servers of a search in order (alternatives come from the same source, such as
// service records of lower priority) until one is reached; only a network failure moves on
// to the next one, never a refused login or certificate. account gives the time limits and
// trusted roots; chosen is the index of the server the outcome belongs to.
TVerification VerifyFound(const std::vector<TFoundServer>& servers, const TMailAccount& limits,
                          const std::string& password, std::size_t& chosen);

// The security state of an account as RFC 8314 §4.1 has a client show it: how TLS starts and
// that the certificate is checked (Rook never uses a session whose certificate fails).
std::string SecurityStateText(const TMailAccount& account);

}  // namespace rook::app
