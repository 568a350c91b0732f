// Extraction of one PLP from the real T2-MI feed (2 MB, read from the shared
// data folder), beside a memcpy of the same bytes in the same chunks (the
// floor: no packaged library extracts a PLP). Both walk the same memory in
// 20 ms chunks, rated by CPU time.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "mpegcore/T2MIToTS.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// 20 ms of the 27 MB/s ASI line rate, in whole packets.
constexpr std::size_t kChunk = 540000 / 188 * 188;

const std::vector<std::uint8_t>& feed()
{
    static const std::vector<std::uint8_t> f = [] {
        std::ifstream in(VT_T2MI_DATA_DIR "/t2mi-capture.ts", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return f;
}

struct Extractor : mpegcore::CT2MIToTS {
    std::uint64_t packets = 0, sink = 0;
    Extractor() : CT2MIToTS(true) { SetPLPID(102); }
    int OnTS(std::uint8_t, const std::uint8_t* d, std::size_t n) override
    {
        ++packets;
        sink += d[0] + d[n - 1];
        return 0;
    }
    void run(const std::vector<std::uint8_t>& f)
    {
        for (std::size_t at = 0; at < f.size(); at += kChunk)
            Process(f.data() + at, std::min(kChunk, f.size() - at));
    }
};

void BM_T2MI(benchmark::State& state)
{
    const auto& f = feed();
    if (f.empty()) {
        state.SkipWithError("no T2-MI feed in the shared data folder");
        return;
    }
    Extractor x;
    x.run(f);  // tables, PID states and their buffers settle in a first pass
    const std::uint64_t before = x.packets;
    vtbench::AllocationScope scope;
    for (auto _ : state)
        x.run(f);
    benchmark::DoNotOptimize(x.sink);
    state.counters["allocs_per_iter"] = static_cast<double>(scope.count()) / state.iterations();
    state.counters["packets_per_iter"] = static_cast<double>(x.packets - before) / state.iterations();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const auto& f = feed();
    if (f.empty()) {
        state.SkipWithError("no T2-MI feed in the shared data folder");
        return;
    }
    std::vector<std::uint8_t> dst(kChunk);
    for (auto _ : state) {
        for (std::size_t at = 0; at < f.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, f.size() - at);
            std::memcpy(dst.data(), f.data() + at, n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

BENCHMARK(BM_T2MI)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const double x = r.cpu_ns("BM_T2MI"), copy = r.cpu_ns("BM_Memcpy");
        if (x <= 0 || copy <= 0)
            return;
        const double mb = feed().size() / 1e6;
        std::printf(
            "T2-MI extraction %.0f MB/s (%.0f packets out per pass, %.1f allocations per pass), memcpy %.0f MB/s, "
            "ratio %.2f; ASI line rate 27 MB/s\n",
            mb / (x / 1e9), r.counter("BM_T2MI", "packets_per_iter"), r.counter("BM_T2MI", "allocs_per_iter"),
            mb / (copy / 1e9), x / copy);
    });
}
