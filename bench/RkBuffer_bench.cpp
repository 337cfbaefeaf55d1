// Line splitting through TRkBuffer (append 32 KiB blocks, find LF, take the line) side by side
// with a plain std::string + memchr splitter over the same 100 MB of 80-byte CR LF lines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/RkBuffer.h"

namespace {

constexpr std::size_t TotalBytes = 100u * 1024u * 1024u;
constexpr std::size_t LineBytes = 80;  // 78 characters + CR LF
// Not a multiple of 80: the first block holds 409 whole lines (32720 bytes) and 48 bytes of the
// next, so both splitters must carry a partial line over.
constexpr std::size_t BlockBytes = 32u * 1024u;
// 104857600 / 80 = 1310720 with no remainder, so the lines fill the total exactly and both loops
// can check their count against it.
constexpr std::size_t LineCount = TotalBytes / LineBytes;

// Built at the first call and then shared; both benchmarks call it before their timed loop, so
// making the data is not measured.
const std::string& Data() {
    static const std::string data = [] {
        std::string line;
        for (std::size_t i = 0; i < LineBytes - 2; ++i) line += static_cast<char>('a' + i % 26);
        line += "\r\n";
        std::string all;
        all.reserve(LineCount * LineBytes);
        for (std::size_t i = 0; i < LineCount; ++i) all += line;
        return all;
    }();
    return data;
}

void BM_RkBufferLines(benchmark::State& state) {
    const std::string& data = Data();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (auto _ : state) {
        rook::TRkBuffer buffer;
        std::size_t lines = 0;
        for (std::size_t offset = 0; offset < data.size(); offset += BlockBytes) {
            const std::size_t length = std::min(BlockBytes, data.size() - offset);
            buffer.Append(rook::TRkByteArray(bytes + offset, bytes + offset + length));
            for (;;) {
                const std::int64_t lf = buffer.IndexOfPattern("\n", 0);
                // No LF left: the partial line stays in the buffer until the next block completes
                // it.
                if (lf < 0) break;
                // lf is an index, so lf + 1 bytes take the line with its CR LF, and the next
                // search can start at 0 again.
                std::string line = buffer.TakeText(lf + 1);
                benchmark::DoNotOptimize(line.data());
                ++lines;
            }
        }
        if (lines != LineCount) state.SkipWithError("wrong number of lines");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_StringMemchrLines(benchmark::State& state) {
    const std::string& data = Data();
    for (auto _ : state) {
        std::string pending;
        std::size_t lines = 0;
        for (std::size_t offset = 0; offset < data.size(); offset += BlockBytes) {
            const std::size_t length = std::min(BlockBytes, data.size() - offset);
            pending.append(data, offset, length);
            std::size_t start = 0;
            for (;;) {
                const void* lf = std::memchr(pending.data() + start, '\n', pending.size() - start);
                if (lf == nullptr) break;
                const std::size_t end = static_cast<const char*>(lf) - pending.data();
                // Copies the LF too, as TakeText(lf + 1) does, so both sides produce 80-byte
                // strings.
                std::string line(pending, start, end + 1 - start);
                benchmark::DoNotOptimize(line.data());
                start = end + 1;
                ++lines;
            }
            // Erased once per block, not per line, so the unfinished tail (48 bytes after the
            // first block) moves to the front just once.
            pending.erase(0, start);
        }
        if (lines != LineCount) state.SkipWithError("wrong number of lines");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_RkBufferLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StringMemchrLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
