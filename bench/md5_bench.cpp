// MD5 over 256 MB: the library's digest next to OpenSSL's on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "common/Streams.h"
#include "pop3/RkHashMessageDigest.h"

namespace {

// A multiple of 8, so the filling loop's last 8-byte copy ends exactly at the end of the buffer.
constexpr std::int64_t DataSize = 256LL * 1024 * 1024;

rook::TMemoryStream& Data() {
    // Made at the first call, outside the timed loops, and never deleted, so it lives until the
    // process ends. The fixed seed gives the same bytes in each run.
    static rook::TMemoryStream* stream = [] {
        auto* s = new rook::TMemoryStream;
        s->SetSize(DataSize);
        std::mt19937_64 random(42);
        auto* bytes = s->Memory();
        for (std::int64_t i = 0; i < DataSize; i += 8) {
            const std::uint64_t v = random();
            std::memcpy(bytes + i, &v, 8);
        }
        return s;
    }();
    return *stream;
}

void RookMD5(benchmark::State& state) {
    rook::TMemoryStream& data = Data();
    for (auto _ : state) {
        // The stream and its position are shared between the benchmarks and their iterations, so
        // each pass goes back to the start.
        data.SetPosition(0);
        rook::TRkHashMessageDigest5 md5;
        benchmark::DoNotOptimize(md5.DigestOfStream(data));
    }
    state.SetBytesProcessed(state.iterations() * DataSize);
}

void OpenSSLMD5(benchmark::State& state) {
    // Reads the same memory directly, so the stream's position plays no part.
    rook::TMemoryStream& data = Data();
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        // The one-shot call is deprecated in OpenSSL 3 but is its plain MD5 throughput.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        MD5(data.Memory(), static_cast<std::size_t>(DataSize), digest);
#pragma GCC diagnostic pop
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * DataSize);
}

void RookMD4(benchmark::State& state) {
    rook::TMemoryStream& data = Data();
    for (auto _ : state) {
        data.SetPosition(0);
        // A new digest object for each pass, so no state carries over from the last one.
        rook::TRkHashMessageDigest4 md4;
        benchmark::DoNotOptimize(md4.DigestOfStream(data));
    }
    state.SetBytesProcessed(state.iterations() * DataSize);
}

}  // namespace

BENCHMARK(RookMD5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSSLMD5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RookMD4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
