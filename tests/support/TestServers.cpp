#include "support/TestServers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestPaths.h"

namespace rook::test {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Required(const std::map<std::string, std::string>& env, const std::string& key,
                     const std::string& path) {
    auto it = env.find(key);
    if (it == env.end() || it->second.empty())
        throw std::runtime_error(path + " has no " + key + "; rerun scripts/test-servers start");
    return it->second;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void ReadSubjects(const std::string& path, std::map<std::string, TTestUser>& users) {
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        auto user = users.find(line.substr(0, tab));
        if (user != users.end()) user->second.Subjects.push_back(line.substr(tab + 1));
    }
}

TTestServers Load() {
    const std::string path = TestServerDir() + "/servers.env";
    const std::string text = ReadFile(path);
    if (text.empty())
        throw std::runtime_error(path +
                                 " is missing: the test servers are not running "
                                 "(ctest starts them; by hand: scripts/test-servers start " +
                                 TestServerDir() + ")");
    const auto env = ParseServerEnv(text);
    TTestServers servers;
    servers.Host = Required(env, "POP3_HOST", path);
    servers.StrictHost = Required(env, "POP3_HOST_STRICT", path);
    servers.Host6 = Required(env, "POP3_HOST6", path);
    servers.Port = std::stoi(Required(env, "POP3_PORT", path));
    servers.TLSPort = std::stoi(Required(env, "POP3S_PORT", path));
    servers.CAFile = Required(env, "CA_FILE", path);
    for (const auto& name : Words(Required(env, "USERS", path))) {
        TTestUser& user = servers.Users[name];
        user.Name = name;
        user.Password = Required(env, "USER_" + name + "_PASSWORD", path);
        user.MessageCount = std::stoi(Required(env, "USER_" + name + "_COUNT", path));
    }
    if (auto subjects = env.find("SUBJECTS_FILE"); subjects != env.end())
        ReadSubjects(subjects->second, servers.Users);
    return servers;
}

}  // namespace

const TTestUser& TTestServers::User(const std::string& name) const {
    auto it = Users.find(name);
    if (it == Users.end()) throw std::runtime_error("the test server has no user " + name);
    return it->second;
}

std::map<std::string, std::string> ParseServerEnv(const std::string& text) {
    std::map<std::string, std::string> env;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        env[line.substr(0, eq)] = value;
    }
    return env;
}

const TTestServers& TestServers() {
    static const TTestServers servers = Load();
    return servers;
}

}  // namespace rook::test
