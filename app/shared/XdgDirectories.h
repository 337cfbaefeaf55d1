#pragma once
// The programs' own directories under the XDG base directories: settings in the configuration
// directory, what the checks have seen in the state directory.
#include <string>

namespace rook::app {

enum class TXdgDirectory { Config, State };

// $XDG_CONFIG_HOME/rook or ~/.config/rook; $XDG_STATE_HOME/rook or ~/.local/state/rook. A
// relative XDG_* value is ignored, as the base directory rules ask. Raises ESettingsError when
// neither the XDG_* variable nor HOME gives an absolute path.
std::string RookDirectory(TXdgDirectory which);

}  // namespace rook::app
