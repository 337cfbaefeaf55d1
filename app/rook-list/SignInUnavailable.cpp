#include "app/rook-list/SignIn.h"

namespace rook::app {

namespace {

TSignInOutcome Unavailable() {
    return {TSignInFailure::Settings,
            "This build of rook-list cannot sign in with an OAuth provider (built without Qt)"};
}

}  // namespace

TSignInOutcome SignInOnConsole(const TMailAccount&, const std::string&, std::ostream&) {
    return Unavailable();
}

TSignInOutcome OAuthAccessToken(const TMailAccount&, const std::string&, std::string&) {
    return Unavailable();
}

}  // namespace rook::app
