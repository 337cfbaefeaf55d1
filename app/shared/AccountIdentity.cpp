#include "app/shared/AccountIdentity.h"

#include "common/SysUtils.h"

namespace rook::app {

std::string AccountIdentity(const TMailAccount& account) {
    if (!account.Name.empty()) return account.Name;
    // Host names are case-blind (RFC 4343); user names are the server's to compare.
    return account.User + "@" + LowerCaseText(account.Host);
}

std::string LegacyAccountKey(const TMailAccount& account) {
    return account.User + "@" + account.Host + ":" + std::to_string(account.Port);
}

}  // namespace rook::app
