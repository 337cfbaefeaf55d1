/*
 * Checks that account settings survive a save and a load, and that unusable values are refused
 * with ESettingsError on both paths. Most tests write a small file into their own TempDir, with a
 * chosen mode, and then call the loader, the saver or the password reader on it. Time limits are
 * seconds in the file and milliseconds in TMailAccount, so several tests follow a value through
 * both units. The test of the settings path changes the process environment and puts it back at
 * its end; the others share no state.
 */
#include "app/MailSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/PasswordFile.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

using rook::test::TempDir;

// Sets the mode with chmod after writing, because the mode of a newly created file depends on the
// umask. The assertion ends this helper, not the calling test. A file left at 0400 may not be
// writable again, so a test should write that mode last.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(MailSettings, SavedAccountLoadsBackFromAPrivateFileInNewDirectories) {
    TempDir dir;
    const std::string path = dir.Path() + "/config/rook/mailcheck.conf";
    const std::string cert = dir.Path() + "/ca.pem";
    // The certificate file has to exist, as SaveAccount refuses a missing one; its content "x"
    // shows that saving and loading do not parse it.
    WriteFile(cert, "x", 0600);
    const TMailAccount saved{"mail.example.org", "jane.doe", 1995, cert};
    SaveAccount(saved, path);

    const TMailAccount loaded = LoadAccount(path);
    EXPECT_EQ(loaded.Host, saved.Host);
    EXPECT_EQ(loaded.User, saved.User);
    EXPECT_EQ(loaded.Port, saved.Port);
    EXPECT_EQ(loaded.RootCertFile, saved.RootCertFile);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 for the
    // file, 0700 for the directory that SaveAccount had to create.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.Path() + "/config/rook").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the file itself is left in the directory (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/config/rook")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"mailcheck.conf"});
}

TEST(MailSettings, MissingFileGivesAnIncompleteAccountOnTheDefaultPort) {
    TempDir dir;
    const TMailAccount account = LoadAccount(dir.Path() + "/none.conf");
    EXPECT_FALSE(account.IsComplete());
    EXPECT_EQ(account.Port, 995);
}

TEST(MailSettings, FileWithCommentsQuotesAndUnknownKeys) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    // Blanks around the key and the value and the quotes are dropped, and the keys Password and
    // Colour are passed over without an error. Port is absent and so becomes 995.
    WriteFile(path, "# mine\n  Host = \"pop.example.org\"\nUser=me\nPassword=ignored\nColour=red\n",
              0600);
    const TMailAccount account = LoadAccount(path);
    EXPECT_EQ(account.Host, "pop.example.org");
    EXPECT_EQ(account.User, "me");
    EXPECT_EQ(account.Port, 995);
}

TEST(MailSettings, BadPortInTheFileNamesTheFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    // 0 and 65536 lie just outside the range 1 to 65535. "99x" must not be read as 99: the whole
    // text has to be a number.
    for (const char* port : {"0", "65536", "99x", "-1"}) {
        WriteFile(path, std::string("Host=h\nUser=u\nPort=") + port + "\n", 0600);
        try {
            LoadAccount(path);
            // ADD_FAILURE records the failure without throwing, so the loop goes on to the next
            // port.
            ADD_FAILURE() << "port " << port << " accepted";
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(MailSettings, UnsafeOrUnusableValuesAreRefusedAndNotSaved) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    // A line break inside a value could end a POP3 command early: the third user here would be
    // sent as USER user followed by a second command, PASS x.
    const TMailAccount bad[] = {
        {"mail.example.org\r\nX", "u", 995, ""},
        {"mail example.org", "u", 995, ""},
        {"h", "user\r\nPASS x", 995, ""},
        {"h", "u", 0, ""},
        {"h", "u", 70000, ""},
        {"h", "u", 995, dir.Path() + "/missing-ca.pem"},
    };
    for (const TMailAccount& account : bad) {
        EXPECT_THROW(SaveAccount(account, path), ESettingsError) << account.Host << account.User;
    }
    // The check has to come before the first write, since not even a temporary file may remain.
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(MailSettings, TimeLimitsDefaultLoadAndSaveInSeconds) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    WriteFile(path, "Host=h\nUser=u\n", 0600);
    TMailAccount account = LoadAccount(path);
    EXPECT_EQ(account.ConnectTimeout, 15000);
    EXPECT_EQ(account.ReadTimeout, 30000);
    WriteFile(path, "Host=h\nUser=u\nConnectTimeout=2.5\nReadTimeout=120\n", 0600);
    account = LoadAccount(path);
    EXPECT_EQ(account.ConnectTimeout, 2500);
    EXPECT_EQ(account.ReadTimeout, 120000);
    // 750 ms is less than a second, so it comes back whole only if the file holds a fraction;
    // saving whole seconds would lose it.
    account.ReadTimeout = 750;
    SaveAccount(account, path);
    const TMailAccount loaded = LoadAccount(path);
    EXPECT_EQ(loaded.ConnectTimeout, 2500);
    EXPECT_EQ(loaded.ReadTimeout, 750);
}

TEST(MailSettings, TimeLimitsOutOfRangeOrNotPlainSecondsAreRefused) {
    // Digits after the third decimal are cut, not rounded: 1.2349 gives 1234. By the same rule
    // 0.0004 becomes 0 ms and is refused, as is anything above 3600 s. Since 0 is no valid limit,
    // it can mark the refused cases.
    struct Case {
        const char* text;
        int milliseconds;  // 0: refused
    } cases[] = {
        {"30", 30000}, {"0.5", 500}, {"0.001", 1}, {"3600", 3600000}, {"1.2349", 1234},
        {"0", 0},      {"0.0004", 0}, {"3601", 0},  {"-1", 0},         {"+5", 0},
        {"1e3", 0},    {"0x10", 0},   {" 5", 0},    {"5.", 0},         {".5", 0},
        {"", 0},       {"99999999999", 0},
    };
    for (const Case& c : cases) {
        // No case expects -7, so a call that returns true without setting the value is noticed.
        int milliseconds = -7;
        EXPECT_EQ(TrySecondsToTimeout(c.text, milliseconds), c.milliseconds != 0) << c.text;
        if (c.milliseconds != 0) {
            EXPECT_EQ(milliseconds, c.milliseconds) << c.text;
        }
    }
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    WriteFile(path, "Host=h\nUser=u\nReadTimeout=-3\n", 0600);
    try {
        LoadAccount(path);
        ADD_FAILURE() << "negative time-out accepted";
    } catch (const ESettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("ReadTimeout"), std::string::npos) << e.what();
    }
    TMailAccount account{"h", "u", 995, ""};
    // Set directly, the zero does not pass through the text parser; CheckAccount has to refuse it
    // on its own.
    account.ConnectTimeout = 0;
    EXPECT_THROW(CheckAccount(account), ESettingsError);
}

TEST(MailSettings, SettingsFileFollowsXdgConfigHomeThenHome) {
    // The values are copied into strings first, because setenv may invalidate what getenv
    // returned.
    const std::string savedXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
    EXPECT_EQ(SettingsFilePath(), "/xdg/conf/rook/mailcheck.conf");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/jane", 1);
    // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
    EXPECT_EQ(SettingsFilePath(), "/home/jane/.config/rook/mailcheck.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_THROW(SettingsFilePath(), ESettingsError);
    // Both variables are unset at this point. One that was unset or empty before the test is left
    // unset.
    if (!savedXdg.empty()) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(PasswordFile, FirstLineOfAPrivateFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/pw";
    // The line ends before its CR LF, and the blank inside the password is kept.
    WriteFile(path, "s3cr3t pass\r\nsecond line\n", 0600);
    EXPECT_EQ(ReadPasswordFile(path), "s3cr3t pass");
    WriteFile(path, "no-newline", 0400);
    EXPECT_EQ(ReadPasswordFile(path), "no-newline");
}

TEST(PasswordFile, RefusedWhenOthersCouldReadItOrItIsNoPlainFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/pw";
    // One bit for group or others is enough to refuse the file, and 0602 shows that write
    // permission counts as much as read permission.
    for (mode_t mode : {0640, 0604, 0660, 0602}) {
        WriteFile(path, "secret\n", mode);
        try {
            ReadPasswordFile(path);
            ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find("group or others"), std::string::npos);
            // The message may reach a terminal or a log, so it must not quote the file's content.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
    WriteFile(path, "secret\n", 0600);
    const std::string link = dir.Path() + "/link";
    // The target has mode 0600 and would be accepted by its own path, so the refusal is due to the
    // link.
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_THROW(ReadPasswordFile(link), ESettingsError);
    EXPECT_THROW(ReadPasswordFile(dir.Path()), ESettingsError);
    EXPECT_THROW(ReadPasswordFile(dir.Path() + "/missing"), ESettingsError);
    // A line of 10000 characters is refused rather than cut, as a shortened password would just
    // fail at the server.
    WriteFile(path, std::string(10000, 'x'), 0600);
    EXPECT_THROW(ReadPasswordFile(path), ESettingsError);
}

}  // namespace
}  // namespace rook::app
