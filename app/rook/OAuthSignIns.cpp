/*
 * Keeps one TOAuthAccount for each account and set of sign-in settings, and puts the dialogs
 * around it. The public methods reach that object through Of(), so the sign-in, the token of a
 * check and the state text share the same tokens. AccessToken() is the usual way in: it asks for a
 * fresh token, offers SignIn() when the provider wants a new sign-in, then tries once more. Two
 * sets of token keys remember which questions and notices the user has already had.
 */
#include "app/rook/OAuthSignIns.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProgressDialog>
#include <QUrl>

namespace rook::app {

namespace {

QString ProviderName(const TOAuthAccount& oauth) {
    return QString::fromStdString(oauth.Provider().DisplayName);
}

// The settings a sign-in depends on: when they change, the old sign-in does not apply.
std::string SignInSettings(const TMailAccount& account) {
    const TOAuthSettings& s = account.OAuth;
    return s.Provider + '\n' + s.ClientId + '\n' + s.TokenEndpoint + '\n' +
           s.AuthorizationEndpoint + '\n' + s.Scope + '\n' + account.RootCertFile;
}

}  // namespace

// Finds or makes the object for account. The key joins the token key with the settings, so a
// changed client id, for example, gets a new object rather than tokens granted to the old one. The
// map holds pointers, so a returned reference stays valid when other accounts are added.
TOAuthAccount& TOAuthSignIns::Of(const TMailAccount& account) {
    const QString key =
        RefreshTokenKey(account) + QString::fromStdString('\n' + SignInSettings(account));
    std::unique_ptr<TOAuthAccount>& oauth = accounts_[key];
    if (!oauth) oauth = std::make_unique<TOAuthAccount>(account, store_);
    return *oauth;
}

void TOAuthSignIns::TellIfSessionOnly(const TMailAccount& account, TOAuthAccount& oauth,
                                      QWidget* parent) {
    // The order matters: the account is marked as told only when its sign-in really is kept for
    // the session, so one that loses the keyring later still gets the notice.
    if (!oauth.KeptForSessionOnly() || !toldSessionOnly_.insert(RefreshTokenKey(account)).second)
        return;
    QMessageBox::information(
        parent, QStringLiteral("Rook"),
        QStringLiteral("There is no desktop keyring to keep the sign-in with %1 (%2). Rook keeps "
                       "it until it ends; you will be asked to sign in again next time.")
            .arg(ProviderName(oauth), store_.LastError()));
}

bool TOAuthSignIns::SignIn(const TMailAccount& account, QWidget* parent) {
    TOAuthAccount& oauth = Of(account);
    QProgressDialog waiting(
        QStringLiteral("Sign in with %1 in the web browser that opened, then return here.")
            .arg(ProviderName(oauth)),
        QStringLiteral("Cancel"), 0, 0, parent);
    waiting.setWindowTitle(QStringLiteral("Signing in"));
    // Shows the dialog at once; by default it holds back for some seconds.
    waiting.setMinimumDuration(0);
    QObject::connect(&waiting, &QProgressDialog::canceled, [&oauth] { oauth.Cancel(); });
    waiting.show();
    const QString command = QString::fromStdString(browserCommand_);
    const TOAuthResult result = oauth.SignInWithBrowser([&command](const QUrl& url) {
        return command.isEmpty() ? QDesktopServices::openUrl(url) : OpenWithCommand(command, url);
    });
    waiting.hide();
    if (!result.Ok()) {
        if (result.Error != TOAuthError::Cancelled) {
            QMessageBox::warning(parent, QStringLiteral("Sign-in with %1").arg(ProviderName(oauth)),
                                 result.Message);
        }
        return false;
    }
    // Forgets that the question was asked, so the next lost sign-in is asked about again, even by
    // a periodic check.
    askedAgain_.erase(RefreshTokenKey(account));
    TellIfSessionOnly(account, oauth, parent);
    return true;
}

std::optional<std::string> TOAuthSignIns::AccessToken(const TMailAccount& account, bool mayAsk,
                                                      QWidget* parent) {
    TOAuthAccount& oauth = Of(account);
    TOAuthResult result = oauth.FreshAccessToken();
    // A press asks every time; periodic checks ask once per lost sign-in.
    if (result.Error == TOAuthError::SignInAgain &&
        (askedAgain_.insert(RefreshTokenKey(account)).second || mayAsk)) {
        const auto answer = QMessageBox::question(
            parent, QStringLiteral("Rook"),
            QStringLiteral("%1\n\nSign in with %2 now?").arg(result.Message, ProviderName(oauth)));
        if (answer == QMessageBox::Yes && SignIn(account, parent))
            result = oauth.FreshAccessToken();
    } else if (!result.Ok() && result.Error != TOAuthError::SignInAgain && mayAsk) {
        QMessageBox::warning(parent, QStringLiteral("Sign-in with %1").arg(ProviderName(oauth)),
                             result.Message);
    }
    if (!result.Ok()) return std::nullopt;
    TellIfSessionOnly(account, oauth, parent);
    return result.Tokens.AccessToken.toStdString();
}

// Drops the access token alone; the sign-in itself stays.
void TOAuthSignIns::TokenRefused(const TMailAccount& account) { Of(account).DropAccessToken(); }

void TOAuthSignIns::SignOut(const TMailAccount& account, QWidget* parent) {
    TOAuthAccount& oauth = Of(account);
    const TOAuthResult result = oauth.SignOut();
    if (!result.Ok()) {
        QMessageBox::warning(parent, QStringLiteral("Sign-out"),
                             QStringLiteral("Rook forgot the sign-in, but could not tell %1: %2")
                                 .arg(ProviderName(oauth), result.Message));
    }
}

QString TOAuthSignIns::State(const TMailAccount& account) {
    TOAuthAccount& oauth = Of(account);
    if (!oauth.SignedIn()) return QStringLiteral("Not signed in");
    QString state = QStringLiteral("Signed in as %1 with %2")
                        .arg(QString::fromStdString(account.User), ProviderName(oauth));
    if (oauth.Tokens().HasAccessToken())
        state += QStringLiteral("; ") + DescribeExpiry(oauth.Tokens());
    if (oauth.KeptForSessionOnly()) state += QStringLiteral(" (for this session only: no keyring)");
    return state;
}

}  // namespace rook::app
