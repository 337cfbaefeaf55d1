#include "app/shared/PrivateDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/Streams.h"

namespace rook::app {

namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written before the handlers are installed and cleared after they are restored, so the
// handler only ever sees a complete path.
char directoryPath[PATH_MAX];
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
    if (directorySet) RemoveDirectory(directoryPath);
    errno = savedErrno;
    // SA_RESETHAND restored the default action: the signal, raised again, ends the process
    // as it would have without this handler once the handler returns.
    ::raise(signal);
}

}  // namespace

TPrivateDirectory::TPrivateDirectory(const std::string& prefix) {
    std::string pattern = TempDirectory() + prefix + "-XXXXXX";
    if (pattern.size() >= sizeof directoryPath) {
        throw std::runtime_error("The temporary directory's path is too long: " + pattern);
    }
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Cannot create a private directory in " + TempDirectory() + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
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
}

}  // namespace rook::app
