/*
 * Decides where an account's password comes from and how long it is held, keyed by
 * AccountIdentity. Obtain makes a password or OAuth token known, Password reads it, and after a
 * login attempt the caller reports the outcome through Accepted or Refused. Accepted moves a good
 * password on to the keyring, and Refused clears the traces so that the next Obtain starts afresh.
 * An account is treated as fixed when the session names no settings file; its password is then
 * neither stored nor dropped by those two calls.
 */
#include "app/rook/Credentials.h"

#include <QInputDialog>
#include <QLineEdit>

#include <algorithm>

#include "app/shared/AccountIdentity.h"
#include "app/shared/PasswordPrompt.h"

namespace rook::app {

namespace {

// Pixels: room for the title "Rook: password" and a short account name.
constexpr int MinimumDialogWidth = 360;

void Wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

}  // namespace

TCredentials::TCredentials(const TMailSession& session, QWidget* dialogParent)
    : session_(session), dialogParent_(dialogParent) {}

TCredentials::~TCredentials() {
    for (auto& [key, password] : passwords_) Wipe(password);
}

// The result is a reference: either to the shared empty string or into passwords_, where it stays
// valid until SetPassword or Forget erases that account's entry. Copy it if it must outlive such a
// call.
const std::string& TCredentials::Password(const TMailAccount& account) const {
    static const std::string none;
    const auto it = passwords_.find(AccountIdentity(account));
    return it == passwords_.end() ? none : it->second;
}

void TCredentials::SetPassword(const TMailAccount& account, std::string password) {
    // The old value is overwritten and erased before the new one is stored, not simply assigned
    // over.
    Forget(account);
    passwords_[AccountIdentity(account)] = std::move(password);
}

void TCredentials::Forget(const TMailAccount& account) {
    const auto it = passwords_.find(AccountIdentity(account));
    if (it == passwords_.end()) return;
    Wipe(it->second);
    passwords_.erase(it);
}

bool TCredentials::Managed() const { return !session_.SettingsFile().empty(); }

bool TCredentials::Obtain(const TMailAccount& account, bool mayAsk) {
    if (account.OAuth.Enabled()) {
        // Passed on at each sign-in, so a browser command changed in the settings takes effect
        // without a restart.
        signIns_.SetBrowserCommand(session_.Settings().BrowserCommand);
        std::optional<std::string> token = signIns_.AccessToken(account, mayAsk, dialogParent_);
        if (!token) return false;
        SetPassword(account, std::move(*token));
        return true;
    }
    // Tokens never reach this shortcut: the OAuth branch above asks signIns_ each time, while a
    // typed password is reused until it is forgotten.
    if (!Password(account).empty()) return true;
    if (account.RememberPassword) {
        // An empty stored entry counts as no entry, and control falls through to asking.
        if (std::optional<std::string> stored = keyring_.Read(account);
            stored && !stored->empty()) {
            SetPassword(account, std::move(*stored));
            inKeyring_.insert(AccountIdentity(account));
            return true;
        }
    }
    return mayAsk && Ask(account);
}

bool TCredentials::Accepted(const TMailAccount& account) {
    if (account.OAuth.Enabled() || !account.RememberPassword || !Managed()) return true;
    // Skips the keyring when the entry was already read or written in this session, so repeated
    // successful logins cause one write, not one per check.
    if (inKeyring_.count(AccountIdentity(account)) != 0) return true;
    if (!keyring_.Write(account, Password(account))) return false;
    inKeyring_.insert(AccountIdentity(account));
    return true;
}

void TCredentials::Refused(const TMailAccount& account) {
    if (!Managed()) return;
    Forget(account);
    if (account.OAuth.Enabled()) {
        signIns_.TokenRefused(account);
        return;
    }
    // Without this, a new password accepted later would be taken as already stored and would not
    // be written.
    inKeyring_.erase(AccountIdentity(account));
    if (account.RememberPassword) keyring_.Forget(account);
}

bool TCredentials::Ask(const TMailAccount& account) {
    // Wide enough for its title and the account's name, which a bare input dialog cuts short.
    QInputDialog dialog(dialogParent_);
    dialog.setWindowTitle(QStringLiteral("Rook: password"));
    dialog.setLabelText(QString::fromStdString(PasswordPrompt(account)));
    dialog.setTextEchoMode(QLineEdit::Password);
    // The dialog takes its size from its layout, so the width goes on the entry field.
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->setMinimumWidth(std::max(MinimumDialogWidth,
                                       dialog.fontMetrics().horizontalAdvance(dialog.labelText())));
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    SetPassword(account, dialog.textValue().toStdString());
    return true;
}

}  // namespace rook::app
