#pragma once
// What scripts/autoconfig-test-net hands the tests it runs inside its network.
#include <cstdlib>
#include <string>

#include "app/autoconfig/AccountDiscovery.h"

namespace rook::test {

// ROOK_NET_<name> (CA_FILE, HTTP_LOG, USER, PASSWORD); empty outside the network.
inline std::string Net(const char* name) {
    const char* value = std::getenv((std::string("ROOK_NET_") + name).c_str());
    return value != nullptr ? value : "";
}

// The network's database address and CA, and a bound of 2 s on each lookup.
inline rook::app::TDiscoveryOptions TestOptions() {
    rook::app::TDiscoveryOptions options;
    options.DatabaseURL = "https://db.test/autoconfig/v1.1/";
    options.StepTimeout = 2000;
    options.CAFile = Net("CA_FILE");
    return options;
}

}  // namespace rook::test
