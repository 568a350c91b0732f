// The byte ring as the ASI playout fifo and the sound fifo use it: a writer
// takes a block and fills it while a reader empties and releases the oldest,
// with a fixed number of blocks in between. The floor is the same bytes moved
// by plain memcpy through a buffer of the same size with the same depth.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vtcore/vt_memory_manager.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDepth = 16;       // blocks held between writer and reader
constexpr std::size_t kRingBlocks = 64;  // ring size in blocks (not a multiple of the
                                         // depth, so the writer wraps mid-ring)

std::size_t ring_bytes(std::size_t block)
{
    return block * kRingBlocks + block / 2;
}

// Holds the blocks between writer and reader without allocating.
struct HeldBlocks {
    std::array<unsigned char*, kDepth> p{};
    std::size_t head = 0;  // oldest
    std::size_t count = 0;
    void push(unsigned char* b) { p[(head + count++) % kDepth] = b; }
    unsigned char* pop()
    {
        unsigned char* b = p[head];
        head = (head + 1) % kDepth;
        --count;
        return b;
    }
};

void report_allocations(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
}

// get and put alone: what the ring itself costs per block.
void BM_RingGetPut(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    VTSDK::VTMemoryManager ring;
    ring.reset(ring_bytes(n));
    HeldBlocks held;
    for (std::size_t i = 0; i < kDepth - 1; ++i)
        held.push(ring.get(n));
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        unsigned char* w = ring.get(n);
        benchmark::DoNotOptimize(w);
        held.push(w);
        unsigned char* r = held.pop();
        ring.put(r, n);
    }
    report_allocations(state, scope);
    if (held.count != kDepth - 1 || ring.length() == 0)
        state.SkipWithError("ring lost a block");
}

// The writer copies a block in and the reader copies it out.
void BM_RingCopy(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> src(n, 0x47), dst(n);
    VTSDK::VTMemoryManager ring;
    ring.reset(ring_bytes(n));
    HeldBlocks held;
    for (std::size_t i = 0; i < kDepth - 1; ++i)
        held.push(ring.get(n));
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        unsigned char* w = ring.get(n);
        std::memcpy(w, src.data(), n);
        held.push(w);
        unsigned char* r = held.pop();
        std::memcpy(dst.data(), r, n);
        ring.put(r, n);
        benchmark::ClobberMemory();
    }
    report_allocations(state, scope);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The floor: the same copies in and out of slots of a same-sized buffer.
void BM_MemcpyFloor(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> src(n, 0x47), dst(n), buffer(ring_bytes(n));
    std::size_t w = (kDepth - 1) % kRingBlocks, r = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        std::memcpy(buffer.data() + w * n, src.data(), n);
        w = (w + 1) % kRingBlocks;
        std::memcpy(dst.data(), buffer.data() + r * n, n);
        r = (r + 1) % kRingBlocks;
        benchmark::ClobberMemory();
    }
    report_allocations(state, scope);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(BM_RingGetPut)->Arg(188)->Arg(7680);
BENCHMARK(BM_RingCopy)->Arg(188)->Arg(7680);
BENCHMARK(BM_MemcpyFloor)->Arg(188)->Arg(7680);

}  // namespace

int main(int argc, char** argv)
{
    // The ring against its memcpy floor.
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        for (const char* size : {"188", "7680"}) {
            const double ring = r.real_ns("BM_RingCopy/" + std::string(size));
            const double floor = r.real_ns("BM_MemcpyFloor/" + std::string(size));
            const double bare = r.real_ns("BM_RingGetPut/" + std::string(size));
            if (floor > 0)
                std::printf("ring %5s B: get/put %.2f ns, with copies %.2f ns, memcpy floor %.2f ns, ratio %.2f\n",
                            size, bare, ring, floor, ring / floor);
        }
    });
}
