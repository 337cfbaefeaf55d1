#pragma once
// What scripts/test-servers wrote about the running Dovecot: addresses, ports, CA, users.
#include <map>
#include <string>
#include <vector>

namespace rook::test {

struct TTestUser {
    std::string Name;
    std::string Password;
    int MessageCount = 0;
    // Decoded subjects in mailbox order; empty when the mailbox is not a fixture one.
    std::vector<std::string> Subjects;
};

struct TTestServers {
    std::string Host;        // 127.0.0.1; the server counts it as a secured peer
    std::string StrictHost;  // 127.0.0.2; plaintext logins are refused before TLS
    std::string Host6;       // ::1
    int Port = 0;            // plain POP3, same number on every address
    int TLSPort = 0;         // POP3 with TLS from the first byte
    std::string CAFile;
    std::map<std::string, TTestUser> Users;

    // The user of that name; raises std::runtime_error when the server has none.
    const TTestUser& User(const std::string& name) const;
};

// Reads <TestServerDir()>/servers.env once; raises std::runtime_error naming the file and the
// script when it is missing or incomplete (the CTest fixture "servers" starts the server).
const TTestServers& TestServers();

// Parses the KEY=VALUE text of servers.env (values may be in double quotes).
std::map<std::string, std::string> ParseServerEnv(const std::string& text);

}  // namespace rook::test
