#include "AppTestServers.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestServers.h"

namespace rook::test {

namespace {

// The build's paths, unless the environment names others.
std::string Setting(const char* name, const char* built) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : built;
}

const std::map<std::string, std::string>& ServerEnv() {
    static const std::map<std::string, std::string> env = [] {
        const std::string file = AppServerDir() + "/servers.env";
        std::ifstream in(file);
        if (!in)
            throw std::runtime_error("cannot read " + file +
                                     " (is the appservers fixture running?)");
        std::stringstream text;
        text << in.rdbuf();
        return ParseServerEnv(text.str());
    }();
    return env;
}

std::string Value(const std::string& key) {
    const auto it = ServerEnv().find(key);
    if (it == ServerEnv().end()) throw std::runtime_error("servers.env has no " + key);
    return it->second;
}

}  // namespace

std::string AppMaildir(const std::string& user) {
    return Value("SERVER_DIR") + "/home/" + user + "/Maildir";
}

std::string AppServerDir() { return Setting("ROOK_APP_SERVERS", ROOK_APP_SERVERS); }

std::string RookListProgram() { return Setting("ROOK_LIST", ROOK_LIST); }

rook::app::TMailAccount AppAccount(const std::string& user) {
    rook::app::TMailAccount account;
    account.Host = Value("POP3_HOST");
    account.Port = std::stoi(Value("POP3S_PORT"));
    account.User = user;
    account.RootCertFile = Value("CA_FILE");
    return account;
}

rook::app::TMailAccount AppStartTLSAccount(const std::string& user, bool strictHost) {
    rook::app::TMailAccount account = AppAccount(user);
    if (strictHost) account.Host = Value("POP3_HOST_STRICT");
    account.Port = std::stoi(Value("POP3_PORT"));
    account.Security = rook::app::TSecurity::STARTTLS;
    return account;
}

rook::app::TMailAccount StartTLSAccountAt(const std::string& host, int port) {
    rook::app::TMailAccount account;
    account.Host = host;
    account.Port = port;
    account.User = "rook";
    account.Security = rook::app::TSecurity::STARTTLS;
    return account;
}

std::string AppPassword(const std::string& user) { return Value("USER_" + user + "_PASSWORD"); }

}  // namespace rook::test
