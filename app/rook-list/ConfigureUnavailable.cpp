#include "app/rook-list/Configure.h"

namespace rook::app {

int RunConfigure(int, char**, const std::function<std::string(const TMailAccount&)>&) {
    throw ESettingsError(
        "This build of rook-list cannot find accounts (--configure): it was built without Qt");
}

}  // namespace rook::app
