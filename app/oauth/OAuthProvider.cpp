#include "app/oauth/OAuthProvider.h"

#include <strings.h>

namespace rook::app {

// The client ids a distributor registered for its build; empty unless CMake was given them.
#ifndef ROOK_OAUTH_GOOGLE_CLIENT_ID
#define ROOK_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef ROOK_OAUTH_GOOGLE_CLIENT_SECRET
#define ROOK_OAUTH_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef ROOK_OAUTH_MICROSOFT_CLIENT_ID
#define ROOK_OAUTH_MICROSOFT_CLIENT_ID ""
#endif

namespace {

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

TOAuthProvider Google() {
    TOAuthProvider p;
    p.Id = "google";
    p.DisplayName = "Google";
    p.Endpoints.Issuer = "https://accounts.google.com";
    p.Endpoints.AuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    p.Endpoints.TokenEndpoint = "https://oauth2.googleapis.com/token";
    // Google's device flow does not grant the mail scope, so there is no device endpoint.
    p.Endpoints.RevocationEndpoint = "https://oauth2.googleapis.com/revoke";
    p.Endpoints.Scope = "https://mail.google.com/";
    // Google hands out a refresh token only for offline access, and again only on consent.
    p.AuthorizationParameters = {{"access_type", "offline"}, {"prompt", "consent"}};
    p.Host = "pop.gmail.com";
    p.Port = 995;
    p.Mechanism = TOAuthMechanism::XOAUTH2;
    p.ClientId = ROOK_OAUTH_GOOGLE_CLIENT_ID;
    p.ClientSecret = ROOK_OAUTH_GOOGLE_CLIENT_SECRET;
    p.RegistrationHelp =
        "In the Google Cloud console (console.cloud.google.com): create a project, enable the "
        "Gmail API, set up the OAuth consent screen (External; add your own address as a test "
        "user), then under Credentials choose Create credentials, OAuth client ID, application "
        "type Desktop app. Enter the client ID and the client secret it shows in the account's "
        "settings. POP must be enabled in Gmail's settings (Forwarding and POP/IMAP).";
    return p;
}

TOAuthProvider Microsoft() {
    TOAuthProvider p;
    p.Id = "microsoft";
    p.DisplayName = "Microsoft";
    // The "common" tenant takes work, school and personal accounts; its tokens name the
    // user's own tenant as issuer, so there is no single issuer to check.
    p.Endpoints.AuthorizationEndpoint =
        "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
    p.Endpoints.TokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
    p.Endpoints.DeviceAuthorizationEndpoint =
        "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
    // Microsoft offers no revocation endpoint: signing out forgets the tokens.
    p.Endpoints.Scope = "https://outlook.office.com/POP.AccessAsUser.All offline_access";
    p.RedirectHost = "localhost";
    p.Host = "outlook.office365.com";
    p.Port = 995;
    p.Mechanism = TOAuthMechanism::XOAUTH2;
    p.ClientId = ROOK_OAUTH_MICROSOFT_CLIENT_ID;
    p.RegistrationHelp =
        "In the Microsoft Entra admin center (entra.microsoft.com): App registrations, New "
        "registration; supported account types: any organizational directory and personal "
        "Microsoft accounts; redirect URI: platform Mobile and desktop applications, "
        "http://localhost. Under Authentication allow public client flows (for rook-list "
        "--sign-in). Under API permissions add Office 365 Exchange Online, delegated, "
        "POP.AccessAsUser.All. Enter the Application (client) ID in the account's settings.";
    return p;
}

}  // namespace

bool TOAuthProvider::CanSignInWithBrowser() const {
    return HasClientId() && !Endpoints.AuthorizationEndpoint.empty() &&
           !Endpoints.TokenEndpoint.empty();
}

bool TOAuthProvider::CanSignInWithDevice() const {
    return HasClientId() && !Endpoints.DeviceAuthorizationEndpoint.empty() &&
           !Endpoints.TokenEndpoint.empty();
}

const std::vector<TOAuthProvider>& OAuthPresets() {
    static const std::vector<TOAuthProvider> presets{Google(), Microsoft()};
    return presets;
}

const TOAuthProvider* FindOAuthPreset(std::string_view id) {
    for (const TOAuthProvider& p : OAuthPresets())
        if (SameText(p.Id, id)) return &p;
    return nullptr;
}

TOAuthProvider CustomOAuthProvider(const TOAuthEndpoints& endpoints) {
    TOAuthProvider p;
    p.Id = "custom";
    p.DisplayName = "OAuth provider";
    p.Endpoints = endpoints;
    // OpenID servers issue a refresh token for offline_access only when consent was asked;
    // plain OAuth servers ignore the parameter.
    p.AuthorizationParameters = {{"prompt", "consent"}};
    p.DeviceParameters = {{"prompt", "consent"}};
    p.RegistrationHelp =
        "Register Rook with your provider as a native (desktop) application that uses the "
        "authorization code flow with PKCE and the redirect address http://127.0.0.1 on any "
        "port, and enter the client id it gives you in the account's settings.";
    return p;
}

const char* OAuthMechanismName(TOAuthMechanism mechanism) {
    return mechanism == TOAuthMechanism::OAUTHBEARER ? "OAUTHBEARER" : "XOAUTH2";
}

bool ParseOAuthMechanism(std::string_view text, TOAuthMechanism& mechanism) {
    for (TOAuthMechanism m : {TOAuthMechanism::XOAUTH2, TOAuthMechanism::OAUTHBEARER}) {
        if (SameText(text, OAuthMechanismName(m))) {
            mechanism = m;
            return true;
        }
    }
    return false;
}

std::string MissingClientIdText(const TOAuthProvider& provider) {
    return "Rook has no client id for " + provider.DisplayName +
           ". Each copy of a mail program that signs in with " + provider.DisplayName +
           " needs one, and this build of Rook was not given one. To register your own: " +
           provider.RegistrationHelp;
}

}  // namespace rook::app
