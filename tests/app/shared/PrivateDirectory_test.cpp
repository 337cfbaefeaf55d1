#include "app/shared/PrivateDirectory.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace rook::app {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(PrivateDirectory, PrivateAndRemovedWithItsFiles) {
    std::string path;
    {
        TPrivateDirectory directory("rook-test");
        path = directory.Path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(path + "/Rook0000ABCD.tmp") << "attachment";
    }
    EXPECT_FALSE(Exists(path));
}

// A process ended by one of these signals while an attachment file exists leaves nothing
// behind, and still ends by that signal.
TEST(PrivateDirectory, RemovedWhenTheProcessIsEndedBySignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TPrivateDirectory directory("rook-test");
            std::ofstream(directory.Path() + "/Rook0000ABCD.tmp") << "attachment";
            const std::string path = directory.Path() + "\n";
            (void)!::write(ready[1], path.data(), path.size());
            for (;;) ::pause();
        }
        ::close(ready[1]);
        std::string path;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') path += c;
        ::close(ready[0]);
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(Exists(path + "/Rook0000ABCD.tmp"));
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal;
        EXPECT_FALSE(Exists(path)) << "signal " << signal;
    }
}

}  // namespace
}  // namespace rook::app
