#pragma once
// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/rook.desktop) that starts
// this program in the tray. Only the entry of that name is ever written or removed.
#include <string>

namespace rook::app {

class TAutostart {
public:
    // $XDG_CONFIG_HOME/autostart/rook.desktop, or ~/.config/autostart/rook.desktop.
    static std::string EntryPath();
    // The entry's text, starting program (an absolute path) with --tray.
    static std::string EntryText(const std::string& program);
    // Writes (enabled) or removes the entry; raises ESettingsError when it can not be written or
    // removed.
    static void Apply(bool enabled, const std::string& program);
};

}  // namespace rook::app
