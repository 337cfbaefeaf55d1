#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "app/rook-list/QtHelper.h"

namespace rook::app {

namespace {

// ROOK_LIST_HELPER is the helper's path relative to the directory rook-list runs from; the
// build tree and every install keep that layout. /proc/self/exe has the symbolic links
// resolved, so the lexical normalisation cannot step out of a linked directory.
std::string HelperPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw EHelperUnavailable(
            "Cannot find where rook-list runs from (/proc/self/exe: " + error.message() + ")");
    }
    return (self.parent_path() / ROOK_LIST_HELPER).lexically_normal().string();
}

}  // namespace

void RunInQtHelper(char** argv) {
    const std::string helper = HelperPath();
    std::cout.flush();
    ::execv(helper.c_str(), argv);
    const int error = errno;
    throw EHelperUnavailable("Cannot run " + helper + " (" + std::strerror(error) +
                             "), which --configure, --sign-in and OAuth accounts need");
}

}  // namespace rook::app
