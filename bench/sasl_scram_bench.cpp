// The client's share of a SCRAM-SHA-256 login (RFC 7677's published exchange, 4096 rounds):
// the whole exchange as the mechanism runs it, its PBKDF2 alone, and beside them OpenSSL's own
// PBKDF2 called directly.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "sasl/RkSASLCrypto.h"
#include "sasl/RkSASLSCRAM.h"

namespace rook {
namespace {

constexpr const char* ServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr const char* ServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
constexpr int Rounds = 4096;

void ScramSha256ClientExchange(benchmark::State& state) {
    TRkSASLSCRAMSHA256 scram;
    scram.SetUsername("user");
    scram.SetPassword("pencil");
    for (auto _ : state) {
        scram.SetClientNonce("rOprNGfwEbeRWgbNEkqO");
        benchmark::DoNotOptimize(scram.StartAuthentication(""));
        benchmark::DoNotOptimize(scram.ContinueAuthentication(ServerFirst));
        benchmark::DoNotOptimize(scram.ContinueAuthentication(ServerFinal));
        scram.ConfirmSuccess();
        scram.FinishAuthentication();
    }
}

void ScramSha256PBKDF2(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SASLPBKDF2(TRkSASLDigest::SHA256, "pencil", "salt of sixteen.", Rounds));
    }
}

void OpenSSLPBKDF2Direct(benchmark::State& state) {
    unsigned char out[32];
    const unsigned char salt[] = "salt of sixteen.";
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC("pencil", 6, salt, 16, Rounds, EVP_sha256(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(ScramSha256ClientExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScramSha256PBKDF2)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSLPBKDF2Direct)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rook

BENCHMARK_MAIN();
