/*
 * Gives access to the default account within the settings, with an empty account standing in when
 * there is none.
 */
#include "app/rook/MailSession.h"

namespace rook::app {

const TMailAccount& TMailSession::Account() const {
    static const TMailAccount none;
    const TMailAccount* account = settings_.Default();
    return account != nullptr ? *account : none;
}

void TMailSession::SetAccount(const TMailAccount& account) {
    if (TMailAccount* current = settings_.Default()) {
        *current = account;
    } else {
        settings_.Accounts.push_back(account);
    }
    // The name must follow the account, or a renamed or newly added one would no longer be found
    // as the default.
    settings_.DefaultAccount = account.Name;
}

}  // namespace rook::app
