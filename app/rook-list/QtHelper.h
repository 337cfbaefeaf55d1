#pragma once
// rook-list itself loads no Qt. The commands that need Qt Network (--configure; --sign-in and
// the access token of an account with an OAuthProvider) run in rook-list-qt, the same program
// linked with Qt, installed outside PATH (libexec/rook) and found from rook-list's own place.
// rook-list links QtHelperExec.cpp, which hands the command line over to the helper; the
// helper itself, and a build without the Qt programs, link QtHelperInPlace.cpp, where those
// commands run in the process (or say that this build cannot run them).
#include <stdexcept>

namespace rook::app {

// Exit status when the helper is missing or cannot be run.
inline constexpr int ExitNoHelper = 10;

// The helper could not be started; the message names it and the reason.
class EHelperUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces this process with the helper, given the same argv and environment, unless this
// process is the one to run the command, in which case it returns. Called before anything is
// written to stdout, so that the user sees exactly what one program would have shown. Raises
// EHelperUnavailable when the helper cannot be started.
void RunInQtHelper(char** argv);

}  // namespace rook::app
