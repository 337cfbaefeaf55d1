#pragma once
// The OAuth 2.0 providers an account can sign in with: presets for the large mailbox providers
// and a generic one whose endpoints come from the user or from account discovery. Plain data,
// no Qt, so that discovery and the settings can fill it without the HTTP client.
#include <string>
#include <string_view>
#include <vector>

namespace rook::app {

// What a provider publishes about its authorization server. Account discovery fills these
// from a configuration file's <oAuth2> element (issuer, scope, authURL, tokenURL); the rest may
// stay empty.
struct TOAuthEndpoints {
    std::string Issuer;                       // checked against the iss of the redirect when set
    std::string AuthorizationEndpoint;        // where the browser signs in
    std::string TokenEndpoint;                // where codes and refresh tokens become tokens
    std::string DeviceAuthorizationEndpoint;  // RFC 8628; empty: no sign-in without a browser
    std::string RevocationEndpoint;           // RFC 7009; empty: sign-out only forgets the tokens
    std::string Scope;                        // space-separated
};

// How the access token is presented to the POP3 server.
enum class TOAuthMechanism { XOAUTH2, OAUTHBEARER };

struct TOAuthParameter {
    std::string Name;
    std::string Value;
};

struct TOAuthProvider {
    std::string Id;           // "google", "microsoft" or "custom"
    std::string DisplayName;  // "Google", ...
    TOAuthEndpoints Endpoints;
    // Added to the authorization request and to the device authorization request, for the
    // provider's way of handing out refresh tokens (access_type=offline, prompt=consent).
    std::vector<TOAuthParameter> AuthorizationParameters;
    std::vector<TOAuthParameter> DeviceParameters;
    // The host name of the loopback redirect address. 127.0.0.1 (RFC 8252) unless the
    // provider only registers http://localhost; the listener is on 127.0.0.1 either way.
    std::string RedirectHost = "127.0.0.1";
    // The provider's POP3 server; empty for a generic provider.
    std::string Host;
    int Port = 995;
    TOAuthMechanism Mechanism = TOAuthMechanism::XOAUTH2;
    // The application's registration with the provider. A desktop client secret is not secret
    // (it ships with every copy); some providers ask for it all the same.
    std::string ClientId;
    std::string ClientSecret;
    // Where and how a client id is registered with this provider, for a dialog to show.
    std::string RegistrationHelp;

    bool HasClientId() const { return !ClientId.empty(); }
    // The endpoints a sign-in with the browser needs are known.
    bool CanSignInWithBrowser() const;
    // A sign-in without a browser (device flow) is possible.
    bool CanSignInWithDevice() const;
};

// Google and Microsoft, with the client ids the build was given (empty unless a distributor
// set ROOK_OAUTH_GOOGLE_CLIENT_ID and friends in CMake).
const std::vector<TOAuthProvider>& OAuthPresets();
// The preset of that id (case ignored), or nullptr.
const TOAuthProvider* FindOAuthPreset(std::string_view id);
// A provider with the endpoints given and nothing else known.
TOAuthProvider CustomOAuthProvider(const TOAuthEndpoints& endpoints);

// "XOAUTH2" or "OAUTHBEARER"; ParseOAuthMechanism returns false for anything else (case
// ignored).
const char* OAuthMechanismName(TOAuthMechanism mechanism);
bool ParseOAuthMechanism(std::string_view text, TOAuthMechanism& mechanism);

// The text a dialog or the console shows when the provider has no client id: what to register
// and where to enter it.
std::string MissingClientIdText(const TOAuthProvider& provider);

}  // namespace rook::app
