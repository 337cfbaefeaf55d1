#pragma once
// rook-list --configure ADDRESS: finds the POP3 settings for an address, tries them with one
// login and, with --save, adds the account to the settings file.
#include <functional>
#include <string>
#include <string_view>

#include "app/shared/MailSettings.h"

namespace rook::app {

// Exit status of a search that found nothing usable.
inline constexpr int ExitNothingFound = 9;

// Whether the command line asks for --configure.
inline bool IsConfigureCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--configure") return true;
    }
    return false;
}
// Runs it; the exit status as rook-list documents it. A wrong command line raises
// ESettingsError, a failed trial login EListingError; askPassword asks on the terminal for
// the account's password.
int RunConfigure(int argc, char** argv,
                 const std::function<std::string(const TMailAccount&)>& askPassword);

}  // namespace rook::app
