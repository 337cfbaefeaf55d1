// rook-list as a user runs it: against the application's Dovecot and against the scripted
// server, checking stdout, stderr and the exit code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppTestServers.h"
#include "RunProgram.h"
#include "app/shared/MailboxListing.h"
#include "support/ScriptedPop3Server.h"
#include "support/TempDir.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::test {
namespace {

class RookList : public ::testing::Test {
protected:
    // A new private password file holding password.
    std::string PasswordFile(const std::string& password, mode_t mode = 0600) {
        const std::string path = dir_.Path() + "/password" + std::to_string(++files_);
        std::ofstream(path) << password << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::vector<std::string> Args(const rook::app::TMailAccount& account,
                                  const std::string& passwordFile) {
        std::vector<std::string> args = {RookListProgram(),
                                         "--host",
                                         account.Host,
                                         "--port",
                                         std::to_string(account.Port),
                                         "--user",
                                         account.User,
                                         "--password-file",
                                         passwordFile};
        if (!account.RootCertFile.empty()) {
            args.push_back("--ca-file");
            args.push_back(account.RootCertFile);
        }
        return args;
    }
    // Runs with an empty configuration and state home, so no user settings leak in.
    TProgramResult Run(const std::vector<std::string>& args) {
        TProgramResult r = RunProgram(args, {{"XDG_CONFIG_HOME", dir_.Path() + "/config"},
                                             {"XDG_STATE_HOME", dir_.Path() + "/state"}});
        EXPECT_FALSE(r.TimedOut);
        return r;
    }

    TempDir dir_;
    int files_ = 0;
};

TEST_F(RookList, ListsCountAndDecodedSubjects) {
    const auto r = Run(Args(AppAccount("rook"), PasswordFile(AppPassword("rook"))));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out,
              "There are 3 messages\n"
              "1 - Quarterly report\n"
              "2 - Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 3,50\n"
              "3 - \n");
    EXPECT_EQ(r.Err, "");
}

// --auth: each method lists the same lines, a wrong password is exit 3 whatever the method,
// an unknown method is a wrong command line, and a mailbox held by another session is exit 6,
// not a refused login.
TEST_F(RookList, AuthMethodsAndTheExitCodesOfTheirFailures) {
    const std::string good = PasswordFile(AppPassword("rook"));
    const std::string bad = PasswordFile("wrong");
    for (const char* method : {"auto", "password", "apop", "SCRAM-SHA-256", "cram-md5", "PLAIN"}) {
        auto args = Args(AppAccount("rook"), good);
        args.insert(args.end(), {"--auth", method});
        const auto r = Run(args);
        EXPECT_EQ(r.ExitCode, 0) << method << ": " << r.Err;
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "There are 3 messages") << method;
        args = Args(AppAccount("rook"), bad);
        args.insert(args.end(), {"--auth", method});
        EXPECT_EQ(Run(args).ExitCode, 3) << method;
    }
    auto args = Args(AppAccount("rook"), good);
    args.insert(args.end(), {"--auth", "kerberos"});
    const auto unknown = Run(args);
    EXPECT_EQ(unknown.ExitCode, 2);
    EXPECT_NE(unknown.Err.find("kerberos"), std::string::npos) << unknown.Err;

    // Dovecot waits about ten seconds for the session lock before it says [IN-USE].
    rook::app::TMailAccount locked = AppAccount("locked2");
    TRkSSLIOHandlerSocketOpenSSL handler;
    TRkPOP3 holder;
    rook::app::RunMailSession(holder, handler, locked, AppPassword("locked2"), [&] {
        auto second = Args(locked, PasswordFile(AppPassword("locked2")));
        second.insert(second.end(), {"--timeout", "30"});
        const auto r = Run(second);
        EXPECT_EQ(r.ExitCode, 6) << r.Err;
        EXPECT_NE(r.Err.find("locked"), std::string::npos) << r.Err;
    });
}

TEST_F(RookList, AccountsByNameNewMessagesOnlyAndJson) {
    const auto tls = AppAccount("rook");
    const auto starttls = AppStartTLSAccount("rook");
    ::mkdir((dir_.Path() + "/config").c_str(), 0700);
    ::mkdir((dir_.Path() + "/config/rook").c_str(), 0700);
    std::ofstream(dir_.Path() + "/config/rook/mailcheck.conf")
        << "DefaultAccount=home\n[Account home]\nHost=" << tls.Host
        << "\nUser=rook\nPort=" << tls.Port << "\nRootCertFile=" << tls.RootCertFile
        << "\n[Account plain port]\nHost=" << starttls.Host
        << "\nUser=rook\nSecurity=STARTTLS\nPort=" << starttls.Port
        << "\nRootCertFile=" << starttls.RootCertFile << "\n";
    const std::string password = PasswordFile(AppPassword("rook"));
    const std::string listing =
        "There are 3 messages\n1 - Quarterly report\n"
        "2 - Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 3,50\n3 - \n";
    for (const char* account : {"home", "plain port"}) {
        const auto r = Run({RookListProgram(), "--account", account, "--password-file", password});
        EXPECT_EQ(r.ExitCode, 0) << account << r.Err;
        EXPECT_EQ(r.Out, listing) << account;
    }
    // --starttls turns the configured implicit-TLS account into one on the plain port.
    const auto upgraded = Run({RookListProgram(), "--starttls", "--port",
                               std::to_string(starttls.Port), "--password-file", password});
    EXPECT_EQ(upgraded.ExitCode, 0) << upgraded.Err;
    EXPECT_EQ(upgraded.Out, listing);

    const auto json = Run({RookListProgram(), "--json", "--password-file", password});
    EXPECT_EQ(json.ExitCode, 0) << json.Err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = json.Out.find('\n', at)) != std::string::npos;
         at = end + 1) {
        lines.push_back(json.Out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 3u) << json.Out;
    EXPECT_EQ(lines[0].rfind("{\"number\":1,\"uid\":\"", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(",\"from\":\"Alice <alice@example.org>\",\"date\":\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(",\"subject\":\"Quarterly report\",\"size\":"), std::string::npos)
        << lines[0];
    // No Subject header at all: null, as the message dump says it.
    EXPECT_NE(lines[2].find("\"subject\":null,"), std::string::npos) << lines[2];

    // --new shares the seen messages: all the first time, none the second.
    const auto first = Run({RookListProgram(), "--new", "--password-file", password});
    EXPECT_EQ(first.ExitCode, 0) << first.Err;
    EXPECT_EQ(first.Out,
              "There are 3 new messages\n1 - Quarterly report\n"
              "2 - Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 3,50\n3 - \n");
    const auto second = Run({RookListProgram(), "--new", "--json", "--password-file", password});
    EXPECT_EQ(second.ExitCode, 0) << second.Err;
    EXPECT_EQ(second.Out, "");

    const auto unknown =
        Run({RookListProgram(), "--account", "nowhere", "--password-file", password});
    EXPECT_EQ(unknown.ExitCode, 2);
    EXPECT_NE(unknown.Err.find("No account \"nowhere\""), std::string::npos) << unknown.Err;
}

// The size of a message as POP3 counts it: every line ending as CR LF.
std::int64_t WireSize(const std::string& text) {
    std::int64_t size = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        size += text[i] == '\n' && (i == 0 || text[i - 1] != '\r') ? 2 : 1;
    }
    return size;
}

// The text of the message with this subject in the Maildir of user "rook".
std::string StoredMessage(const std::string& subject) {
    for (const char* sub : {"/new", "/cur"}) {
        for (const auto& entry : std::filesystem::directory_iterator(AppMaildir("rook") + sub)) {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("Subject: " + subject + "\n") != std::string::npos) return text;
        }
    }
    ADD_FAILURE() << "no message \"" << subject << "\"";
    return "";
}

TEST_F(RookList, HeadersOnlyCombinesWithTheOtherOptions) {
    const std::string password = PasswordFile(AppPassword("rook"));
    const auto tls = AppAccount("rook");
    ::mkdir((dir_.Path() + "/config").c_str(), 0700);
    ::mkdir((dir_.Path() + "/config/rook").c_str(), 0700);
    std::ofstream(dir_.Path() + "/config/rook/mailcheck.conf")
        << "[Account headers]\nHost=" << tls.Host << "\nUser=rook\nPort=" << tls.Port
        << "\nRootCertFile=" << tls.RootCertFile << "\nDownload=headers\n";
    auto starttls = Args(AppStartTLSAccount("rook"), password);
    starttls.insert(starttls.end(), {"--starttls", "--headers-only"});
    const std::string listing = Run(Args(tls, password)).Out;
    ASSERT_EQ(listing.substr(0, listing.find('\n')), "There are 3 messages");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"implicit TLS",
         {RookListProgram(), "--headers-only", "--password-file", password},
         listing},
        {"STARTTLS", starttls, listing},
        {"the account's setting",
         {RookListProgram(), "--account", "headers", "--password-file", password},
         listing},
        {"new messages",
         {RookListProgram(), "--new", "--headers-only", "--password-file", password},
         "There are 3 new messages" + listing.substr(listing.find('\n'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Run(c.args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out, c.out);
        EXPECT_EQ(r.Err, "");
    }
    // In JSON the size is the whole message's, as LIST gives it, not the size of its headers.
    const auto json =
        Run({RookListProgram(), "--json", "--headers-only", "--password-file", password});
    EXPECT_EQ(json.ExitCode, 0) << json.Err;
    const std::string size =
        ",\"size\":" + std::to_string(WireSize(StoredMessage("Quarterly report"))) + "}\n";
    EXPECT_NE(json.Out.find(",\"subject\":\"Quarterly report\"" + size), std::string::npos)
        << json.Out << size;
}

// What a terminal shows after output: CR returns to the line's start, ESC [ K erases to its
// end, other characters overwrite.
std::string Screen(const std::string& output) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        std::string& line = lines.back();
        if (output[i] == '\r') {
            column = 0;
        } else if (output[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (output.compare(i, 3, "\033[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else {
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = output[i];
        }
    }
    std::string screen;
    for (const std::string& line : lines) screen += line + "\n";
    return screen.substr(0, screen.size() - 1);
}

TEST_F(RookList, ProgressOnATerminalOnlyAndErasedBeforeEachLine) {
    const auto args = Args(AppAccount("rook"), PasswordFile(AppPassword("rook")));
    const auto piped = Run(args);
    EXPECT_EQ(piped.Err, "");
    // script(1) gives the program a terminal for its output and errors.
    std::string command;
    for (const std::string& arg : args) command += "'" + arg + "' ";
    for (const char* option : {"", "--new"}) {
        SCOPED_TRACE(option);
        const auto onTerminal = Run({"/usr/bin/script", "-qec", command + option, "/dev/null"});
        EXPECT_EQ(onTerminal.ExitCode, 0) << onTerminal.Err;
        EXPECT_NE(onTerminal.Out.find("Retrieving 3 of 3"), std::string::npos) << onTerminal.Out;
        // The terminal shows the lines of the pipe and nothing of the progress.
        const std::string expected = std::string(
            *option == 0 ? piped.Out
                         : "There are 3 new messages" + piped.Out.substr(piped.Out.find('\n')));
        EXPECT_EQ(Screen(onTerminal.Out), expected) << onTerminal.Out;
    }
}

TEST_F(RookList, EmptyMailboxGivesTheCountLineOnly) {
    const auto r = Run(Args(AppAccount("empty"), PasswordFile(AppPassword("empty"))));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "There are 0 messages\n");
}

TEST_F(RookList, SettingsComeFromTheConfigurationFile) {
    const auto account = AppAccount("rook");
    ::mkdir((dir_.Path() + "/config").c_str(), 0700);
    ::mkdir((dir_.Path() + "/config/rook").c_str(), 0700);
    std::ofstream(dir_.Path() + "/config/rook/mailcheck.conf")
        << "Host=" << account.Host << "\nUser=rook\nPort=" << account.Port
        << "\nRootCertFile=" << account.RootCertFile << "\n";
    const auto r = Run({RookListProgram(), "--password-file", PasswordFile(AppPassword("rook"))});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "There are 3 messages");
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class TRefusingPort {
public:
    TRefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a refusing port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~TRefusingPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST_F(RookList, FailuresGoToStderrWithTheExitCodeOfTheirKind) {
    const auto good = AppAccount("rook");
    auto untrusted = good;
    untrusted.RootCertFile.clear();
    TRefusingPort refusing;
    auto refused = good;
    refused.Port = refusing.Port();
    const std::string goodEndpoint = good.Host + ":" + std::to_string(good.Port);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string errorPart;
    } cases[] = {
        {"wrong password", Args(good, PasswordFile("not-the-password")), 3, "uthentication failed"},
        {"untrusted certificate", Args(untrusted, PasswordFile(AppPassword("rook"))), 4,
         "rook-list: No trusted secure (TLS) connection to " + goodEndpoint +
             " could be made. Check the server name in the settings; for a server with a "
             "certificate of its own authority, give that authority's certificate as the root "
             "certificate. (Error connecting with SSL. ("},
        {"untrusted certificate names the server", Args(untrusted, PasswordFile("x")), 4,
         goodEndpoint + "))\n"},
        {"connection refused", Args(refused, PasswordFile("x")), 5,
         "Connection refused. while connecting to 127.0.0.1:" + std::to_string(refused.Port)},
        {"no host", {RookListProgram(), "--user", "u"}, 2, "No account"},
        {"bad port", {RookListProgram(), "--port", "99999"}, 2, "Invalid port"},
        {"bad time-out", {RookListProgram(), "--timeout", "-1"}, 2, "Invalid time-out"},
        {"unknown option",
         {RookListProgram(), "--verbose", "1"},
         2,
         "rook-list: unknown option --verbose\nusage: rook-list"},
        {"option without its value", {RookListProgram(), "--host"}, 2, "needs a value"},
        {"no terminal for the password",
         {RookListProgram(), "--host", good.Host, "--user", "rook"},
         2,
         "No terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Run(c.args);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find(c.errorPart), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("not-the-password"), std::string::npos);
    }
}

TEST_F(RookList, HelpDocumentsTheExitCodes) {
    const auto r = Run({RookListProgram(), "--help"});
    EXPECT_EQ(r.ExitCode, 0);
    for (const char* part :
         {"--timeout SECONDS", "2 wrong command line", "3 login refused", "4 TLS or certificate",
          "5 network", "6 the mailbox is in use", "7 logged in again too soon",
          "8 the server reports a fault", "--auth METHOD"}) {
        EXPECT_NE(r.Out.find(part), std::string::npos) << part;
    }
}

TEST_F(RookList, AnIPv6AddressConnectsOverIPv6) {
    auto account = AppAccount("rook");
    account.Host = "::1";
    const auto r = Run(Args(account, PasswordFile(AppPassword("rook"))));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "There are 3 messages");
}

// No command may be among the lines a server saw during a failed handshake (the handshake's
// own bytes may look like lines to it).
void ExpectNoCommand(const std::vector<std::string>& transcript) {
    for (const std::string& line : transcript) {
        for (const char* verb : {"CAPA", "USER", "PASS", "QUIT"}) {
            EXPECT_NE(line.rfind(verb, 0), 0u) << line;
        }
    }
}

// A server that accepts and then says nothing, or trickles a TLS record in a byte at a time,
// ends the listing within --timeout as a network failure, and no file is left behind.
TEST_F(RookList, StalledOrTricklingHandshakeEndsWithinTheTimeout) {
    struct Case {
        const char* name;
        TScriptStep greeting;
    } cases[] = {
        {"silent after accept", {"", "", TScriptAction::Stall}},
        // A handshake record announcing 16 KB, of which a byte comes now and then.
        {"handshake record trickled in",
         {"", std::string("\x16\x03\x03\x40\x00", 5), TScriptAction::Trickle, "\x02"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        TScriptedPop3Server server({c.greeting});
        auto account = AppAccount("rook");
        account.Host = server.Host();
        account.Port = server.Port();
        auto args = Args(account, PasswordFile("secret"));
        args.insert(args.end(), {"--timeout", "1"});
        const auto r = RunProgram(
            args, {{"XDG_CONFIG_HOME", dir_.Path() + "/config"}, {"TMPDIR", temp.Path()}}, 8000);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 5);
        const std::string endpoint = "127.0.0.1:" + std::to_string(server.Port());
        std::string expected = "rook-list: The server " + endpoint;
        expected +=
            " stopped answering. Try again later; a slow server may need a longer time "
            "limit in the settings. (Read Timeout while connecting to ";
        expected += endpoint + ")\n";
        EXPECT_EQ(r.Err, expected);
        EXPECT_EQ(temp.Entries(), std::vector<std::string>{});
        ExpectNoCommand(server.Transcript());
    }
}

// Ended by a signal in the middle of the listing, rook-list leaves no private directory and
// no attachment behind.
TEST_F(RookList, EndedBySignalLeavesNoTemporaryFile) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir temp;
        TScriptedPop3Server server({{"", "", TScriptAction::Stall}});
        auto account = AppAccount("rook");
        account.Host = server.Host();
        account.Port = server.Port();
        const auto r =
            RunProgram(Args(account, PasswordFile("secret")),
                       {{"XDG_CONFIG_HOME", dir_.Path() + "/config"}, {"TMPDIR", temp.Path()}},
                       8000, {signal, [&server] { return server.Connected(); }});
        EXPECT_EQ(r.Signal, signal);
        EXPECT_EQ(temp.Entries(), std::vector<std::string>{});
    }
}

TEST_F(RookList, PasswordFileReadableByOthersIsRefusedBeforeConnecting) {
    TScriptedPop3Server server;
    rook::app::TMailAccount account;
    account.Host = server.Host();
    account.Port = server.Port();
    account.User = "rook";
    const auto r = Run(Args(account, PasswordFile("secret", 0644)));
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("group or others"), std::string::npos) << r.Err;
    EXPECT_FALSE(server.Connected());
}

TEST_F(RookList, PlainServerFailsInTheHandshakeBeforeAnyCommand) {
    TScriptedPop3Server server;
    rook::app::TMailAccount account;
    account.Host = server.Host();
    account.Port = server.Port();
    account.User = "rook";
    const auto r = Run(Args(account, PasswordFile("secret")));
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("Error connecting with SSL. ("), std::string::npos) << r.Err;
    EXPECT_TRUE(server.Connected());
    ExpectNoCommand(server.Transcript());
}

// rook-list links no Qt library (nor QtKeychain): every listing would pay for loading them.
TEST(RookListProgram, NeedsNoQtLibrary) {
    const auto r = RunProgram({"/usr/bin/readelf", "--dynamic", RookListProgram()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> needed;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
        const auto open =
            line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
        if (open == std::string::npos) continue;
        needed.push_back(line.substr(open + 1, line.find(']', open) - open - 1));
    }
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end()) << r.Out;
    for (std::string library : needed) {
        std::transform(library.begin(), library.end(), library.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(library.find("qt"), std::string::npos) << library;
    }
}

#ifdef ROOK_LIST_HELPER
// A copy of rook-list in a directory of its own, with whatever the test puts at the place of
// its helper (the same place relative to it as in the build tree).
class RookListHelper : public RookList {
protected:
    void SetUp() override {
        const std::filesystem::path built = RookListProgram();
        program_ = copy_.Path() + "/bin/" + built.filename().string();
        helper_ = (std::filesystem::path(program_).parent_path() /
                   std::filesystem::relative(ROOK_LIST_HELPER, built.parent_path()))
                      .lexically_normal()
                      .string();
        std::filesystem::create_directories(std::filesystem::path(program_).parent_path());
        std::filesystem::create_directories(std::filesystem::path(helper_).parent_path());
        std::filesystem::copy_file(built, program_);
        // An account that signs in with its provider; its endpoints refuse on loopback.
        std::filesystem::create_directories(dir_.Path() + "/config/rook");
        std::ofstream(dir_.Path() + "/config/rook/mailcheck.conf")
            << "DefaultAccount=work\n[Account work]\nHost=127.0.0.1\nPort=1\nUser=jane\n"
               "OAuthProvider=custom\nOAuthClientId=rook\n"
               "OAuthAuthorizationEndpoint=https://127.0.0.1:1/auth\n"
               "OAuthTokenEndpoint=https://127.0.0.1:1/token\n";
    }
    void PlaceHelper(const std::string& text, std::filesystem::perms mode) {
        std::ofstream(helper_) << text;
        std::filesystem::permissions(helper_, mode);
    }

    TempDir copy_;
    std::string program_;
    std::string helper_;
};

// --configure, --sign-in and an OAuth account's listing are handed to the helper with the
// command line unchanged, and what it prints and its exit status are rook-list's; a helper
// that is missing or cannot be run is exit status 10 naming it, before anything is done.
TEST_F(RookListHelper, CommandsThatNeedQtRunInTheHelper) {
    using std::filesystem::perms;
    const std::vector<std::vector<std::string>> commands = {
        {"--configure", "jane@example.org", "--no-database"},
        {"--account", "work", "--sign-in"},
        {"--account", "work", "--timeout", "5"}};
    const struct {
        const char* name;
        std::optional<std::string> script;
        perms mode;
        int exitCode;
        std::string errorPart;
    } helpers[] = {
        {"missing", std::nullopt, perms::none, 10, "No such file or directory"},
        {"not executable", "#!/bin/sh\nexit 0\n", perms::owner_read | perms::owner_write, 10,
         "Permission denied"},
        {"arguments echoed", "#!/bin/sh\nprintf '[%s]' \"$@\"\nexit 42\n", perms::owner_all, 42,
         ""},
    };
    for (const auto& helper : helpers) {
        SCOPED_TRACE(helper.name);
        std::filesystem::remove(helper_);
        if (helper.script) PlaceHelper(*helper.script, helper.mode);
        for (const auto& command : commands) {
            SCOPED_TRACE(command.front());
            std::vector<std::string> args = {program_};
            args.insert(args.end(), command.begin(), command.end());
            const auto r = Run(args);
            EXPECT_EQ(r.ExitCode, helper.exitCode) << r.Err;
            if (helper.exitCode == 10) {
                EXPECT_EQ(r.Out, "");
                EXPECT_EQ(r.Err.rfind("rook-list: Cannot run " + helper_ + " (", 0), 0u) << r.Err;
                EXPECT_NE(r.Err.find(helper.errorPart), std::string::npos) << r.Err;
            } else {
                std::string echoed;
                for (const std::string& argument : command) echoed += "[" + argument + "]";
                EXPECT_EQ(r.Out, echoed);
                EXPECT_EQ(r.Err, "");
            }
        }
    }
}

// Without its helper rook-list still does all that needs no Qt.
TEST_F(RookListHelper, ListingsNeedNoHelper) {
    const auto printed = Run({program_, "--print-account"});
    EXPECT_EQ(printed.ExitCode, 0) << printed.Err;
    EXPECT_EQ(printed.Out, "work 127.0.0.1:1 TLS\n");
    // Settings of their own: the configured account's OAuthProvider would stay under --host.
    auto args = Args(AppAccount("rook"), PasswordFile(AppPassword("rook")));
    args.front() = program_;
    const auto listed = RunProgram(args, {{"XDG_CONFIG_HOME", copy_.Path() + "/config"},
                                          {"XDG_STATE_HOME", copy_.Path() + "/state"}});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_EQ(listed.Out.substr(0, listed.Out.find('\n')), "There are 3 messages");
    const auto help = Run({program_, "--help"});
    EXPECT_NE(help.Out.find(" 10 the helper program"), std::string::npos) << help.Out;
}
#endif

}  // namespace
}  // namespace rook::test
