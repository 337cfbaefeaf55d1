// Each program reads its command line before anything else: --help, --version and a wrong
// command line are answered with a broken settings file, no HOME and no display; options take
// their value also after '=' (GNU form).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "support/TempDir.h"

namespace rook::test {
namespace {

// The paths are macros set by the build, and the window program joins the list just where
// ROOK_WINDOW is defined, so the checks below also run in a build without it.
std::vector<std::string> Programs() {
    std::vector<std::string> programs = {ROOK_LIST, ROOK_MSGDUMP};
#ifdef ROOK_WINDOW
    programs.emplace_back(ROOK_WINDOW);
#endif
    return programs;
}

// Takes what follows the last '/'. A path without one comes back whole, as rfind then gives npos
// and npos + 1 wraps to 0.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The broken file goes into dir_ while empty_ stays empty, so Run can switch between the
        // two by choosing the configuration directory. The stream is a temporary: it is closed at
        // the end of its statement, before a program starts.
        std::filesystem::create_directories(dir_.Path() + "/rook");
        std::ofstream(dir_.Path() + "/rook/mailcheck.conf") << "[Nonsense]\nPort=x\n";
    }
    // Without HOME and a display, with a settings file that does not load (or, brokenSettings
    // false, with none).
    TProgramResult Run(const std::vector<std::string>& args, bool brokenSettings = true) {
        // A program that waits for something instead of answering is killed after these 10000 ms.
        // Its ExitCode is then -1, which matches none of the codes expected below.
        return RunProgram(args,
                          {{"HOME", std::nullopt},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt},
                           {"XDG_CONFIG_HOME", brokenSettings ? dir_.Path() : empty_.Path()},
                           {"XDG_STATE_HOME", std::nullopt}},
                          10000);
    }
    TempDir dir_;
    TempDir empty_;
};

TEST_F(CommandLine, HelpVersionAndUsageErrorsNeedNoSettingsHomeOrDisplay) {
    for (const std::string& program : Programs()) {
        const std::string name = NameOf(program);
        SCOPED_TRACE(name);
        const auto help = Run({program, "--help"});
        EXPECT_EQ(help.ExitCode, 0) << help.Err;
        // rfind with position 0 can match at the start alone, so this asks whether the output
        // begins with the usage line.
        EXPECT_EQ(help.Out.rfind("usage: " + name + " ", 0), 0u) << help.Out;
        EXPECT_EQ(help.Err, "");
        const auto shortHelp = Run({program, "-h"});
        EXPECT_EQ(shortHelp.Out, help.Out);

        const auto version = Run({program, "--version"});
        EXPECT_EQ(version.ExitCode, 0) << version.Err;
        EXPECT_EQ(version.Out, name + " " ROOK_VERSION "\n");

        // What follows --help is not looked at; what comes before it is.
        EXPECT_EQ(Run({program, "--help", "--no-such-option"}).ExitCode, 0);
        // The first form shows that an error before --help wins over it; in the second the message
        // must name the option without its "=1".
        for (const std::vector<std::string>& wrong :
             {std::vector<std::string>{program, "--no-such-option", "--help"},
              std::vector<std::string>{program, "--no-such-option=1"}}) {
            const auto r = Run(wrong);
            EXPECT_EQ(r.ExitCode, 2) << r.Err;
            // The usage text after an error belongs on stderr, so that stdout stays empty for
            // whoever reads it as data.
            EXPECT_EQ(r.Out, "");
            EXPECT_NE(r.Err.find(name + ": unknown option --no-such-option\nusage: "),
                      std::string::npos)
                << r.Err;
        }
    }
}

TEST_F(CommandLine, ValuesAfterAnEqualsSignAndMissingValues) {
    const std::string list = ROOK_LIST;
    // With no settings file the account comes from these options alone; the host keeps its
    // capitals.
    const auto given = Run({list, "--host=Pop.Example.org", "--user=jane", "--port=2995",
                            "--starttls", "--print-account"},
                           false);
    EXPECT_EQ(given.ExitCode, 0) << given.Err;
    EXPECT_EQ(given.Out, "jane@Pop.Example.org Pop.Example.org:2995 STARTTLS\n");
    EXPECT_EQ(Run({list, "--print-account"}, false).ExitCode, 1);  // no account configured
    // The settings under the options must load.
    const auto needsSettings = Run({list, "--host=h", "--user=u", "--print-account"});
    EXPECT_EQ(needsSettings.ExitCode, 2);
    EXPECT_NE(needsSettings.Err.find("Unknown section \"[Nonsense]\""), std::string::npos)
        << needsSettings.Err;

    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{list, "--port=99999"}, "rook-list: Invalid port \"99999\""},
        {{list, "--host"}, "rook-list: option --host needs a value"},
        {{list, "--json=yes"}, "rook-list: option --json takes no value"},
        {{list, "stray"}, "rook-list: unexpected argument stray"},
        {{ROOK_MSGDUMP, "--extract"}, "rook-msgdump: option --extract needs a value"},
    };
    // Run keeps its default of broken settings here, so exit code 2 with the expected text means
    // the command line was judged before the file was read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = Run(c.args);
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Err.rfind(c.error, 0), 0u) << r.Err;
    }
}

}  // namespace
}  // namespace rook::test
