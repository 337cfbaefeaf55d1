#include "message/RkGlobalProtocols.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/RkGlobal.h"

namespace rook {

namespace {

bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithTrailingDelimiter(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string TempBase(const std::string& directory, const std::string& prefix) {
    if (!directory.empty() && DirectoryExists(directory)) {
        return WithTrailingDelimiter(directory) + prefix;
    }
    return prefix;
}

std::string EightHexDigits(std::uint32_t n) { return FormatText("%.8X", {n}); }

const std::string TempPrefix = "Rook";
const std::string TempExtension = ".tmp";

std::string TempDirectoryOrSystem(const std::string& directory) {
    return directory.empty() ? SystemTempDirectory() : directory;
}

}  // namespace

const std::string& SystemTempDirectory() {
    static const std::string directory = WithTrailingDelimiter(TempDirectory());
    return directory;
}

std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension,
                           const std::function<std::uint32_t()>& nextNumber) {
    if (!extension.empty() && extension[0] != '.') extension.insert(0, ".");
    const std::string base = TempBase(directory, prefix);
    for (;;) {
        std::string name = base;
        name += EightHexDigits(nextNumber());
        name += extension;
        if (!EntryExists(name)) return name;
    }
}

std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension) {
    // Random numbers rather than a count from the clock: names made one after the other do
    // not collide, so a free name is found at the first try however many files exist.
    thread_local std::mt19937 numbers{std::random_device{}()};
    return UniqueFileName(directory, prefix, std::move(extension),
                          [] { return static_cast<std::uint32_t>(numbers()); });
}

std::string NewTempFileName(const std::string& directory) {
    return UniqueFileName(TempDirectoryOrSystem(directory), TempPrefix, TempExtension);
}

namespace {

// Random numbers rather than a count from the clock: names made one after the other do not
// collide, so a free name is found at the first try however many files exist.
std::uint32_t NextTempNumber() {
    thread_local std::mt19937 numbers{std::random_device{}()};
    return static_cast<std::uint32_t>(numbers());
}

[[noreturn]] void RaiseCreateError(const std::string& name, int error) {
    throw EStreamError("Cannot create file \"" + name + "\". " + std::strerror(error));
}

// Creates a new file named like NewTempFileName in one step: the drawn name is opened with
// O_CREAT | O_EXCL, and a name another file already has is drawn again; nothing is probed
// beforehand. A directory that does not exist gives a name without a directory part, as
// NewTempFileName does. Returns the name and the open descriptor.
std::pair<std::string, int> CreateNewTempFile(const std::string& directory) {
    // Names are drawn at random, so this many taken names in a row means something else is
    // wrong: the loop ends rather than spin.
    constexpr int MaxTakenNames = 1000;
    std::string base = WithTrailingDelimiter(TempDirectoryOrSystem(directory)) + TempPrefix;
    bool inDirectory = true;
    for (int taken = 0;;) {
        std::string name = base;
        name += EightHexDigits(NextTempNumber());
        name += TempExtension;
        int fd;
        do {
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return {std::move(name), fd};
        const int error = errno;
        if (error == EEXIST && ++taken < MaxTakenNames) continue;
        if ((error == ENOENT || error == ENOTDIR) && inDirectory &&
            !DirectoryExists(TempDirectoryOrSystem(directory))) {
            base = TempPrefix;
            inDirectory = false;
            continue;
        }
        RaiseCreateError(name, error);
    }
}

// A temporary file that moves to its overflow directory, content and all, the first time its
// own directory has no room for a write (a small in-memory file system).
class TRkTempFileStream final : public TFileStream {
public:
    TRkTempFileStream(std::pair<std::string, int> file, std::string overflowDirectory)
        : TFileStream(std::move(file.first), file.second),
          overflowDirectory_(std::move(overflowDirectory)) {}

    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (overflowDirectory_.empty()) return TFileStream::Write(buffer, count);
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        std::int64_t total = 0;
        while (total < count) {
            const ssize_t n = ::write(fd_, in + total, static_cast<std::size_t>(count - total));
            if (n >= 0) {
                total += n;
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EDQUOT) MoveToOverflow();
            // Written where it now is, or the error raised with its reason.
            return total + TFileStream::Write(in + total, count - total);
        }
        return total;
    }

private:
    void MoveToOverflow() {
        constexpr std::size_t CopyBlock = 256 * 1024;
        const std::string directory = std::move(overflowDirectory_);
        overflowDirectory_.clear();
        TRkTempFileStream moved(CreateNewTempFile(directory), {});
        const std::string name = moved.FileName();
        const std::int64_t position = Seek(0, soCurrent);
        const std::int64_t size = Seek(0, soEnd);
        Seek(0, soBeginning);
        std::vector<std::uint8_t> block(CopyBlock);
        try {
            for (std::int64_t copied = 0; copied < size;) {
                const std::int64_t n = Read(block.data(), static_cast<std::int64_t>(block.size()));
                if (n <= 0) break;
                moved.WriteBuffer(block.data(), n);
                copied += n;
            }
            moved.Seek(position, soBeginning);
        } catch (...) {
            DeleteFile(name);
            throw;
        }
        ::unlink(fileName_.c_str());
        std::swap(fd_, moved.fd_);
        std::swap(fileName_, moved.fileName_);
    }

    std::string overflowDirectory_;
};

}  // namespace

std::unique_ptr<TFileStream> CreateTempFile(const std::string& directory,
                                            const std::string& overflowDirectory) {
    return std::make_unique<TRkTempFileStream>(CreateNewTempFile(directory), overflowDirectory);
}

}  // namespace rook
