// Downloads one message with RETR from the private Dovecot over implicit TLS through the
// OpenSSL handler. Needs a running server: bench/tls-retr.sh starts one with a large message
// and passes its servers.env in ROOK_BENCH_SERVERS; without it the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tls/RkSSLOpenSSL.h"

namespace rook {
namespace {

// Counts what it is given and keeps nothing.
class TCountingStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        written += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return written; }
    std::int64_t written = 0;
};

std::map<std::string, std::string> ReadServerEnv(const char* path) {
    std::map<std::string, std::string> values;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        values[line.substr(0, eq)] = value;
    }
    return values;
}

std::string Expect(TRkSSLIOHandlerSocketOpenSSL& handler, const std::string& command) {
    if (!command.empty()) handler.WriteLine(command);
    std::string reply = handler.ReadLine();
    if (reply.rfind("+OK", 0) != 0) throw ERkException(command + ": " + reply);
    return reply;
}

void RetrOverTLS(benchmark::State& state) {
    const char* envPath = std::getenv("ROOK_BENCH_SERVERS");
    if (!envPath) {
        state.SkipWithError("no server: run bench/tls-retr.sh");
        return;
    }
    auto env = ReadServerEnv(envPath);
    const std::string user = env["BENCH_USER"].empty() ? "rook" : env["BENCH_USER"];
    TRkSSLIOHandlerSocketOpenSSL handler;
    handler.SetHost("localhost");
    handler.SetPort(std::stoi(env["POP3S_PORT"]));
    handler.SetReadTimeout(60000);
    handler.SSLOptions()->SetRootCertFile(env["CA_FILE"]);
    handler.OpenHandler();
    Expect(handler, "");
    Expect(handler, "USER " + user);
    Expect(handler, "PASS " + env["USER_" + user + "_PASSWORD"]);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TCountingStream sink;
        Expect(handler, "RETR 1");
        handler.CaptureLines(sink);
        bytes += sink.written;
    }
    Expect(handler, "QUIT");
    handler.CloseHandler();
    state.SetBytesProcessed(bytes);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(RetrOverTLS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace rook

BENCHMARK_MAIN();
