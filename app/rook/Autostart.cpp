/*
 * Turns starting at login on or off by writing or removing one desktop entry. Apply takes the path
 * from EntryPath and, when enabling, the text from EntryText, which passes the program's path
 * through ExecArgument. No state is kept between calls.
 */
#include "app/rook/Autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/shared/AtomicFile.h"
#include "app/shared/MailSettings.h"
#include "app/shared/XdgDirectories.h"

namespace rook::app {

namespace {

// A desktop entry's Exec argument: quoted, with the characters the format reserves escaped.
std::string ExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    // A literal percent sign is doubled in every Exec value.
    std::string escaped;
    // Runs after the quoting, over the closing quote too: /opt/a$b/50% becomes "/opt/a\$b/50%%".
    for (const char c : quoted + "\"") escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return escaped;
}

}  // namespace

std::string TAutostart::EntryPath() {
    return XdgBaseDirectory(TXdgDirectory::Config) + "/autostart/rook.desktop";
}

std::string TAutostart::EntryText(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Rook\n"
           "Comment=Checks for new mail in the tray\n"
           "Exec=" +
           ExecArgument(program) +
           " --tray\n"
           "Icon=rook\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void TAutostart::Apply(bool enabled, const std::string& program) {
    const std::string path = EntryPath();
    // An enabled entry is written again on each call, so a changed program path is taken up.
    // Removing an entry that is not there counts as done (ENOENT).
    if (enabled) {
        WriteFileAtomically(path, EntryText(program));
    } else if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        throw ESettingsError("Cannot remove the autostart entry \"" + path +
                             "\": " + std::strerror(errno));
    }
}

}  // namespace rook::app
