#pragma once
// Reads the POP3 servers out of an autoconfig file (the config-v1.1.xml format that providers
// publish and the providers' database serves).
#include <cstddef>
#include <string>
#include <vector>

#include "app/autoconfig/FoundServer.h"

class QByteArray;

namespace rook::app {

// Real files have a few kilobytes; anything near this is not one.
inline constexpr std::size_t MaxAutoconfigBytes = 256 * 1024;

struct TAutoconfigServers {
    std::vector<TFoundServer> Servers;  // implicit TLS before STARTTLS, else in file order
    std::string Problem;                // why there are none, when there are none
};

// The incomingServer elements of type pop3 with socketType SSL or STARTTLS, a host name, a
// port in 1..65535 and at least one login method Rook has, their %EMAILADDRESS%,
// %EMAILLOCALPART% and %EMAILDOMAIN% placeholders filled in for address, and the file's
// <oAuth2> endpoints. A document type declaration is refused (no entity is ever expanded),
// as is a file larger than MaxAutoconfigBytes or one that is not well-formed; a plain-text
// server is never taken. Source and origin are not set.
TAutoconfigServers ParseAutoconfig(const QByteArray& xml, const std::string& address);

}  // namespace rook::app
