#pragma once
// `openssl s_server` instances on 127.0.0.1 with good and bad certificates, through
// scripts/tls-test-servers. Each server answers every line with the line reversed.
#include <string>
#include <vector>

namespace rook::test {

// Directory of the certificates: <build>/tls-certs when the CTest fixture made them for the
// run, else made once for this program and removed at exit. Holds ca.crt and <name>.crt /
// <name>.key for good, selfsigned, otherhost, expired and chained (its intermediate in
// chained-chain.crt), and good-encrypted.key.
const std::string& TLSCertDir();
std::string TLSCertFile(const std::string& name);
std::string TLSKeyFile(const std::string& name);

class TTLSTestServer {
public:
    // Starts s_server with the certificate of that name plus any further s_server options;
    // raises std::runtime_error when it does not come up.
    explicit TTLSTestServer(const std::string& certName, std::vector<std::string> options = {});
    ~TTLSTestServer();
    TTLSTestServer(const TTLSTestServer&) = delete;
    TTLSTestServer& operator=(const TTLSTestServer&) = delete;

    int Port() const { return port_; }
    // What s_server printed so far (connection reports, received lines).
    std::string Log() const;

private:
    std::string name_;
    int port_ = 0;
};

}  // namespace rook::test
