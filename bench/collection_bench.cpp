// Costs that must grow linearly with a count taken from a message: freeing a long address
// list, and creating temporary attachment files while many already exist in the directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "message/RkEMailAddress.h"
#include "message/RkGlobalProtocols.h"

namespace {

using namespace rook;

void BM_ClearAddressList(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TRkEMailAddressList list;
        for (int i = 0; i < state.range(0); ++i) list.Add()->SetAddress("someone@example.org");
        state.ResumeTiming();
        list.Clear();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClearAddressList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Creates range(0) attachment files one after the other in a fresh private directory.
void BM_CreateTempFiles(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rook-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            state.SkipWithError("mkdtemp failed");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(CreateTempFile(pattern));
        state.PauseTiming();
        std::filesystem::remove_all(pattern);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateTempFiles)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
