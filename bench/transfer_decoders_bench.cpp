// Transfer decoding speed: base64 fed as 76-character lines and quoted-printable lines,
// next to OpenSSL's EVP_DecodeBlock and GMime's streaming decoders on the same data. Figures
// are MB/s of encoded input.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/Streams.h"
#include "message/RkCoderMIME.h"
#include "message/RkCoderQuotedPrintable.h"

namespace {

constexpr std::size_t PlainSize = 48 * 1024 * 1024;  // 48 MiB of bytes, 64 MiB of base64
constexpr std::size_t LineLength = 76;

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The base64 text without line breaks, and its 76-character lines.
struct Base64Data {
    std::string text;
    std::vector<std::string_view> lines;
};

const Base64Data& Base64() {
    static const Base64Data data = [] {
        Base64Data d;
        rook::TRkEncoderMIME encoder;
        d.text = encoder.EncodeText(RandomBytes(PlainSize, 1));
        for (std::size_t i = 0; i < d.text.size(); i += LineLength)
            d.lines.push_back(std::string_view(d.text).substr(i, LineLength));
        return d;
    }();
    return data;
}

// Mostly-ASCII text with some encoded bytes, soft line breaks and encoded spaces at line
// ends, as mailers write it: lines of at most 76 characters, each with its CR LF.
const std::vector<std::string>& QuotedPrintableLines() {
    static const std::vector<std::string> lines = [] {
        std::mt19937 random(2);
        std::vector<std::string> result;
        std::size_t total = 0;
        while (total < 64 * 1024 * 1024) {
            std::string line;
            while (line.size() < 70) {
                const unsigned r = random() % 100;
                if (r < 8)
                    line += "=E9";
                else if (r < 10)
                    line += "=3D";
                else if (r < 20)
                    line += ' ';
                else
                    line += static_cast<char>('a' + random() % 26);
            }
            line += (random() % 4 == 0) ? "=\r\n" : (random() % 4 == 0 ? "=20\r\n" : "\r\n");
            total += line.size();
            result.push_back(std::move(line));
        }
        return result;
    }();
    return lines;
}

void RookBase64LineByLine(benchmark::State& state) {
    const Base64Data& data = Base64();
    rook::TMemoryStream out;
    out.SetSize(static_cast<std::int64_t>(PlainSize));
    for (auto _ : state) {
        out.SetPosition(0);
        rook::TRkDecoderMIMELineByLine decoder;
        decoder.StartDecoding(&out);
        for (std::string_view line : data.lines) decoder.Decode(line);
        decoder.FlushCarry();
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.text.size()));
}

void OpenSSLDecodeBlockLines(benchmark::State& state) {
    const Base64Data& data = Base64();
    std::vector<unsigned char> out(PlainSize + 3);
    for (auto _ : state) {
        unsigned char* to = out.data();
        for (std::string_view line : data.lines) {
            const int n = EVP_DecodeBlock(to, reinterpret_cast<const unsigned char*>(line.data()),
                                          static_cast<int>(line.size()));
            if (n < 0) state.SkipWithError("EVP_DecodeBlock failed");
            to += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.text.size()));
}

void RookBase64Block(benchmark::State& state) {
    const Base64Data& data = Base64();
    rook::TMemoryStream out;
    out.SetSize(static_cast<std::int64_t>(PlainSize));
    for (auto _ : state) {
        out.SetPosition(0);
        rook::TRkDecoderMIME decoder;
        decoder.StartDecoding(&out);
        decoder.Decode(data.text);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.text.size()));
}

void OpenSSLDecodeBlockWhole(benchmark::State& state) {
    const Base64Data& data = Base64();
    std::vector<unsigned char> out(PlainSize + 3);
    for (auto _ : state) {
        const int n =
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.text.data()),
                            static_cast<int>(data.text.size()));
        if (n < 0) state.SkipWithError("EVP_DecodeBlock failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.text.size()));
}

void RookQuotedPrintableLines(benchmark::State& state) {
    const auto& lines = QuotedPrintableLines();
    std::int64_t size = 0;
    for (const auto& line : lines) size += static_cast<std::int64_t>(line.size());
    rook::TMemoryStream out;
    out.SetSize(size);
    for (auto _ : state) {
        out.SetPosition(0);
        rook::TRkDecoderQuotedPrintable decoder;
        decoder.StartDecoding(&out);
        for (const auto& line : lines) decoder.Decode(line);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// GMime's streaming base64 decoder fed the same lines.
void GMimeBase64Lines(benchmark::State& state) {
    const Base64Data& data = Base64();
    std::vector<unsigned char> out(PlainSize + 3);
    for (auto _ : state) {
        int decodeState = 0;
        guint32 save = 0;
        unsigned char* to = out.data();
        for (std::string_view line : data.lines) {
            to += g_mime_encoding_base64_decode_step(
                reinterpret_cast<const unsigned char*>(line.data()), line.size(), to, &decodeState,
                &save);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.text.size()));
}

// GMime's streaming quoted-printable decoder fed the same lines.
void GMimeQuotedPrintableLines(benchmark::State& state) {
    const auto& lines = QuotedPrintableLines();
    std::int64_t size = 0;
    for (const auto& line : lines) size += static_cast<std::int64_t>(line.size());
    std::vector<unsigned char> out(static_cast<std::size_t>(size) + 16);
    for (auto _ : state) {
        int decodeState = 0;
        guint32 save = 0;
        unsigned char* to = out.data();
        for (const auto& line : lines) {
            to += g_mime_encoding_quoted_decode_step(
                reinterpret_cast<const unsigned char*>(line.data()), line.size(), to, &decodeState,
                &save);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK(RookBase64LineByLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSSLDecodeBlockLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RookBase64Block)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSSLDecodeBlockWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(GMimeBase64Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RookQuotedPrintableLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(GMimeQuotedPrintableLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
