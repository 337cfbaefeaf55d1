#include "app/rook-list/SignIn.h"

#include <QCoreApplication>

#include "app/oauth/OAuthAccount.h"

namespace rook::app {

namespace {

// Qt's networking needs an application object; rook-list makes one only when it signs in.
void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "rook-list";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

TSignInFailure FailureOf(TOAuthError error) {
    switch (error) {
        case TOAuthError::None:
            return TSignInFailure::None;
        case TOAuthError::NotConfigured:
            return TSignInFailure::Settings;
        case TOAuthError::SignInAgain:
        case TOAuthError::AccessDenied:
        case TOAuthError::StateMismatch:
            return TSignInFailure::Refused;
        case TOAuthError::Certificate:
            return TSignInFailure::TLS;
        case TOAuthError::Network:
        case TOAuthError::TimedOut:
            return TSignInFailure::Network;
        case TOAuthError::Cancelled:
        case TOAuthError::Protocol:
            break;
    }
    return TSignInFailure::Other;
}

std::string ExpiresInText(int seconds) {
    return seconds >= 120 ? std::to_string(seconds / 60) + " minutes"
                          : std::to_string(seconds) + " seconds";
}

}  // namespace

TSignInOutcome SignInOnConsole(const TMailAccount& account, const std::string& browserCommand,
                               std::ostream& out) {
    EnsureApplication();
    TKeyringTokenStore store;
    TOAuthAccount oauth(account, store);
    const TOAuthProvider& provider = oauth.Provider();
    TOAuthResult result;
    if (provider.CanSignInWithDevice() || !provider.CanSignInWithBrowser()) {
        result = oauth.SignInWithDevice([&out, &provider](const TDeviceCode& code) {
            out << "To sign in with " << provider.DisplayName << ", open "
                << code.VerificationUri.toString().toStdString() << "\nand enter the code "
                << code.UserCode.toStdString() << " (it expires in "
                << ExpiresInText(code.ExpiresIn) << ").\nWaiting for the sign-in..." << std::endl;
        });
    } else {
        result = oauth.SignInWithBrowser([&out, &browserCommand](const QUrl& url) {
            out << "Opening the sign-in page in the web browser; if none opens, open this "
                   "address:\n"
                << url.toString(QUrl::FullyEncoded).toStdString() << "\nWaiting for the sign-in..."
                << std::endl;
            return OpenWithCommand(
                QString::fromStdString(browserCommand.empty() ? "xdg-open" : browserCommand), url);
        });
    }
    if (!result.Ok()) return {FailureOf(result.Error), result.Message.toStdString()};
    if (oauth.KeptForSessionOnly()) {
        return {TSignInFailure::Other,
                "Signed in, but there is no desktop keyring to keep the sign-in (" +
                    store.LastError().toStdString() + "); rook-list cannot use it later"};
    }
    out << "Signed in. The sign-in is kept in the desktop keyring." << std::endl;
    return {};
}

TSignInOutcome OAuthAccessToken(const TMailAccount& account, const std::string& accountOption,
                                std::string& token) {
    EnsureApplication();
    TKeyringTokenStore store;
    TOAuthAccount oauth(account, store);
    const TOAuthResult result = oauth.FreshAccessToken();
    if (!result.Ok()) {
        std::string message = result.Message.toStdString();
        if (result.Error == TOAuthError::SignInAgain) {
            message +=
                " (rook-list " +
                (accountOption.empty() ? std::string() : "--account " + accountOption + " ") +
                "--sign-in)";
        }
        return {FailureOf(result.Error), message};
    }
    token = result.Tokens.AccessToken.toStdString();
    return {};
}

}  // namespace rook::app
