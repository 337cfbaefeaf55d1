/*
 * Turns the kind of a failure, and for network failures also the exception in flight, into advice
 * that names the account's server or user. CurrentFailureAdvice picks the text by kind and hands
 * Network to NetworkAdvice, which rethrows the current exception to learn its type and error code.
 * Both therefore depend on being called from within a catch block. A case without advice of its
 * own ends in a general sentence, so the result is never empty.
 */
#include "app/shared/FailureAdvice.h"

#include "app/shared/MailboxListing.h"
#include "core/RkIOHandlerSocket.h"
#include "stack/RkStack.h"

namespace rook::app {

namespace {

// The host alone goes into advice about name lookup, where the port plays no part; the other texts
// name the endpoint.
std::string NetworkAdvice(const std::string& host, const std::string& endpoint) {
    try {
        // Rethrows the exception that the caller is handling, to sort it by type here. With none
        // being handled, this statement would end the program through std::terminate.
        throw;
    } catch (const ERkSocketError& e) {
        // One exception type covers many causes, so the error code decides; a code not listed
        // leaves the switch and gets the general advice at the end.
        switch (e.LastError()) {
            case Rk_WSAECONNREFUSED:
                return "The server " + endpoint +
                       " refused the connection. Check the server name and port in the settings "
                       "(995 for TLS, 110 for STARTTLS) and that the server offers POP3 there.";
            // An unknown name and a name without an address call for the same step, correcting the
            // server name.
            case Rk_WSAHOST_NOT_FOUND:
            case Rk_WSANO_DATA:
                return "There is no server called " + host +
                       ". Check the server name in the settings.";
            // A lookup that failed for now says nothing about whether the name is right, so this
            // points to the network and not to the settings.
            case Rk_WSATRY_AGAIN:
                return "The name " + host +
                       " could not be looked up: this computer seems to be offline. Check the "
                       "network connection and try again.";
            case Rk_WSAENETUNREACH:
            case Rk_WSAEHOSTUNREACH:
                return "The server " + endpoint +
                       " cannot be reached from this computer. Check the network connection.";
            case Rk_WSAETIMEDOUT:
                return "The server " + endpoint +
                       " did not answer. Check that this computer is online and that no firewall "
                       "blocks the port.";
            case Rk_WSAECONNRESET:
                return "The server " + endpoint + " broke off the connection. Try again later.";
            default:
                break;
        }
    } catch (const ERkConnectTimeout&) {
        return "The server " + endpoint +
               " did not answer in time. Check that this computer is online and that no firewall "
               "blocks the port.";
    } catch (const ERkReadTimeout&) {
        return "The server " + endpoint +
               " stopped answering. Try again later; a slow server may need a longer time limit "
               "in the settings.";
    } catch (const ERkConnClosedGracefully&) {
        return "The server " + endpoint + " closed the connection. Try again later.";
    } catch (...) {
    }
    // Reached for an unlisted socket error code and for an exception of another type, which the
    // last handler swallows so that it does not leave this function.
    return "The connection to " + endpoint + " failed. Check the network connection and try again.";
}

}  // namespace

std::string CurrentFailureAdvice(TListingFailure kind, const TMailAccount& account) {
    const std::string endpoint = EndpointText(account.Host, account.Port);
    const std::string mailbox = "the mailbox of " + account.User + " on " + account.Host;
    switch (kind) {
        // Only this kind looks at the exception; the others are told apart by kind alone.
        case TListingFailure::Network:
            return NetworkAdvice(account.Host, endpoint);
        case TListingFailure::TLS:
            return "No trusted secure (TLS) connection to " + endpoint +
                   " could be made. Check the server name in the settings; for a server with a "
                   "certificate of its own authority, give that authority's certificate as the "
                   "root certificate.";
        case TListingFailure::Authentication:
            return "The server " + account.Host + " refused the login of " + account.User +
                   ". Check the user name and the password; the password is asked for again.";
        case TListingFailure::InUse:
            return "Another program is using " + mailbox +
                   ". Close it or wait for it to finish, then try again.";
        case TListingFailure::LoginDelay:
            return "The server " + account.Host +
                   " allows a login only every few minutes. Rook waits before it tries again.";
        case TListingFailure::ServerFault:
            return "The server " + account.Host + " cannot serve " + mailbox +
                   " just now. Try again later; if it goes on, ask the server's administrator.";
        // Shares the text after the switch, which also serves a value outside the listed kinds.
        case TListingFailure::Protocol:
            break;
    }
    return "The server " + endpoint +
           " answered in a way Rook did not expect. Try again; if it goes on, check that the port "
           "is the server's POP3 port.";
}

}  // namespace rook::app
