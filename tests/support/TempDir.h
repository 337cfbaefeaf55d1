#pragma once
#include <string>
#include <vector>

namespace rook::test {

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Without a trailing '/'.
    const std::string& Path() const { return path_; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

// True when name is directoryPrefix + "Rook" + eight upper-case hexadecimal digits + ".tmp".
bool MatchesTempName(const std::string& name, const std::string& directoryPrefix);

}  // namespace rook::test
