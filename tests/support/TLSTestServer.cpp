#include "support/TLSTestServer.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace rook::test {
namespace {

std::string Script() { return SourceDir() + "/scripts/tls-test-servers"; }

// Arguments reach the shell only in single quotes.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    if (pclose(pipe.release()) != 0) throw std::runtime_error(command + " failed: " + output);
    return output;
}

// This process's own directory: certificates when none were made for the run, and the
// servers' logs and process ids.
const TempDir& ProcessDirectory() {
    static const TempDir dir;
    return dir;
}

std::string StateDir() { return ProcessDirectory().Path(); }

int NextServerNumber() {
    static int number = 0;
    return ++number;
}

}  // namespace

const std::string& TLSCertDir() {
    static const std::string path = [] {
        const std::string shared = BinaryDir() + "/tls-certs";
        std::ifstream made(shared + "/ca.crt");
        if (made) return shared;
        const std::string dir = StateDir() + "/certs";
        Run(Quoted(Script()) + " certs " + Quoted(dir) + " 2>&1");
        return dir;
    }();
    return path;
}

std::string TLSCertFile(const std::string& name) { return TLSCertDir() + "/" + name + ".crt"; }
std::string TLSKeyFile(const std::string& name) { return TLSCertDir() + "/" + name + ".key"; }

TTLSTestServer::TTLSTestServer(const std::string& certName, std::vector<std::string> options)
    : name_("s_server" + std::to_string(NextServerNumber())) {
    std::string command = Quoted(Script()) + " start " + Quoted(StateDir()) + " " + Quoted(name_) +
                          " -cert " + Quoted(TLSCertFile(certName)) + " -key " +
                          Quoted(TLSKeyFile(certName));
    for (const std::string& option : options) command += " " + Quoted(option);
    port_ = std::stoi(Run(command + " 2>&1"));
}

TTLSTestServer::~TTLSTestServer() {
    try {
        Run(Quoted(Script()) + " stop " + Quoted(StateDir()) + " " + Quoted(name_));
    } catch (...) {
    }
}

std::string TTLSTestServer::Log() const {
    std::ifstream file(StateDir() + "/" + name_ + ".log");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace rook::test
