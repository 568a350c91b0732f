// The playout and capture audio paths per 40 ms block at 48 kHz (1920
// frames): eight stereo 32-bit lines muxed into one 16-channel sound, the
// 16-channel sound split back into pairs, and one second of a line through
// the sound fifo. Each runs beside memcpy of the same bytes (the floor) and a
// plain hand-written loop doing the same interleave (the peer).
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vtcore/vt_sound.h"
#include "vtcore/vt_sound_fifo.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr std::size_t kFrames = 1920;  // 40 ms
constexpr int kLines = 8;
constexpr std::size_t kPairBytes = kFrames * 8;       // stereo 32-bit
constexpr std::size_t kWideBytes = kFrames * 16 * 4;  // 16 channels 32-bit
constexpr int kBlocksPerSecond = 25;

void report(benchmark::State& state, const vtbench::AllocationScope& scope, std::size_t bytes)
{
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

std::vector<VTSDK::VTSound> makeLines()
{
    std::vector<VTSDK::VTSound> lines;
    for (int l = 0; l < kLines; ++l) {
        lines.emplace_back(kPairBytes, 0, kRate, 32, 2);
        std::vector<unsigned char> bytes(kPairBytes, static_cast<unsigned char>(l + 1));
        lines.back().copy(bytes.data(), bytes.size());
    }
    return lines;
}

// ---- mux: 8 stereo lines into 16 channels --------------------------------------

void BM_Mux(benchmark::State& state)
{
    std::vector<VTSDK::VTSound> lines = makeLines();
    VTSDK::VTSound wide(kWideBytes, 0, kRate, 32, 16);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int l = 0; l < kLines; ++l)
            if (!wide.mux(2 * l, 0, 2, lines[static_cast<std::size_t>(l)]))
                state.SkipWithError("mux refused");
        benchmark::ClobberMemory();
    }
    report(state, scope, kWideBytes);
}

void BM_MuxPlainLoop(benchmark::State& state)
{
    std::vector<VTSDK::VTSound> lines = makeLines();
    std::vector<uint32_t> wide(kFrames * 16);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int l = 0; l < kLines; ++l) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(lines[static_cast<std::size_t>(l)].data());
            uint32_t* dst = wide.data() + 2 * l;
            for (std::size_t f = 0; f < kFrames; ++f) {
                dst[f * 16] = src[f * 2];
                dst[f * 16 + 1] = src[f * 2 + 1];
            }
        }
        benchmark::ClobberMemory();
    }
    report(state, scope, kWideBytes);
}

void BM_MuxMemcpy(benchmark::State& state)
{
    std::vector<VTSDK::VTSound> lines = makeLines();
    std::vector<unsigned char> wide(kWideBytes);
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int l = 0; l < kLines; ++l)
            std::memcpy(wide.data() + static_cast<std::size_t>(l) * kPairBytes,
                        lines[static_cast<std::size_t>(l)].data(), kPairBytes);
        benchmark::ClobberMemory();
    }
    report(state, scope, kWideBytes);
}

// ---- split: 16 channels into 8 pairs ---------------------------------------------

VTSDK::VTSound makeWide()
{
    VTSDK::VTSound wide(kWideBytes, 0, kRate, 32, 16);
    std::vector<unsigned char> bytes(kWideBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    wide.copy(bytes.data(), bytes.size());
    return wide;
}

// split hands out a new sound per pair, so it allocates by its nature.
void BM_Split(benchmark::State& state)
{
    VTSDK::VTSound wide = makeWide();
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int p = 0; p < kLines; ++p) {
            VTSDK::VTSound pair = wide.split(p, 2);
            benchmark::DoNotOptimize(pair.data());
        }
    }
    report(state, scope, kWideBytes);
}

// splitFrom fills pair sounds sized once: the allocation-free form.
void BM_SplitFrom(benchmark::State& state)
{
    VTSDK::VTSound wide = makeWide();
    std::vector<VTSDK::VTSound> pairs = makeLines();
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int p = 0; p < kLines; ++p)
            if (!pairs[static_cast<std::size_t>(p)].splitFrom(wide, 2 * p, false))
                state.SkipWithError("splitFrom refused");
        benchmark::ClobberMemory();
    }
    report(state, scope, kWideBytes);
}

void BM_SplitPlainLoop(benchmark::State& state)
{
    VTSDK::VTSound wide = makeWide();
    std::vector<std::vector<uint32_t>> pairs(kLines, std::vector<uint32_t>(kFrames * 2));
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(wide.data());
        for (int p = 0; p < kLines; ++p) {
            uint32_t* dst = pairs[static_cast<std::size_t>(p)].data();
            for (std::size_t f = 0; f < kFrames; ++f) {
                dst[f * 2] = src[f * 16 + 2 * p];
                dst[f * 2 + 1] = src[f * 16 + 2 * p + 1];
            }
        }
        benchmark::ClobberMemory();
    }
    report(state, scope, kWideBytes);
}

void BM_SplitMemcpy(benchmark::State& state)
{
    VTSDK::VTSound wide = makeWide();
    std::vector<std::vector<unsigned char>> pairs(kLines, std::vector<unsigned char>(kPairBytes));
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int p = 0; p < kLines; ++p)
            std::memcpy(pairs[static_cast<std::size_t>(p)].data(),
                        wide.data() + static_cast<std::size_t>(p) * kPairBytes, kPairBytes);
        benchmark::ClobberMemory();
    }
    report(state, scope, kWideBytes);
}

// ---- fifo: one second of a stereo 32-bit line in 40 ms blocks ------------------------

void BM_FifoSecond(benchmark::State& state)
{
    const VTSDK::VTSoundFormat fmt(0, kRate, 32, 2);
    VTSDK::VTSoundFifo fifo;
    // Half a second of ring, four blocks of latency between writer and reader,
    // and a ring size that is not a multiple of the block, so the writer wraps.
    fifo.init(kRate * 8 / 2 + 1000, fmt, static_cast<uint32_t>(kPairBytes));
    std::vector<unsigned char> in(kPairBytes, 0x5a), out(kPairBytes);
    VTSDK::VTSound target(out.data(), out.size(), fmt);
    int64_t pos = 0;
    for (int i = 0; i < 4; ++i, pos += static_cast<int64_t>(kPairBytes))
        fifo.put(pos, in.data(), in.size());
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b, pos += static_cast<int64_t>(kPairBytes)) {
            if (!fifo.put(pos, in.data(), in.size()) || !fifo.get(target))
                state.SkipWithError("fifo refused a block");
        }
        benchmark::ClobberMemory();
    }
    report(state, scope, kPairBytes * kBlocksPerSecond);
}

void BM_FifoSecondMemcpy(benchmark::State& state)
{
    const std::size_t ringBytes = kRate * 8 / 2 + 1000;
    std::vector<unsigned char> ring(ringBytes), in(kPairBytes, 0x5a), out(kPairBytes);
    std::size_t w = 4 * kPairBytes, r = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            if (w + kPairBytes > ringBytes)
                w = 0;
            std::memcpy(ring.data() + w, in.data(), kPairBytes);
            w += kPairBytes;
            if (r + kPairBytes > ringBytes)
                r = 0;
            std::memcpy(out.data(), ring.data() + r, kPairBytes);
            r += kPairBytes;
        }
        benchmark::ClobberMemory();
    }
    report(state, scope, kPairBytes * kBlocksPerSecond);
}

void BM_FifoSecondPlainLoop(benchmark::State& state)
{
    const std::size_t ringWords = (kRate * 8 / 2 + 1000) / 4;
    const std::size_t blockWords = kPairBytes / 4;
    std::vector<uint32_t> ring(ringWords), in(blockWords, 0x5a5a5a5a), out(blockWords);
    std::size_t w = 4 * blockWords, r = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            if (w + blockWords > ringWords)
                w = 0;
            for (std::size_t i = 0; i < blockWords; ++i)
                ring[w + i] = in[i];
            w += blockWords;
            if (r + blockWords > ringWords)
                r = 0;
            for (std::size_t i = 0; i < blockWords; ++i)
                out[i] = ring[r + i];
            r += blockWords;
        }
        benchmark::ClobberMemory();
    }
    report(state, scope, kPairBytes * kBlocksPerSecond);
}

BENCHMARK(BM_Mux);
BENCHMARK(BM_MuxPlainLoop);
BENCHMARK(BM_MuxMemcpy);
BENCHMARK(BM_Split);
BENCHMARK(BM_SplitFrom);
BENCHMARK(BM_SplitPlainLoop);
BENCHMARK(BM_SplitMemcpy);
BENCHMARK(BM_FifoSecond);
BENCHMARK(BM_FifoSecondPlainLoop);
BENCHMARK(BM_FifoSecondMemcpy);

}  // namespace

int main(int argc, char** argv)
{
    // Each path against its plain loop and memcpy.
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const char* rows[][3] = {{"BM_Mux", "BM_MuxPlainLoop", "BM_MuxMemcpy"},
                                 {"BM_Split", "BM_SplitPlainLoop", "BM_SplitMemcpy"},
                                 {"BM_SplitFrom", "BM_SplitPlainLoop", "BM_SplitMemcpy"},
                                 {"BM_FifoSecond", "BM_FifoSecondPlainLoop", "BM_FifoSecondMemcpy"}};
        for (const auto& row : rows) {
            const double ours = r.real_ns(row[0]), loop = r.real_ns(row[1]), floor = r.real_ns(row[2]);
            if (ours > 0 && loop > 0 && floor > 0)
                std::printf("%-14s %10.0f ns  plain loop %10.0f ns (ratio %.2f)  memcpy %10.0f ns (ratio %.2f)\n",
                            row[0], ours, loop, ours / loop, floor, ours / floor);
        }
    });
}
