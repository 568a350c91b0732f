// The packet synchroniser over 256 MiB of 188-byte packets fed in 20 ms
// device buffers (540,000 bytes at the 27 MB/s ASI line rate), beside a
// memcpy of the same bytes in the same buffers (the floor: what handing the
// bytes on costs at least). Both stream the same memory, larger than the
// caches, as a capture does; CPU time.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "mpegcore/vt_mpegts_sync.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kTotal = 256u << 20;
constexpr std::size_t kChunk = 540000;

const std::vector<std::uint8_t>& stream()
{
    static const std::vector<std::uint8_t> s = [] {
        std::vector<std::uint8_t> v(kTotal);
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = i % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(rng());
        return v;
    }();
    return s;
}

void BM_Sync(benchmark::State& state)
{
    const auto& s = stream();
    std::size_t packets = 0;
    std::uint64_t sink = 0;
    mpegcore::vt_mpegts_sync sync([&](std::uint64_t t, const std::uint8_t* p, std::size_t) {
        ++packets;
        sink += t + p[4];
    });
    sync.reset(kChunk);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, s.size() - at);
            sync.push_data(at, at + n, s.data() + at, n);
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["allocs_per_iter"] = static_cast<double>(scope.count()) / state.iterations();
    state.counters["ns_per_packet"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const auto& s = stream();
    std::vector<std::uint8_t> dst(kChunk);
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, s.size() - at);
            std::memcpy(dst.data(), s.data() + at, n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_Sync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const double sync = r.cpu_ns("BM_Sync"), copy = r.cpu_ns("BM_Memcpy");
        if (sync <= 0 || copy <= 0)
            return;
        const double mb = kTotal / 1e6;
        std::printf("synchroniser %.0f MB/s (%.2f ns/packet), memcpy %.0f MB/s, ratio %.2f; ASI line rate 27 MB/s\n",
                    mb / (sync / 1e9), r.counter("BM_Sync", "ns_per_packet") * 1e9, mb / (copy / 1e9), sync / copy);
    });
}
