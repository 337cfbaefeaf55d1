// The fixed TLS cost of every connection: the client context a handler builds from its
// options, with the system's trusted roots alone and with a root file added (the system
// bundle itself, the largest such file there is), as the process's first context (its roots
// read anew) and as a later one (the shared store); and one whole handshake with verification
// against the system's roots through the hashed directory, to a local s_server that sends a
// leaf and its intermediate.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/TLSTestServer.h"
#include "support/TempDir.h"
#include "tls/RkSSLOpenSSL.h"
#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {
namespace {

constexpr const char* SystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void BuildClientContext(benchmark::State& state, const std::string& rootCertFile, bool first) {
    for (auto _ : state) {
        if (first) FreeRootStores();
        TRkSSLContext context;
        context.Method = sslvSSLv23;
        context.RootCertFile = rootCertFile;
        context.BuildContext(false);
        benchmark::DoNotOptimize(context.Handle());
    }
}

void ClientContextSystemRoots(benchmark::State& state) { BuildClientContext(state, "", false); }
void ClientContextWithRootFile(benchmark::State& state) {
    BuildClientContext(state, SystemBundle, false);
}
void FirstClientContextSystemRoots(benchmark::State& state) { BuildClientContext(state, "", true); }
void FirstClientContextWithRootFile(benchmark::State& state) {
    BuildClientContext(state, SystemBundle, true);
}

// The test CA joins the system's roots under its hashed name, in a directory of its own ahead
// of the system's directory.
class TSystemRootsWithTestCA {
public:
    TSystemRootsWithTestCA() {
        const char* dirVariable = std::getenv(X509_get_default_cert_dir_env());
        const std::string systemDir = dirVariable ? dirVariable : X509_get_default_cert_dir();
        std::filesystem::copy_file(test::TLSCertFile("ca"), dir_.Path() + "/ca.pem");
        const std::string rehash = "openssl rehash '" + dir_.Path() + "' >/dev/null 2>&1";
        if (std::system(rehash.c_str()) != 0) throw std::runtime_error("openssl rehash failed");
        ::setenv(X509_get_default_cert_dir_env(), (dir_.Path() + ":" + systemDir).c_str(), 1);
    }

private:
    test::TempDir dir_;
};

void Handshake(benchmark::State& state, bool first) {
    static const TSystemRootsWithTestCA roots;
    static const auto server = std::make_unique<test::TTLSTestServer>(
        "chained", std::vector<std::string>{"-cert_chain", test::TLSCertFile("chained-chain")});
    for (auto _ : state) {
        if (first) FreeRootStores();
        TRkSSLIOHandlerSocketOpenSSL handler;
        handler.SetHost("localhost");
        handler.SetPort(server->Port());
        handler.SetReadTimeout(10000);
        handler.OpenHandler();
        handler.CloseHandler();
    }
}

void HandshakeSystemRoots(benchmark::State& state) { Handshake(state, false); }
void FirstHandshakeSystemRoots(benchmark::State& state) { Handshake(state, true); }

BENCHMARK(ClientContextSystemRoots)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientContextWithRootFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstClientContextSystemRoots)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstClientContextWithRootFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(HandshakeSystemRoots)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstHandshakeSystemRoots)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rook

BENCHMARK_MAIN();
