#pragma once
// The POP3 settings of large providers, shipped with Rook (app/resources/mail-providers.json,
// built into the program): found without asking anything on the network, and never changed
// by what the network says.
#include <optional>
#include <string>
#include <vector>

#include "app/autoconfig/FoundServer.h"

namespace rook::app {

struct TProviderPreset {
    std::string Name;
    std::vector<std::string> Domains;
    std::vector<std::string> MXSuffixes;  // ends of MX host names of the provider's hosting
    bool OffersPOP3 = true;
    std::string Host;
    int Port = 0;
    TSecurity Security = TSecurity::TLS;
    std::vector<TLoginMethod> Methods;
    std::string OAuthProvider;  // the sign-in Rook knows for it: "google", "microsoft"
};

// The shipped presets. Raises ESettingsError when the built-in file is unreadable (a build
// fault, never the user's).
const std::vector<TProviderPreset>& ProviderPresets();
// The preset for an address domain, or for the MX host serving a domain.
const TProviderPreset* PresetForDomain(const std::string& domain);
const TProviderPreset* PresetForMXHost(const std::string& mxHost);
// The found server a preset gives for address (the user name is the whole address).
TFoundServer PresetServer(const TProviderPreset& preset, const std::string& address);

}  // namespace rook::app
