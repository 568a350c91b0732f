// Sections parsed per second: PAT and a PMT with descriptors, here and with
// GStreamer's MPEG-TS library (gst_mpegts_section_new + get_pat/get_pmt, the
// way its demuxer parses them), on the same bytes in the same run.
//
// How it is fair: both sides read the same section bytes, held in memory
// that stays in the caches as a repeating table's would; GStreamer's copy of
// the bytes (g_memdup2, the section takes ownership) is part of its API and
// counted. A repeated section is compared with the skip GStreamer's and
// ffmpeg's demuxers make (common/demux_skip.h), not with a full parse. CPU
// time; allocations from the shared counter, which must see the C heap
// (g_malloc) as well as operator new for the peer's count to mean anything.
#include <benchmark/benchmark.h>

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "common/demux_skip.h"
#include "mpegcore/PAT.h"
#include "mpegcore/PMT.h"

namespace {

std::vector<unsigned char> hex(const char* s)
{
    std::vector<unsigned char> out;
    int hi = -1;
    for (; *s; ++s) {
        int v;
        if (*s >= '0' && *s <= '9')
            v = *s - '0';
        else if (*s >= 'a' && *s <= 'f')
            v = *s - 'a' + 10;
        else
            continue;
        if (hi < 0)
            hi = v;
        else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Written by ffmpeg: two programs.
const std::vector<unsigned char> kPat = hex("00b0110001c10000 0001e000 0007e001 6f55f6c7");
// A PMT with program and stream descriptors (registration, multiplex buffer,
// STD, video, audio, ISO 639 language, smoothing buffer).
const std::vector<unsigned char> kPmt = hex("02b03c0001c10000e101f00f0504435545490c0480057fff1101fe02e101f005020348005f"
                                            "03e102f0110301480a04656e670010 06ffffff400001");

std::vector<unsigned char> with_crc(std::vector<unsigned char> s)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s)
        for (int i = 0; i < 8; ++i) {
            const bool top = ((c >> 31) ^ (b >> (7 - i))) & 1;
            c = (c << 1) ^ (top ? 0x04C11DB7u : 0);
        }
    for (int sh = 24; sh >= 0; sh -= 8)
        s.push_back(static_cast<unsigned char>(c >> sh));
    return s;
}

const std::vector<unsigned char>& pat()
{
    static auto s = with_crc({kPat.begin(), kPat.end() - 4});
    return s;
}
const std::vector<unsigned char>& pmt()
{
    static auto s = with_crc(kPmt);
    return s;
}

void report_allocs(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs/iter"] =
        benchmark::Counter(double(scope.count()) / double(state.iterations() ? state.iterations() : 1));
    state.SetItemsProcessed(state.iterations());
}

template <class T>
void BM_Ours(benchmark::State& state, const std::vector<unsigned char>& (*bytes)())
{
    std::vector<unsigned char> b = bytes();
    mpegcore::CPacketWrapper<T> w;
    {
        mpegcore::ts_reader warm(b.data(), b.size());
        w.Parser(warm);
    }
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        mpegcore::ts_reader r(b.data(), b.size());
        if (!w.Parser(r))
            state.SkipWithError("section did not parse");
        benchmark::DoNotOptimize(w.m_pLast.get());
    }
    report_allocs(state, scope);
}

// The same PMT again, as it repeats in a stream, through ParseChanged.
void BM_Ours_PMT_Repeated(benchmark::State& state)
{
    std::vector<unsigned char> b = pmt();
    mpegcore::CPacketWrapper<mpegcore::CPMT> w;
    bool changed = false;
    {
        mpegcore::ts_reader warm(b.data(), b.size());
        w.ParseChanged(warm, changed);
    }
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        mpegcore::ts_reader r(b.data(), b.size());
        if (!w.ParseChanged(r, changed) || changed)
            state.SkipWithError("repeated section was parsed again");
        benchmark::DoNotOptimize(w.m_pLast.get());
    }
    report_allocs(state, scope);
}

// The demuxers' skip of the same PMT repeated.
void BM_Peer_PMT_Repeated(benchmark::State& state)
{
    const auto& b = pmt();
    vtbench::demux_skip skip;
    skip.repeated(b.data(), b.size());
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        const bool r = skip.repeated(b.data(), b.size());
        if (!r)
            state.SkipWithError("repeated section was not skipped");
        benchmark::DoNotOptimize(r);
    }
    report_allocs(state, scope);
}

void BM_Gst_PAT(benchmark::State& state)
{
    const auto& b = pat();
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        GstMpegtsSection* s = gst_mpegts_section_new(0, static_cast<guint8*>(g_memdup2(b.data(), b.size())), b.size());
        GPtrArray* a = s ? gst_mpegts_section_get_pat(s) : nullptr;
        if (!a)
            state.SkipWithError("GStreamer rejected the PAT");
        benchmark::DoNotOptimize(a);
        if (a)
            g_ptr_array_unref(a);
        if (s)
            gst_mpegts_section_unref(s);
    }
    report_allocs(state, scope);
}

void BM_Gst_PMT(benchmark::State& state)
{
    const auto& b = pmt();
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        GstMpegtsSection* s =
            gst_mpegts_section_new(0x100, static_cast<guint8*>(g_memdup2(b.data(), b.size())), b.size());
        const GstMpegtsPMT* p = s ? gst_mpegts_section_get_pmt(s) : nullptr;
        if (!p)
            state.SkipWithError("GStreamer rejected the PMT");
        benchmark::DoNotOptimize(p);
        if (s)
            gst_mpegts_section_unref(s);
    }
    report_allocs(state, scope);
}

}  // namespace

void BM_Ours_PAT(benchmark::State& state)
{
    BM_Ours<mpegcore::CPAT>(state, &pat);
}
void BM_Ours_PMT(benchmark::State& state)
{
    BM_Ours<mpegcore::CPMT>(state, &pmt);
}

BENCHMARK(BM_Ours_PAT)->Name("ours/PAT");
BENCHMARK(BM_Gst_PAT)->Name("gstreamer/PAT");
BENCHMARK(BM_Ours_PMT)->Name("ours/PMT");
BENCHMARK(BM_Gst_PMT)->Name("gstreamer/PMT");
BENCHMARK(BM_Ours_PMT_Repeated)->Name("ours/PMT_repeated");
BENCHMARK(BM_Peer_PMT_Repeated)->Name("demuxer/PMT_repeated");

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    gst_mpegts_initialize();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& results) {
        for (const char* kind : {"PAT", "PMT"}) {
            const double ours = results.cpu_ns(std::string("ours/") + kind);
            const double peer = results.cpu_ns(std::string("gstreamer/") + kind);
            if (ours > 0 && peer > 0)
                std::printf("%s: %.0f sections/s here, %.0f with GStreamer, ratio %.2fx\n", kind, 1e9 / ours,
                            1e9 / peer, peer / ours);
        }
        const double repeated = results.cpu_ns("ours/PMT_repeated");
        const double skip = results.cpu_ns("demuxer/PMT_repeated");
        if (repeated > 0 && skip > 0)
            std::printf(
                "PMT repeated: %.0f sections/s here (ParseChanged), %.0f with the demuxers' skip, ratio %.2fx\n",
                1e9 / repeated, 1e9 / skip, skip / repeated);
    });
}
