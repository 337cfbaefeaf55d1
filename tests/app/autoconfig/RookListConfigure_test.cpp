// rook-list --configure inside the discovery test network: what scripts get on stdout, the
// exit status, and an account written only with --save and only after the login worked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "AppTestServers.h"
#include "RunProgram.h"
#include "TestNetwork.h"
#include "app/shared/MailSettings.h"
#include "support/TempDir.h"

namespace rook::test {
namespace {

// Runs the rook-list program once per Configure call and judges it by its exit code, its two
// output streams and the settings file. The calls within one test share a temporary home, so a
// saved account is still there for the next call and their order matters. GoogleTest builds a new
// fixture for each test, so nothing saved carries over to another test.
class RookListConfigure : public testing::Test {
protected:
    TProgramResult Configure(const std::string& address, const std::string& password,
                             std::vector<std::string> extra = {}) {
        const std::string file = home_.Path() + "/password";
        {
            // The inner block closes the stream, so the password is flushed to disk before the
            // program starts and reads it.
            std::ofstream out(file, std::ios::trunc);
            out << password << '\n';
        }
        ::chmod(file.c_str(), 0600);
        std::vector<std::string> argv = {RookListProgram(),
                                         "--configure",
                                         address,
                                         "--ca-file",
                                         Net("CA_FILE"),
                                         "--database",
                                         "https://db.test/autoconfig/v1.1/",
                                         "--timeout",
                                         "2",
                                         "--password-file",
                                         file};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // SettingsFile() looks below this same directory, so the two paths must change together.
        return RunProgram(argv, {{"XDG_CONFIG_HOME", home_.Path() + "/config"}}, 30000);
    }
    std::string SettingsFile() const { return home_.Path() + "/config/rook/mailcheck.conf"; }
    bool SettingsWritten() const {
        struct stat info {};
        // Any stat failure counts as not written, not just a missing file.
        return ::stat(SettingsFile().c_str(), &info) == 0;
    }

    TempDir home_;
};

TEST_F(RookListConfigure, PrintsWhatItFoundAndSavesOnlyWhenAsked) {
    ASSERT_FALSE(Net("USER").empty()) << "not inside the test network";
    const TProgramResult found = Configure(Net("USER"), Net("PASSWORD"));
    EXPECT_EQ(found.ExitCode, 0) << found.Err;
    // Matched as one string: these five lines must follow each other in this order, and a new line
    // printed between them fails the test.
    EXPECT_NE(found.Out.find("Host=pop.provider.test\nPort=995\nSecurity=TLS\n"
                             "User=alice@provider.test\nSource=provider\n"),
              std::string::npos)
        << found.Out;
    EXPECT_NE(found.Out.find("Verified=yes\nLogin=SCRAM-SHA-256\n"), std::string::npos);
    // The lookups with their timings.
    EXPECT_NE(found.Err.find(" ms  provider https://autoconfig.provider.test/"), std::string::npos)
        << found.Err;
    // The login worked here, so only the absent --save keeps the file from being written.
    EXPECT_FALSE(SettingsWritten());

    const TProgramResult refused = Configure(Net("USER"), "wrong", {"--save"});
    EXPECT_EQ(refused.ExitCode, 3) << refused.Err;
    EXPECT_NE(refused.Out.find("Verified=no\n"), std::string::npos);
    // The file must still be absent here, as the save below expects to find exactly one account.
    EXPECT_FALSE(SettingsWritten());

    const TProgramResult saved = Configure(Net("USER"), Net("PASSWORD"), {"--save"});
    ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
    const rook::app::TMailSettings settings = rook::app::LoadSettings(SettingsFile());
    // Stops the test on an empty list, where front() would be undefined.
    ASSERT_EQ(settings.Accounts.size(), 1u);
    const rook::app::TMailAccount& account = settings.Accounts.front();
    EXPECT_EQ(account.Name, "alice@provider.test");
    EXPECT_EQ(account.Host, "pop.provider.test");
    EXPECT_EQ(account.Port, 995);
    EXPECT_EQ(account.User, "alice@provider.test");
    // No password in the file.
    std::ifstream in(SettingsFile());
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty password would be found at position 0 and fail this check, so it cannot pass for
    // lack of a value.
    EXPECT_EQ(text.find(Net("PASSWORD")), std::string::npos);

    // The same name again is refused, and the file is left as it was.
    const TProgramResult again = Configure(Net("USER"), Net("PASSWORD"), {"--save"});
    EXPECT_EQ(again.ExitCode, 2) << again.Err;
    EXPECT_EQ(rook::app::LoadSettings(SettingsFile()).Accounts.size(), 1u);
}

TEST_F(RookListConfigure, NothingFoundHasItsOwnStatus) {
    // With --save given, the missing file below shows that a failed search saves nothing.
    const TProgramResult result = Configure("uma@nothing.test", "x", {"--save"});
    EXPECT_EQ(result.ExitCode, 9);
    EXPECT_NE(result.Err.find("No POP3 server was found for nothing.test"), std::string::npos)
        << result.Err;
    // The message goes to stderr alone, so a script reading stdout gets no partial result.
    EXPECT_EQ(result.Out, "");
    EXPECT_FALSE(SettingsWritten());
}

}  // namespace
}  // namespace rook::test
