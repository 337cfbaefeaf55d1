/*
 * Writes the data to a new temporary file beside the target, flushes it to disk and renames it
 * over the target. Until the rename the old file stays untouched, and a failure once the temporary
 * file exists removes it before ESettingsError is thrown. Directories come first because the
 * temporary file is created in the target's own.
 */
#include "app/shared/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/shared/MailSettings.h"

namespace rook::app {

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Creates each missing directory of path with mode 0700.
void MakeDirectories(const std::string& path) {
    // For "/a/b" this tries "/a", then "/a/b"; the search starts at 1 to pass over the root's
    // slash.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw ESettingsError(SystemError("Cannot create directory", part));
        }
        if (slash == std::string::npos) return;
    }
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& data) {
    MakeDirectories(path.substr(0, path.rfind('/')));
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw ESettingsError(SystemError("Cannot write", path));
    const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    const bool synced = written && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which may change errno.
        const std::string message = SystemError("Cannot write", path);
        ::unlink(temp.c_str());
        throw ESettingsError(message);
    }
}

}  // namespace rook::app
