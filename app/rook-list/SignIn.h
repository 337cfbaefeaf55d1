#pragma once
// rook-list's side of signing in with an account's OAuth provider. The header is free of Qt;
// SignIn.cpp is linked into the Qt helper (QtHelper.h), while rook-list itself, which hands
// these commands to the helper, and a build without Qt (ROOK_APP off) link
// SignInUnavailable.cpp, which says there is no sign-in in that build.
#include <ostream>
#include <string>

#include "app/shared/MailSettings.h"

namespace rook::app {

// What ended a sign-in or a token request, as rook-list's exit status tells it.
enum class TSignInFailure { None, Settings, Refused, TLS, Network, Other };

struct TSignInOutcome {
    TSignInFailure Failure = TSignInFailure::None;
    std::string Message;  // never token material
};

// --sign-in: the device flow where the provider has one (the address and the user code are
// written to out), else the browser (browserCommand, or the desktop's) with the loopback
// redirect; the refresh token goes to the desktop keyring.
TSignInOutcome SignInOnConsole(const TMailAccount& account, const std::string& browserCommand,
                               std::ostream& out);

// The access token for a listing: a new one for the refresh token in the keyring. Refused,
// with a hint to sign in again, when there is none or the provider no longer takes it.
TSignInOutcome OAuthAccessToken(const TMailAccount& account, const std::string& accountOption,
                                std::string& token);

}  // namespace rook::app
