// The fixed TLS cost of every connection before its handshake: the client context a handler
// builds from its options, with the system's trusted roots alone and with a root file added
// (the system bundle itself, the largest such file there is).
#include <benchmark/benchmark.h>

#include <string>

#include "tls/RkSSLOpenSSL.h"

namespace rook {
namespace {

constexpr const char* SystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void BuildClientContext(benchmark::State& state, const std::string& rootCertFile) {
    for (auto _ : state) {
        TRkSSLContext context;
        context.Method = sslvSSLv23;
        context.RootCertFile = rootCertFile;
        context.BuildContext(false);
        benchmark::DoNotOptimize(context.Handle());
    }
}

void ClientContextSystemRoots(benchmark::State& state) { BuildClientContext(state, ""); }
void ClientContextWithRootFile(benchmark::State& state) { BuildClientContext(state, SystemBundle); }

BENCHMARK(ClientContextSystemRoots)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientContextWithRootFile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rook

BENCHMARK_MAIN();
