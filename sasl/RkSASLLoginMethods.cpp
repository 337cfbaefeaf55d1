/*
 * Turns login method names into SASL mechanism objects, ranks the password methods and sets up a
 * POP3 client for the chosen one. A single static table pairs each name with its factory, and both
 * the list of names and the lookup read it. A separate ranking drives the automatic choice, whose
 * result can go straight to the setup function unless it is empty, which raises there as an
 * unknown method.
 */
#include "sasl/RkSASLLoginMethods.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "common/RkGlobal.h"
#include "common/SysUtils.h"
#include "sasl/RkSASLCRAMMD5.h"
#include "sasl/RkSASLLogin.h"
#include "sasl/RkSASLOAuth.h"
#include "sasl/RkSASLPlain.h"
#include "sasl/RkSASLSCRAM.h"

namespace rook {

namespace {

using TMaker = std::function<std::unique_ptr<TRkSASLUserPass>()>;

template <class M>
TMaker Maker() {
    return [] { return std::make_unique<M>(); };
}

// Built on the first call and shared afterwards; the order here is the order SASLMechanismNames
// returns.
const std::vector<std::pair<std::string, TMaker>>& Mechanisms() {
    static const std::vector<std::pair<std::string, TMaker>> mechanisms = {
        {"SCRAM-SHA-256", Maker<TRkSASLSCRAMSHA256>()},
        {"SCRAM-SHA-1", Maker<TRkSASLSCRAMSHA1>()},
        {"CRAM-MD5", Maker<TRkSASLCRAMMD5>()},
        {"PLAIN", Maker<TRkSASLPlain>()},
        {"LOGIN", Maker<TRkSASLLogin>()},
        {"OAUTHBEARER", Maker<TRkSASLOAuthBearer>()},
        {"XOAUTH2", Maker<TRkSASLXOAuth2>()},
    };
    return mechanisms;
}

// What "auto" considers, strongest first.
const std::vector<std::string>& PasswordMethodsByStrength() {
    static const std::vector<std::string> methods = {
        "SCRAM-SHA-256", "SCRAM-SHA-1", "CRAM-MD5", LoginMethodAPOP, "PLAIN", LoginMethodPassword};
    return methods;
}

// APOP and USER/PASS are not SASL mechanisms, so the announced list cannot show them and each has
// its own test.
bool Offers(const TRkPOP3& client, const TStringList& announced, const std::string& method) {
    if (SameTextNoCase(method, LoginMethodAPOP)) return client.HasAPOPTimestamp();
    if (SameTextNoCase(method, LoginMethodPassword))
        return !client.HasCapabilities() || client.HasCapability("USER");
    return announced.IndexOf(UpperCaseText(method)) >= 0;
}

}  // namespace

const std::vector<std::string>& SASLMechanismNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& [name, make] : Mechanisms()) list.push_back(name);
        return list;
    }();
    return names;
}

std::unique_ptr<TRkSASLUserPass> NewSASLMechanism(const std::string& name) {
    for (const auto& [known, make] : Mechanisms())
        if (SameTextNoCase(known, name)) return make();
    return nullptr;
}

// Builds a mechanism and drops it just to test the name. "auto" gives false, so it has to be
// resolved to a real method first.
bool IsLoginMethod(const std::string& method) {
    return SameTextNoCase(method, LoginMethodPassword) || SameTextNoCase(method, LoginMethodAPOP) ||
           NewSASLMechanism(method) != nullptr;
}

int LoginMethodStrength(const std::string& method) {
    // Counts down from the size of the list: of six entries, SCRAM-SHA-256 gives 6 and "password"
    // gives 1. LOGIN and the token mechanisms are not ranked, so they give 0 just like an unknown
    // name.
    const auto& order = PasswordMethodsByStrength();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (SameTextNoCase(order[i], method)) return static_cast<int>(order.size() - i);
    return 0;
}

std::string StrongestLoginMethod(const TRkPOP3& client) {
    const std::unique_ptr<TStringList> announced =
        TRkSASLEntries::ParseCapabilityMechanisms(&client.ServerCapabilities(), "SASL");
    for (const std::string& method : PasswordMethodsByStrength())
        if (Offers(client, *announced, method)) return method;
    return {};
}

void UseLoginMethod(TRkPOP3& client, const std::string& method, const std::string& user,
                    const std::string& secret, std::unique_ptr<TRkSASLUserPass>& mechanism) {
    client.SetUsername(user);
    client.SetPassword(secret);
    // The entries were given a plain pointer to the mechanism, so they go before reset destroys
    // it.
    client.SASLMechanisms().Clear();
    mechanism.reset();
    if (SameTextNoCase(method, LoginMethodPassword)) {
        client.SetAuthType(atUserPass);
        return;
    }
    if (SameTextNoCase(method, LoginMethodAPOP)) {
        client.SetAuthType(atAPOP);
        return;
    }
    mechanism = NewSASLMechanism(method);
    if (!mechanism) ERkSASLException::RaiseError(FormatText(RSUnknownLoginMethod, {method}));
    mechanism->SetUsername(user);
    mechanism->SetPassword(secret);
    // Host and port are copied now, so the client must already have its final ones when this
    // function is called.
    if (auto* bearer = dynamic_cast<TRkSASLOAuthBearer*>(mechanism.get())) {
        bearer->SetHost(client.Host());
        bearer->SetPort(client.Port());
    }
    client.SetAuthType(atSASL);
    client.SASLMechanisms().Add()->SetSASL(mechanism.get());
}

}  // namespace rook
