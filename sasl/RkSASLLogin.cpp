/*
 * Gives the user name first, the password on the next call, then empty answers.
 */
#include "sasl/RkSASLLogin.h"

namespace rook {

std::string TRkSASLLogin::StartAuthentication(const std::string&) {
    step_ = 1;
    return Username();
}

std::string TRkSASLLogin::ContinueAuthentication(const std::string&) {
    return step_++ == 1 ? Password() : std::string();
}

}  // namespace rook
