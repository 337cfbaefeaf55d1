#pragma once
// The private directory (mode 0700) a tool keeps its attachment files in while it runs. It
// goes with everything in it when the object is destroyed, and also when the process is ended
// by SIGINT, SIGTERM or SIGHUP: an interrupted listing leaves no attachment behind.
#include <string>

#include "message/RkMessage.h"

namespace rook::app {

class TPrivateDirectory {
public:
    enum class TPlace {
        TemporaryDirectory,  // in $TMPDIR (else /tmp)
        // In the session's private in-memory runtime directory ($XDG_RUNTIME_DIR on a
        // memory file system, a directory of the user's with mode 0700) when there is one,
        // so that attachment files never reach the disk; else as TemporaryDirectory. A
        // second directory in $TMPDIR then takes the files that outgrow it.
        InMemoryWherePossible,
    };

    // Makes "<directory>/<prefix>-XXXXXX"; raises std::runtime_error with the system's
    // reason when it can not. One instance at a time per process.
    explicit TPrivateDirectory(const std::string& prefix,
                               TPlace place = TPlace::TemporaryDirectory);
    ~TPrivateDirectory();
    TPrivateDirectory(const TPrivateDirectory&) = delete;
    TPrivateDirectory& operator=(const TPrivateDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // Where files go that do not fit in Path(); "" when Path() is in $TMPDIR already.
    const std::string& OverflowPath() const { return overflowPath_; }

private:
    std::string path_;
    std::string overflowPath_;
};

// The session's private in-memory runtime directory as TPlace::InMemoryWherePossible
// accepts it, or "" when there is none.
std::string PrivateRuntimeDirectory();

// Lets message keep its attachment files in directory (and its overflow).
void StoreAttachmentsIn(TRkMessage& message, const TPrivateDirectory& directory);

}  // namespace rook::app
