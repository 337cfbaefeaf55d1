#include "stack/RkStackLinux.h"

#include <unistd.h>

#include <cstring>

namespace rook {

std::string TRkStackLinux::LocalHostName() {
    char name[251] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name, ::strnlen(name, sizeof name));
}

std::unique_ptr<TRkStack> CreateLinuxStack() { return std::make_unique<TRkStackLinux>(); }

}  // namespace rook
