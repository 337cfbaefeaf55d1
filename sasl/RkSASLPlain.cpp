/*
 * Joins identity, user name and password with NUL bytes, once none of them is found to hold one.
 */
#include "sasl/RkSASLPlain.h"

#include <initializer_list>

namespace rook {

std::string TRkSASLPlain::StartAuthentication(const std::string&) {
    const std::string nul(1, '\0');
    const std::initializer_list<const std::string*> fields = {&authorizationIdentity_, &Username(),
                                                              &Password()};
    for (const std::string* field : fields) {
        if (field->find('\0') != std::string::npos) {
            ERkSASLException::RaiseError("A user name or password for PLAIN contains NUL.");
        }
    }
    // Without an authorization identity, "joe" and "pw" give seven bytes, starting with a NUL.
    return authorizationIdentity_ + nul + Username() + nul + Password();
}

}  // namespace rook
