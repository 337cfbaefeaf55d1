/*
 * Finds the base directory for settings or state from the environment at each call and appends the
 * programs' own directory name, creating nothing on disk.
 */
#include "app/shared/XdgDirectories.h"

#include <cstdlib>

#include "app/shared/MailSettings.h"

namespace rook::app {

std::string XdgBaseDirectory(TXdgDirectory which) {
    const bool config = which == TXdgDirectory::Config;
    const char* variable = config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME";
    // An unset, empty or relative value falls through to HOME.
    if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        throw ESettingsError(std::string("Neither ") + variable + " nor HOME is set");
    }
    return std::string(home) + (config ? "/.config" : "/.local/state");
}

std::string RookDirectory(TXdgDirectory which) { return XdgBaseDirectory(which) + "/rook"; }

}  // namespace rook::app
