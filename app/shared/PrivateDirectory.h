#pragma once
// The private directory (mode 0700) a tool keeps its attachment files in while it runs. It
// goes with everything in it when the object is destroyed, and also when the process is ended
// by SIGINT, SIGTERM or SIGHUP: an interrupted listing leaves no attachment behind.
#include <string>

namespace rook::app {

class TPrivateDirectory {
public:
    // Makes "<temporary directory>/<prefix>-XXXXXX"; raises std::runtime_error with the
    // system's reason when it can not. One instance at a time per process.
    explicit TPrivateDirectory(const std::string& prefix);
    ~TPrivateDirectory();
    TPrivateDirectory(const TPrivateDirectory&) = delete;
    TPrivateDirectory& operator=(const TPrivateDirectory&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace rook::app
