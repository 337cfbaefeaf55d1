#pragma once
// The XDG base directories and the programs' own directories in them: settings in the
// configuration directory, what the checks have seen in the state directory.
#include <string>

namespace rook::app {

enum class TXdgDirectory { Config, State };

// $XDG_CONFIG_HOME or ~/.config; $XDG_STATE_HOME or ~/.local/state. A relative XDG_* value is
// ignored, as the base directory rules ask. Raises ESettingsError when neither the XDG_*
// variable nor HOME gives an absolute path.
std::string XdgBaseDirectory(TXdgDirectory which);
// XdgBaseDirectory(which) + "/rook".
std::string RookDirectory(TXdgDirectory which);

}  // namespace rook::app
