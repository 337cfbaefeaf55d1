/*
 * Reads a password from the first line of a file that its owner alone can access. The file is
 * opened once, and type, mode and size are checked on that descriptor, so the file checked is the
 * file read. Nothing is read unless the checks pass, and the errors are raised after the
 * descriptor is closed.
 */
#include "app/shared/PasswordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shared/MailSettings.h"

namespace rook::app {

namespace {
// A password is a line, not a document.
constexpr std::size_t MaxPasswordFileSize = 4096;
}  // namespace

std::string ReadPasswordFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw ESettingsError("Cannot open password file \"" + path + "\": " + std::strerror(errno));
    }
    struct stat st {};
    std::string text;
    const bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
        st.st_size <= static_cast<off_t>(MaxPasswordFileSize)) {
        // One byte above the limit, so a file that grew after fstat shows: 4097 bytes read fail
        // the size test below.
        char buffer[MaxPasswordFileSize + 1];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= MaxPasswordFileSize) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!ok || !S_ISREG(st.st_mode)) {
        throw ESettingsError("Password file \"" + path + "\" is not a regular file");
    }
    if ((st.st_mode & 077) != 0) {
        throw ESettingsError("Password file \"" + path +
                             "\" is accessible by group or others; chmod 600 it");
    }
    if (text.size() > MaxPasswordFileSize || st.st_size > static_cast<off_t>(MaxPasswordFileSize)) {
        throw ESettingsError("Password file \"" + path + "\" is too large");
    }
    const auto end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace rook::app
