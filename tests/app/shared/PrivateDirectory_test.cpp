/*
 * Checks the life of a TPrivateDirectory: where it is created, that only its owner can enter it,
 * and that it disappears with its files. Removal is tested both at the end of a scope and when a
 * signal ends the process, for which a forked child owns the directory and the parent looks
 * afterwards. The tests for the in-memory place change XDG_RUNTIME_DIR, which belongs to the whole
 * process, so a guard object restores it after each case.
 */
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

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(PrivateDirectory, PrivateAndRemovedWithItsFiles) {
    // Declared outside the inner scope, because it is needed after the directory object is gone.
    std::string path;
    {
        TPrivateDirectory directory("rook-test");
        path = directory.Path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Puts a file inside, so that the removal has to deal with a directory that is not empty.
        std::ofstream(path + "/Rook0000ABCD.tmp") << "attachment";
    }
    EXPECT_FALSE(Exists(path));
}

// Sets XDG_RUNTIME_DIR for one test and puts it back afterwards.
class ScopedRuntimeDirectory {
public:
    explicit ScopedRuntimeDirectory(const char* value) {
        // The old value is copied before the variable is changed, as the pointer from getenv may
        // not stay valid after setenv.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~ScopedRuntimeDirectory() {
        if (saved_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

// The attachments of a listing stay in memory where the session has a private in-memory
// runtime directory; anything else (none, not private, on disk, a link) keeps them in
// TMPDIR, and only the in-memory place has an overflow directory.
TEST(PrivateDirectory, InMemoryRuntimeDirectoryWhenItIsPrivate) {
    // mkdtemp replaces the X's in place and creates the directory with mode 0700, which makes it
    // the one private in-memory candidate.
    std::string shm = "/dev/shm/rook-runtime-XXXXXX";
    if (::mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::string open = shm + "/open";
    const std::string link = shm + "/link";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    // mkdir applies the umask: with 077, the 0755 above would become 0700 and the directory would
    // count as private. chmod sets the mode regardless of it.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // The link leads to the very directory that is accepted, so it can only be refused for being a
    // link.
    ASSERT_EQ(::symlink(shm.c_str(), link.c_str()), 0);
    const char* tmp = std::getenv("TMPDIR");
    const std::string onDisk = tmp != nullptr && *tmp ? tmp : "/tmp";
    const struct {
        const char* runtime;
        bool inMemory;
    } cases[] = {{shm.c_str(), true},     {nullptr, false},       {"", false},
                 {"relative", false},     {open.c_str(), false},  {link.c_str(), false},
                 {onDisk.c_str(), false}, {"/nonexistent", false}};
    for (const auto& c : cases) {
        const ScopedRuntimeDirectory runtime(c.runtime);
        // An accepted directory comes back with a slash at its end; a refused one gives an empty
        // string.
        EXPECT_EQ(PrivateRuntimeDirectory(), c.inMemory ? shm + "/" : "")
            << (c.runtime ? c.runtime : "(unset)");
        std::string path, overflow;
        {
            const TPrivateDirectory directory("rook-test",
                                              TPrivateDirectory::TPlace::InMemoryWherePossible);
            path = directory.Path();
            overflow = directory.OverflowPath();
            EXPECT_EQ(path.rfind(shm + "/rook-test-", 0) == 0, c.inMemory) << path;
            EXPECT_EQ(overflow.empty(), !c.inMemory) << overflow;
            EXPECT_TRUE(overflow.empty() || Exists(overflow));
            TRkMessage message;
            StoreAttachmentsIn(message, directory);
            EXPECT_EQ(message.AttachmentTempDirectory(), path);
            EXPECT_EQ(message.AttachmentOverflowDirectory(), overflow);
        }
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(!overflow.empty() && Exists(overflow));
        // The plain place ignores the runtime directory.
        const TPrivateDirectory plain("rook-test");
        // The runtime variable is still set at this point, so in the first row the plain directory
        // had an in-memory place to choose and did not.
        EXPECT_NE(plain.Path().rfind(shm, 0), 0u);
        EXPECT_TRUE(plain.OverflowPath().empty());
    }
    ::unlink(link.c_str());
    ::rmdir(open.c_str());
    ::rmdir(shm.c_str());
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
            // Created after the fork, so the directory belongs to the child and the parent has
            // nothing of its own to remove.
            TPrivateDirectory directory("rook-test");
            std::ofstream(directory.Path() + "/Rook0000ABCD.tmp") << "attachment";
            // The path is sent only after the file has been written, so it also tells the parent
            // that the child is ready. The newline marks its end.
            const std::string path = directory.Path() + "\n";
            (void)!::write(ready[1], path.data(), path.size());
            // pause returns after a handled signal, and the loop keeps the child from running on
            // into the parent's test code.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        std::string path;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') path += c;
        ::close(ready[0]);
        // The parent has closed its own write end, so a child that dies early ends the read loop
        // with an empty path instead of blocking it.
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(Exists(path + "/Rook0000ABCD.tmp"));
        ::kill(child, signal);
        int status = 0;
        // Waiting for the child comes before the check for the directory, so that any clean-up in
        // the child is over by then.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit is not enough, whatever its code: the parent has to see that this very
        // signal ended the child.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal;
        EXPECT_FALSE(Exists(path)) << "signal " << signal;
    }
}

}  // namespace
}  // namespace rook::app
