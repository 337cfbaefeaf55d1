/*
 * Checks how account settings and password files are read and written, using real files in a
 * temporary directory that each test makes for itself. Settings go either from a struct through a
 * save and back through a load, or from handwritten text straight into a load, and the resulting
 * fields are compared. Bad input must end in ESettingsError, and several tests also look at the
 * message or at what is left on disk. One test changes environment variables, which the whole
 * process shares, and puts them back at its end.
 */
#include "app/shared/MailSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shared/PasswordFile.h"
#include "support/TempDir.h"

namespace rook::app {
namespace {

using rook::test::TempDir;

// The unnamed stream closes at the end of its statement, so the text is on file before the mode
// changes. Setting the mode with chmod keeps the umask out of the result. A failed ASSERT_EQ
// leaves only this helper; the calling test runs on.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Sets four fields and leaves the others at their defaults, so tests that need a Name, Security or
// Download assign it afterwards.
TMailAccount Account(std::string host, std::string user, int port, std::string cert = "") {
    TMailAccount account;
    account.Host = std::move(host);
    account.User = std::move(user);
    account.Port = port;
    account.RootCertFile = std::move(cert);
    return account;
}

TEST(MailSettings, SavedAccountLoadsBackFromAPrivateFileInNewDirectories) {
    TempDir dir;
    const std::string path = dir.Path() + "/config/rook/mailcheck.conf";
    const std::string cert = dir.Path() + "/ca.pem";
    // The certificate file has to exist, because a save refuses an account whose RootCertFile is
    // missing. One byte is enough, as saving and loading do not parse it.
    WriteFile(cert, "x", 0600);
    const TMailAccount saved = Account("mail.example.org", "jane.doe", 1995, cert);
    SaveAccount(saved, path);

    const TMailAccount loaded = LoadAccount(path);
    EXPECT_EQ(loaded.Host, saved.Host);
    EXPECT_EQ(loaded.User, saved.User);
    EXPECT_EQ(loaded.Port, saved.Port);
    EXPECT_EQ(loaded.RootCertFile, saved.RootCertFile);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: 0100600
    // becomes 0600.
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
    // Indentation, blanks around the equals sign and the quotes must all be dropped from the Host
    // line. Unknown keys are passed over without an error, and a Password key counts as one of
    // them.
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
    // 0 and 65536 lie just outside the range 1 to 65535; "99x" shows that a number followed by
    // other text is not cut down to 99.
    for (const char* port : {"0", "65536", "99x", "-1"}) {
        WriteFile(path, std::string("Host=h\nUser=u\nPort=") + port + "\n", 0600);
        try {
            LoadAccount(path);
            ADD_FAILURE() << "port " << port << " accepted";
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(MailSettings, UnsafeOrUnusableValuesAreRefusedAndNotSaved) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    // A line break inside a value could start a line of its own: the user "user\r\nPASS x" would
    // turn one POP3 command into two. The last entry is well formed but names a certificate file
    // that does not exist.
    const TMailAccount bad[] = {
        Account("mail.example.org\r\nX", "u", 995),
        Account("mail example.org", "u", 995),
        Account("h", "user\r\nPASS x", 995),
        Account("h", "u", 0),
        Account("h", "u", 70000),
        Account("h", "u", 995, dir.Path() + "/missing-ca.pem"),
    };
    for (const TMailAccount& account : bad) {
        EXPECT_THROW(SaveAccount(account, path), ESettingsError) << account.Host << account.User;
    }
    // The values must be refused before anything is created, so not even a temporary file may
    // remain.
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(MailSettings, TimeLimitsDefaultLoadAndSaveInSeconds) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    WriteFile(path, "Host=h\nUser=u\n", 0600);
    TMailAccount account = LoadAccount(path);
    EXPECT_EQ(account.ConnectTimeout, 15000);
    EXPECT_EQ(account.ReadTimeout, 30000);
    // The file holds seconds and the fields hold milliseconds, so 2.5 loads as 2500.
    WriteFile(path, "Host=h\nUser=u\nConnectTimeout=2.5\nReadTimeout=120\n", 0600);
    account = LoadAccount(path);
    EXPECT_EQ(account.ConnectTimeout, 2500);
    EXPECT_EQ(account.ReadTimeout, 120000);
    // Less than a second, so the save has to write a fraction; whole seconds would lose the value.
    account.ReadTimeout = 750;
    SaveAccount(account, path);
    const TMailAccount loaded = LoadAccount(path);
    EXPECT_EQ(loaded.ConnectTimeout, 2500);
    EXPECT_EQ(loaded.ReadTimeout, 750);
}

TEST(MailSettings, TimeLimitsOutOfRangeOrNotPlainSecondsAreRefused) {
    // Zero can mark a refusal because no accepted text yields it. Digits beyond the millisecond
    // are cut, not rounded: 1.2349 gives 1234, and 0.0004 gives 0 and is refused. The largest
    // accepted value is 3600 seconds.
    struct Case {
        const char* text;
        int milliseconds;  // 0: refused
    } cases[] = {
        {"30", 30000}, {"0.5", 500},       {"0.001", 1}, {"3600", 3600000}, {"1.2349", 1234},
        {"0", 0},      {"0.0004", 0},      {"3601", 0},  {"-1", 0},         {"+5", 0},
        {"1e3", 0},    {"0x10", 0},        {" 5", 0},    {"5.", 0},         {".5", 0},
        {"", 0},       {"99999999999", 0},
    };
    for (const Case& c : cases) {
        // No valid text gives -7, so a call that reports success without storing a result fails
        // the comparison below.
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
    // The limits also hold for an account built in code, which never went through the text parser.
    TMailAccount account{"h", "u", 995, ""};
    account.ConnectTimeout = 0;
    EXPECT_THROW(CheckAccount(account), ESettingsError);
}

TEST(MailSettings, SeveralAccountsWithSecurityDownloadAndCheckIntervalLoadBack) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    TMailSettings saved;
    saved.CheckEveryMinutes = 15;
    // The default is the second account, so a loader that simply took the first one would fail at
    // the end of this test.
    saved.DefaultAccount = "work";
    saved.Accounts = {Account("pop.home.example", "me", 995),
                      Account("mail.work.example", "jd", 110)};
    saved.Accounts[0].Name = "home";
    saved.Accounts[1].Name = "work";
    saved.Accounts[1].Security = TSecurity::STARTTLS;
    saved.Accounts[1].RememberPassword = true;
    saved.Accounts[0].Download = TDownload::HeadersOnly;
    SaveSettings(saved, path);

    const TMailSettings loaded = LoadSettings(path);
    EXPECT_EQ(loaded.CheckEveryMinutes, 15);
    ASSERT_EQ(loaded.Accounts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(loaded.Accounts[i].Name, saved.Accounts[i].Name);
        EXPECT_EQ(loaded.Accounts[i].Host, saved.Accounts[i].Host);
        EXPECT_EQ(loaded.Accounts[i].Port, saved.Accounts[i].Port);
        EXPECT_EQ(loaded.Accounts[i].Security, saved.Accounts[i].Security);
        EXPECT_EQ(loaded.Accounts[i].RememberPassword, saved.Accounts[i].RememberPassword);
        EXPECT_EQ(loaded.Accounts[i].Download, saved.Accounts[i].Download);
    }
    // Default() returns a pointer, so the test stops here on null instead of dereferencing it
    // below.
    ASSERT_NE(loaded.Default(), nullptr);
    EXPECT_EQ(loaded.Default()->Name, "work");
    EXPECT_EQ(LoadAccount(path).Host, "mail.work.example");
}

TEST(MailSettings, AccountSectionsBesideAnOldSingleAccountFileAndStandardPorts) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    // Keys above the first section form an account of their own. The section word and the Security
    // and Download values are matched without regard to case, and blanks around the name are
    // dropped. Without a Port line the port follows Security, 995 for TLS and 110 for STARTTLS,
    // while an explicit 1110 stands.
    WriteFile(path,
              "Host=pop.example.org\nUser=me\n"
              "[Account  work ]\nHost=mail.work.example\nUser=jd\nSecurity=starttls\n"
              "Download=Headers\n"
              "[account other]\nHost=h\nUser=u\nSecurity=STARTTLS\nPort=1110\n",
              0600);
    const TMailSettings settings = LoadSettings(path);
    ASSERT_EQ(settings.Accounts.size(), 3u);
    EXPECT_EQ(settings.Default()->Host, "pop.example.org");  // the top account comes first
    EXPECT_EQ(settings.Accounts[0].Security, TSecurity::TLS);
    EXPECT_EQ(settings.Accounts[0].Port, 995);
    EXPECT_EQ(settings.Accounts[0].Download, TDownload::WholeMessages);  // as before the setting
    EXPECT_EQ(settings.Accounts[1].Download, TDownload::HeadersOnly);
    EXPECT_EQ(settings.Accounts[1].Name, "work");
    EXPECT_EQ(settings.Accounts[1].Security, TSecurity::STARTTLS);
    EXPECT_EQ(settings.Accounts[1].Port, 110);
    EXPECT_EQ(settings.Accounts[2].Port, 1110);
    // Compares addresses: Find returns a pointer to the element inside Accounts, not to a copy.
    EXPECT_EQ(settings.Find("other"), &settings.Accounts[2]);
    EXPECT_EQ(settings.CheckEveryMinutes, 0);  // checks only when asked, by default
}

TEST(MailSettings, BadValuesInAFileOrASaveAreRefused) {
    TempDir dir;
    const std::string path = dir.Path() + "/mailcheck.conf";
    for (const char* text :
         {"Host=h\nUser=u\nSecurity=SSL\n", "CheckEveryMinutes=-5\n", "CheckEveryMinutes=99999\n",
          "[Mailbox x]\nHost=h\n", "Host=h\nUser=u\nRememberPassword=maybe\n",
          "Host=h\nUser=u\nDownload=bodies\n"}) {
        WriteFile(path, text, 0600);
        try {
            LoadSettings(path);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    const std::string fresh = dir.Path() + "/fresh.conf";
    // With two accounts, each needs a name of its own. The two copies below differ from this one
    // only in the second name: one repeats "a", the other would close its section header and open
    // another section in the saved file.
    TMailSettings unnamed;
    unnamed.Accounts = {Account("a", "u", 995), Account("b", "u", 995)};
    unnamed.Accounts[0].Name = "a";
    TMailSettings twins = unnamed;
    twins.Accounts[1].Name = "a";
    TMailSettings bracket = unnamed;
    bracket.Accounts[1].Name = "b]\n[Account c";
    for (const TMailSettings& settings : {unnamed, twins, bracket}) {
        EXPECT_THROW(SaveSettings(settings, fresh), ESettingsError);
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST(MailSettings, SettingsFileFollowsXdgConfigHomeThenHome) {
    // Copied into strings because a later setenv may invalidate the pointer that getenv returned.
    const std::string savedXdg =
        std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
    EXPECT_EQ(SettingsFilePath(), "/xdg/conf/rook/mailcheck.conf");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/jane", 1);
    // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
    EXPECT_EQ(SettingsFilePath(), "/home/jane/.config/rook/mailcheck.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_THROW(SettingsFilePath(), ESettingsError);
    // The checks above are EXPECTs, so a failed one still reaches this restore. A variable that
    // was unset before stays unset.
    if (!savedXdg.empty()) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(PasswordFile, FirstLineOfAPrivateFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/pw";
    // Both the carriage return and the newline are stripped, while the blank inside the password
    // is kept.
    WriteFile(path, "s3cr3t pass\r\nsecond line\n", 0600);
    EXPECT_EQ(ReadPasswordFile(path), "s3cr3t pass");
    // Owner read permission alone is enough, and so is a line that ends with the file.
    WriteFile(path, "no-newline", 0400);
    EXPECT_EQ(ReadPasswordFile(path), "no-newline");
}

TEST(PasswordFile, RefusedWhenOthersCouldReadItOrItIsNoPlainFile) {
    TempDir dir;
    const std::string path = dir.Path() + "/pw";
    // Each mode adds bits for group or others to 0600. 0602 grants others only writing, and that
    // is refused as well.
    for (mode_t mode : {0640, 0604, 0660, 0602}) {
        WriteFile(path, "secret\n", mode);
        try {
            ReadPasswordFile(path);
            ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find("group or others"), std::string::npos);
            // The error text must not repeat the password from the file.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
    // Back to a private mode, so that the link is refused for being a link and not for its
    // target's permissions.
    WriteFile(path, "secret\n", 0600);
    const std::string link = dir.Path() + "/link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_THROW(ReadPasswordFile(link), ESettingsError);
    EXPECT_THROW(ReadPasswordFile(dir.Path()), ESettingsError);
    EXPECT_THROW(ReadPasswordFile(dir.Path() + "/missing"), ESettingsError);
    // The mode is acceptable here, so the size of the single 10000-byte line is what gets it
    // refused.
    WriteFile(path, std::string(10000, 'x'), 0600);
    EXPECT_THROW(ReadPasswordFile(path), ESettingsError);
}

}  // namespace
}  // namespace rook::app
