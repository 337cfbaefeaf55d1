#include "message/RkGlobalProtocols.h"

#include <sys/stat.h>

#include <random>
#include <string>
#include <utility>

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

std::unique_ptr<TFileStream> CreateTempFile(const std::string& directory) {
    // Another process may take a free name before it is created; such races are retried
    // with the next free name, but not forever.
    constexpr int MaxRaces = 1000;
    for (int race = 0;; ++race) {
        const std::string name = NewTempFileName(directory);
        try {
            return std::make_unique<TFileStream>(name, fmCreateExclusive);
        } catch (const EStreamError&) {
            if (!EntryExists(name) || race >= MaxRaces) throw;
        }
    }
}

}  // namespace rook
