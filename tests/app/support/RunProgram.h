#pragma once
// Runs a program in a new session (no controlling terminal), stdin from /dev/null, and
// collects its output; killed when it outlives the deadline.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rook::test {

struct TProgramResult {
    int ExitCode = -1;  // -1 when it was killed or did not end normally
    int Signal = 0;     // the signal that ended it, if one did
    bool TimedOut = false;
    std::string Out;
    std::string Err;
};

// Sent to the program once, as soon as its condition holds while it runs.
struct TSignalPlan {
    int Signal = 0;
    std::function<bool()> When;
};

// Variables set for the program (to a value) or removed (std::nullopt).
using TEnvironmentChanges = std::map<std::string, std::optional<std::string>>;

TProgramResult RunProgram(const std::vector<std::string>& argv,
                          const TEnvironmentChanges& extraEnv = {},
                          int deadlineMilliseconds = 30000, const TSignalPlan& signal = {});

}  // namespace rook::test
