/*
 * Tries accounts against real servers and reports each outcome as a value. VerifyAccount first
 * probes what the server offers, then opens a second session to log in with the method the probe
 * chose. VerifyFound repeats that over a list of candidates until the outcome is something other
 * than a network failure.
 */
#include "app/autoconfig/ServerVerification.h"

#include "message/RkMessage.h"
#include "pop3/RkPOP3.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {

namespace {

// Runs one step of the trial; a failure is recorded in the outcome, never raised.
template <class F>
bool Attempt(TVerification& verification, F&& step) {
    // Any exception that is not an EListingError counts as a Protocol failure, which also keeps
    // VerifyFound from going on to the next server.
    try {
        step();
        return true;
    } catch (const EListingError& e) {
        verification.Error = e.UserText();
        verification.Failure = e.Kind();
    } catch (const std::exception& e) {
        verification.Error = e.what();
        verification.Failure = TListingFailure::Protocol;
    }
    return false;
}

}  // namespace

TVerification VerifyAccount(const TMailAccount& account, const std::string& password) {
    TVerification verification;
    // What the server offers under TLS, and the method "auto" takes there ...
    TServerProbe probe;
    const bool probed = Attempt(verification, [&] {
        TRkPOP3 client;
        TRkSSLIOHandlerSocketOpenSSL handler;
        probe = ProbeServer(client, handler, account);
    });
    if (!probed) return verification;
    verification.TLSVersion = probe.TLSVersion;
    verification.Certificate = probe.Certificate;
    verification.Method = probe.AutoMethod;
    if (probe.AutoMethod.empty()) {
        verification.Error = "The server offers no login method Rook knows";
        verification.Failure = TListingFailure::Protocol;
        return verification;
    }
    // ... then one login with that method.
    TMailAccount login = account;
    // Naming the probed method in a copy makes the login use the very method reported in
    // verification.Method, and leaves the caller's account as it was.
    login.Authentication = probe.AutoMethod;
    Attempt(verification, [&] {
        TRkPOP3 client;
        TRkSSLIOHandlerSocketOpenSSL handler;
        client.SetAutoLogin(true);
        RunMailSession(client, handler, login, password, [&] {
            // Set before the capabilities are copied, so a later error in the session leaves
            // LoggedIn true with Error filled in as well.
            verification.LoggedIn = true;
            const TStringList& lines = client.ServerCapabilities();
            for (int i = 0; i < lines.Count(); ++i) verification.Capabilities.push_back(lines[i]);
        });
    });
    return verification;
}

TVerification VerifyFound(const std::vector<TFoundServer>& servers, const TMailAccount& limits,
                          const std::string& password, std::size_t& chosen) {
    TVerification verification;
    // With no servers the loop is skipped: chosen stays 0 and the outcome has neither a login nor
    // a failure, so check for an empty list before indexing with chosen.
    for (chosen = 0; chosen < servers.size(); ++chosen) {
        TMailAccount account = AccountFor(servers[chosen], limits.RootCertFile);
        account.ConnectTimeout = limits.ConnectTimeout;
        account.ReadTimeout = limits.ReadTimeout;
        verification = VerifyAccount(account, password);
        if (verification.Failure != TListingFailure::Network) break;
    }
    // When all three of three servers fail on the network, chosen ends at 3 and steps back to 2,
    // the server whose outcome is held.
    if (chosen == servers.size() && chosen > 0) --chosen;
    return verification;
}

std::string SecurityStateText(const TMailAccount& account) {
    return account.Security == TSecurity::TLS
               ? "Encrypted: TLS from the first byte (port " + std::to_string(account.Port) +
                     "), certificate checked"
               : "Encrypted: STARTTLS required (port " + std::to_string(account.Port) +
                     "), certificate checked; nothing is sent if the server refuses TLS";
}

}  // namespace rook::app
