// The playout element's VANC encoders, one output line (or frame) per
// iteration, in steady state (encoders set up, buffers warm):
//
// - SD teletext line: waveform, resampling, 8-bit line and 10-bit conversion,
//   beside libswresample converting the same 2220 samples alone on a context
//   set up the same way. Both sides resample the same samples with the same
//   filter; the difference is the encoder's own work.
// - SCTE-104 line (SD and HD): placing a splice_insert-sized message and
//   converting the line to 16-bit samples, beside a memcpy writing the same
//   number of bytes of a ready 16-bit line.
// - HD teletext line with seven packets (two OP-47 packets), beside the same
//   memcpy.
// - Whole frames (distribution included) for the allocation counts: C++
//   allocations (operator new) and C heap calls (malloc, calloc, realloc,
//   posix_memalign: libswresample allocates through them), both per frame.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"
#include "vt_kr_renderer/vt_vbi_teletex_encoder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// C heap calls, counted beside the C++ allocations. Not with a sanitizer,
// which brings its own allocator.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<std::uint64_t> g_cheap{0};
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n)
{
    g_cheap.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b)
{
    g_cheap.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n)
{
    g_cheap.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
int posix_memalign(void** p, size_t align, size_t n)
{
    g_cheap.fetch_add(1, std::memory_order_relaxed);
    *p = __libc_memalign(align, n);
    return *p ? 0 : 12;
}
}
std::uint64_t c_heap_calls()
{
    return g_cheap.load(std::memory_order_relaxed);
}
#else
std::uint64_t c_heap_calls()
{
    return 0;
}
#endif

namespace {

std::vector<uint8_t> packet43(unsigned seed)
{
    std::vector<uint8_t> b(43);
    b[0] = 0xE4;
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 1; i < b.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b[i] = (uint8_t)x;
    }
    return b;
}

// "application/x-teletext" payload of first-field units on line 21.
std::vector<uint8_t> teletext_payload(unsigned units)
{
    std::vector<uint8_t> p{0x10};
    for (unsigned k = 0; k < units; ++k) {
        p.push_back(0x02);
        p.push_back(0x2C);
        p.push_back(0xE0 | 21);
        const auto b = packet43(k);
        p.insert(p.end(), b.begin(), b.end());
    }
    return p;
}

// The size of a splice_insert converted to SCTE-104, with its bytes.
std::vector<uint8_t> scte104_message()
{
    std::vector<uint8_t> m{0xFF, 0xFF, 0x00, 0x28, 0, 0, 1, 0, 0, 0, 0, 1, 0x01, 0x01, 0x00, 0x0E, 1, 0, 0, 0};
    while (m.size() < 40)
        m.push_back((uint8_t)(m.size() * 7));
    return m;
}

class Counts {
public:
    Counts() : m_cheap(c_heap_calls()) {}
    void report(benchmark::State& state, const char* per = "per_op")
    {
        const double it = (double)state.iterations();
        state.counters[std::string("allocs_") + per] = (double)m_new.count() / it;
        state.counters[std::string("c_heap_") + per] = (double)(c_heap_calls() - m_cheap) / it;
    }

private:
    vtbench::AllocationScope m_new;
    std::uint64_t m_cheap;
};

// One line of `units` first-field packets, written again and again.
void teletext_line(benchmark::State& state, bool hd, unsigned units)
{
    const int width = hd ? 1920 : 720;
    vt_vanc_teletext_encoder enc;
    enc.init(1u << 20, false, hd, width);
    const auto p = teletext_payload(units);
    int n = 0;
    if (!enc.next_data(p.data(), p.size(), n) || n != 1)
        state.SkipWithError("no line");
    std::vector<uint16_t> row(2 * (size_t)width);
    Counts counts;
    for (auto _ : state) {
        if (!enc.encode_line(0, row.data(), row.size() * 2))
            state.SkipWithError("line failed");
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    counts.report(state);
}

void BM_TeletextSdLine(benchmark::State& state)
{
    teletext_line(state, false, 1);
}

void BM_TeletextSdLine_swr(benchmark::State& state)
{
    // The samples the encoder hands to the resampler for a line.
    vt_vanc_teletext_encoder enc;
    enc.init(1u << 20, false, false, 720);
    const auto p = teletext_payload(1);
    int n = 0;
    enc.next_data(p.data(), p.size(), n);
    std::vector<uint16_t> row(1440);
    enc.encode_line(0, row.data(), row.size() * 2);
    std::vector<int16_t> in(enc.line_coder().waveform(),
                            enc.line_coder().waveform() + vt_vbi_teletex_encoder::kLineInput);

    SwrContext* s = swr_alloc();
    av_opt_set_sample_fmt(s, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(s, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_int(s, "in_sample_rate", 346875, 0);
    av_opt_set_int(s, "out_sample_rate", 135000, 0);
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_opt_set_chlayout(s, "in_chlayout", &mono, 0);
    av_opt_set_chlayout(s, "out_chlayout", &mono, 0);
    if (swr_init(s) < 0)
        state.SkipWithError("swr_init failed");
    std::vector<int16_t> out(vt_vbi_teletex_encoder::kOutputRoom);
    const uint8_t* ip[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    uint8_t* op[1] = {reinterpret_cast<uint8_t*>(out.data())};
    for (int k = 0; k < 2; ++k)
        swr_convert(s, op, (int)out.size(), ip, (int)in.size());  // warm, as the encoder is
    Counts counts;
    for (auto _ : state) {
        if (swr_convert(s, op, (int)out.size(), ip, (int)in.size()) < 0)
            state.SkipWithError("swr_convert failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    counts.report(state);
    swr_free(&s);
}

void scte104_line(benchmark::State& state, bool sd, size_t width)
{
    vt_vanc_scte104_encoder enc;
    enc.init(sd, 2, width);
    const auto msg = scte104_message();
    std::vector<uint16_t> row(2 * width);
    Counts counts;
    for (auto _ : state) {
        const auto& placed = enc.encoder(msg.data(), msg.size(), row.size() * 2);
        if (placed.size() != 1 || !enc.convert(placed[0].first, placed[0].second, row.data(), row.size() * 2))
            state.SkipWithError("not placed");
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    counts.report(state);
}

void line_memcpy(benchmark::State& state, size_t width)
{
    std::vector<uint16_t> src(2 * width, 0x040), row(2 * width);
    Counts counts;
    for (auto _ : state) {
        std::memcpy(row.data(), src.data(), row.size() * 2);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    counts.report(state);
}

void BM_Scte104LineSd(benchmark::State& state)
{
    scte104_line(state, true, 720);
}
void BM_Scte104LineSd_memcpy(benchmark::State& state)
{
    line_memcpy(state, 720);
}
void BM_Scte104LineHd(benchmark::State& state)
{
    scte104_line(state, false, 1920);
}
void BM_Scte104LineHd_memcpy(benchmark::State& state)
{
    line_memcpy(state, 1920);
}

void BM_TeletextHdLine(benchmark::State& state)
{
    teletext_line(state, true, 7);
}
void BM_TeletextHdLine_memcpy(benchmark::State& state)
{
    line_memcpy(state, 1920);
}

// Whole frames as the playout thread runs them: distribution and every line.
void teletext_frame(benchmark::State& state, bool hd, unsigned units, uint32_t mask)
{
    const int width = hd ? 1920 : 720;
    vt_vanc_teletext_encoder enc;
    enc.init(mask, false, hd, width);
    const auto p = teletext_payload(units);
    std::vector<uint16_t> row(2 * (size_t)width);
    Counts counts;
    for (auto _ : state) {
        int n = 0;
        enc.next_data(p.data(), p.size(), n);
        for (int i = 0; i < n; ++i)
            if (!enc.encode_line(i, row.data(), row.size() * 2))
                state.SkipWithError("line failed");
        benchmark::DoNotOptimize(row.data());
    }
    counts.report(state, "per_frame");
}
void BM_TeletextSdFrame(benchmark::State& state)
{
    teletext_frame(state, false, 2, 0x3u << 19);
}
void BM_TeletextHdFrame(benchmark::State& state)
{
    teletext_frame(state, true, 7, 1u << 20);
}

void BM_Scte104Frame(benchmark::State& state)
{
    vt_vanc_scte104_encoder enc;
    enc.init(false, 2, 1920);
    std::vector<uint8_t> msg(300);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = (uint8_t)(i * 13);
    std::vector<uint16_t> row(2 * 1920);
    Counts counts;
    for (auto _ : state) {
        for (const auto& img : enc.encoder(msg.data(), msg.size(), row.size() * 2))
            enc.convert(img.first, img.second, row.data(), row.size() * 2);
        benchmark::DoNotOptimize(row.data());
    }
    counts.report(state, "per_frame");
}

BENCHMARK(BM_TeletextSdLine);
BENCHMARK(BM_TeletextSdLine_swr);
BENCHMARK(BM_Scte104LineSd);
BENCHMARK(BM_Scte104LineSd_memcpy);
BENCHMARK(BM_Scte104LineHd);
BENCHMARK(BM_Scte104LineHd_memcpy);
BENCHMARK(BM_TeletextHdLine);
BENCHMARK(BM_TeletextHdLine_memcpy);
BENCHMARK(BM_TeletextSdFrame);
BENCHMARK(BM_TeletextHdFrame);
BENCHMARK(BM_Scte104Frame);

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& results) {
        const std::pair<const char*, const char*> pairs[] = {{"BM_TeletextSdLine", "swr"},
                                                             {"BM_Scte104LineSd", "memcpy"},
                                                             {"BM_Scte104LineHd", "memcpy"},
                                                             {"BM_TeletextHdLine", "memcpy"}};
        std::printf("\nCPU time per line, encoder against its peer:\n");
        for (const auto& p : pairs) {
            const std::string ours = p.first, peer = std::string(p.first) + "_" + p.second;
            const double o = results.cpu_ns(ours), q = results.cpu_ns(peer);
            if (o > 0 && q > 0)
                std::printf("%-20s %8.0f ns  %-7s %8.0f ns  ratio %.2f  (allocs %.0f, C heap %.0f)\n", p.first, o,
                            p.second, q, o / q, results.counter(ours, "allocs_per_op"),
                            results.counter(ours, "c_heap_per_op"));
        }
        for (const char* f : {"BM_TeletextSdFrame", "BM_TeletextHdFrame", "BM_Scte104Frame"})
            if (results.find(f))
                std::printf("%-20s %8.0f ns per frame, %.0f allocations, %.0f C heap calls\n", f, results.cpu_ns(f),
                            results.counter(f, "allocs_per_frame"), results.counter(f, "c_heap_per_frame"));
    });
}
