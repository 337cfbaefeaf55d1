#pragma once
// What rook, rook-list and rook-msgdump share on the command line: the exit code of a wrong
// command line and the --version line. ROOK_VERSION is the project version, set by the build.
#include <iostream>
#include <string_view>

namespace rook::app {

inline constexpr int ExitUsage = 2;

// Prints "<program> <version>" on standard output.
inline void PrintVersion(std::string_view program) {
    std::cout << program << ' ' << ROOK_VERSION << '\n';
}

}  // namespace rook::app
