#pragma once
// Runs a program in a new session (no controlling terminal), stdin from /dev/null, and
// collects its output; killed when it outlives the deadline.
#include <map>
#include <string>
#include <vector>

namespace rook::test {

struct TProgramResult {
    int ExitCode = -1;  // -1 when it was killed or did not end normally
    bool TimedOut = false;
    std::string Out;
    std::string Err;
};

TProgramResult RunProgram(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extraEnv = {},
                          int deadlineMilliseconds = 30000);

}  // namespace rook::test
