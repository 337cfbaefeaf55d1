#include "app/shared/PrivateDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/Streams.h"

namespace rook::app {

namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written before the handlers are installed and cleared after they are restored, so the
// handler only ever sees complete paths (the second one empty when there is none).
char directoryPath[PATH_MAX];
char overflowPath[PATH_MAX];
volatile sig_atomic_t directorySet = 0;
struct sigaction previousActions[std::size(EndingSignals)];

// Empties and removes the directory with async-signal-safe calls only, as it also runs in a
// signal handler. Attachment files are the only entries the directory ever holds.
void RemoveDirectory(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(dirent64) char buffer[4096];
        for (;;) {
            const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
            if (length <= 0) break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
                const char* name = entry->d_name;
                const bool dots =
                    name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                if (!dots) ::unlinkat(fd, name, 0);
                offset += entry->d_reclen;
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

void OnEndingSignal(int signal) {
    const int savedErrno = errno;
    if (directorySet) {
        RemoveDirectory(directoryPath);
        if (overflowPath[0] != '\0') RemoveDirectory(overflowPath);
    }
    errno = savedErrno;
    // SA_RESETHAND restored the default action: the signal, raised again, ends the process
    // as it would have without this handler once the handler returns.
    ::raise(signal);
}

// Makes "<directory><prefix>-XXXXXX" (directory with its trailing '/').
std::string MakeDirectory(const std::string& directory, const std::string& prefix) {
    std::string pattern = directory + prefix + "-XXXXXX";
    if (pattern.size() >= sizeof directoryPath) {
        throw std::runtime_error("The temporary directory's path is too long: " + pattern);
    }
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Cannot create a private directory in " + directory + ": " +
                                 std::strerror(errno));
    }
    return pattern;
}

}  // namespace

std::string PrivateRuntimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return {};
    struct stat st {};
    struct statfs fs {};
    // The directory itself, not a link to one; the user's alone; in memory.
    if (::lstat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0 || ::statfs(value, &fs) != 0 ||
        (fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC)) {
        return {};
    }
    std::string directory = value;
    if (directory.back() != '/') directory += '/';
    return directory;
}

TPrivateDirectory::TPrivateDirectory(const std::string& prefix, TPlace place) {
    const std::string runtime =
        place == TPlace::InMemoryWherePossible ? PrivateRuntimeDirectory() : std::string();
    path_ = MakeDirectory(runtime.empty() ? TempDirectory() : runtime, prefix);
    if (!runtime.empty()) {
        try {
            overflowPath_ = MakeDirectory(TempDirectory(), prefix);
        } catch (...) {
            RemoveDirectory(path_.c_str());
            throw;
        }
    }
    std::memcpy(overflowPath, overflowPath_.c_str(), overflowPath_.size() + 1);
    std::memcpy(directoryPath, path_.c_str(), path_.size() + 1);
    directorySet = 1;
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : EndingSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
        ::sigaction(EndingSignals[i], &action, &previousActions[i]);
    }
}

TPrivateDirectory::~TPrivateDirectory() {
    for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
        ::sigaction(EndingSignals[i], &previousActions[i], nullptr);
    }
    directorySet = 0;
    RemoveDirectory(path_.c_str());
    if (!overflowPath_.empty()) RemoveDirectory(overflowPath_.c_str());
}

void StoreAttachmentsIn(TRkMessage& message, const TPrivateDirectory& directory) {
    message.SetAttachmentTempDirectory(directory.Path());
    message.SetAttachmentOverflowDirectory(directory.OverflowPath());
}

}  // namespace rook::app
