#pragma once
// Who an account is to what the programs keep about it: the password of the session, the
// keyring entry and the seen-messages state. It is the account's name in the settings, or, for
// an unnamed account (a settings file of one account, rook-list --host/--user), the user name
// and the lower-cased host. Port and security are no part of it: switching an account from TLS
// to STARTTLS keeps its state.
#include <string>

#include "app/shared/MailSettings.h"

namespace rook::app {

std::string AccountIdentity(const TMailAccount& account);

// What an earlier version keyed an account's state by: "user@host:port", the host as given.
// Read once, for state not yet kept under AccountIdentity.
std::string LegacyAccountKey(const TMailAccount& account);

}  // namespace rook::app
