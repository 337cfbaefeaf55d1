#pragma once
// Finds the POP3 settings for an e-mail address. The sources, in the order their answers
// count (the first complete answer wins):
//   1. the presets shipped with Rook (no network at all when one matches);
//   2. the provider's autoconfig file, https://autoconfig.<domain>/mail/config-v1.1.xml
//      (the only request that carries the address, as the format defines) and then
//      https://<domain>/.well-known/autoconfig/mail/config-v1.1.xml;
//   3. the public providers' database, <DatabaseURL><domain> (can be turned off);
//   4. the same for the domain of the highest-priority MX host (and a preset for a hosting
//      provider named by its MX host);
//   5. RFC 6186 service records, _pop3s._tcp before _pop3._tcp, in RFC 2782 order;
//   6. pop., pop3. and mail.<domain> answering on 995 (TLS), then on 110 with STLS.
// All sources are asked at once, except the MX domain's, which wait for the MX answer. Each
// lookup ends after StepTimeout; the search ends as soon as the best source still possible
// has answered, so a slow source holds a faster one's answer for StepTimeout at most.
// HTTPS only, with certificate and host name checked, redirects only to HTTPS, files capped
// and parsed without entities. A server without TLS is never offered. Nothing but the
// address's domain (and the address in the provider's own query) leaves the machine: no
// password is involved.
#include <functional>
#include <memory>
#include <string>

#include "app/autoconfig/FoundServer.h"

namespace rook::app {

struct TDiscoveryOptions {
    static constexpr const char* DefaultDatabaseURL =
        "https://live.thunderbird.net/autoconfig/v1.1/";
    // A few seconds: a provider's web server or name server that takes longer is not waited for.
    static constexpr int DefaultStepTimeout = 4000;
    // Redirects followed for one file; real providers use one or two.
    static constexpr int MaxRedirects = 5;

    bool UseDatabase = true;
    std::string DatabaseURL = DefaultDatabaseURL;  // the domain is appended
    int StepTimeout = DefaultStepTimeout;          // milliseconds, for every lookup
    std::string CAFile;  // extra trusted root certificates (PEM) for HTTPS and the probes
};

class TAccountDiscovery {
public:
    using TFinished = std::function<void(const TDiscoveryResult& result)>;

    explicit TAccountDiscovery(TDiscoveryOptions options = {});
    ~TAccountDiscovery();
    TAccountDiscovery(const TAccountDiscovery&) = delete;
    TAccountDiscovery& operator=(const TAccountDiscovery&) = delete;

    // Starts a search for address on the calling thread's Qt event loop, ending one that runs.
    // finished is called once from the event loop, also for an unusable address; the
    // discovery may be destroyed inside it.
    void Start(const std::string& address, TFinished finished);
    // Ends a running search; finished is not called.
    void Cancel();
    // A search was started and its finished has not been called yet.
    bool Running() const;

private:
    class TSearch;
    TDiscoveryOptions options_;
    std::shared_ptr<TSearch> search_;
};

// Runs a search to its end in an event loop of its own (a Qt application object must exist).
TDiscoveryResult DiscoverAccount(const std::string& address, const TDiscoveryOptions& options);

}  // namespace rook::app
