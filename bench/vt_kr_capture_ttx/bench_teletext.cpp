// SD teletext slicing, per line, against libzvbi's raw decoder.
//
// How the comparison is fair: both sides get the same 8-bit UYVY lines,
// rendered once by zvbi, each holding one teletext packet (run-in, framing
// code, 42 bytes), and both turn each line into the 42 packet bytes. zvbi's
// decoder takes a frame of two lines (one per field, it wants both), so both
// sides work through the same two-line frames, and the figure is CPU time per
// line. 256 different frames (737 KB) are cycled through on both sides, so
// the lines come from memory as a stream's do rather than from L1. The
// check that every line decoded runs outside the timed loop on both sides.
// Our line path is also timed from the board's 10-bit samples (conversion
// to 8 bits included), which zvbi has no counterpart for.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "tests/vt_kr_capture/test_teletext_dec_lines.h"
#include "vt_kr_capture/VTDVBTeletextDecoder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ttx_test;

namespace {

constexpr size_t kFrames = 256;

// Both lines of each frame carry a packet; line 7 of each field.
std::vector<std::vector<uint8_t>> frames()
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t f = 0; f < kFrames; ++f) {
        vbi_sampling_par sp = zvbi_par(kZvbiOffset);
        std::vector<uint8_t> raw(2 * kSdBytes);
        for (size_t i = 0; i < raw.size(); i += 2) {
            raw[i] = 128;
            raw[i + 1] = 16;
        }
        vbi_sliced sl[2];
        std::memset(sl, 0, sizeof sl);
        for (int k = 0; k < 2; ++k) {
            sl[k].id = VBI_SLICED_TELETEXT_B;
            sl[k].line = k == 0 ? 7 : 320;
            const auto d = packet_bytes((unsigned)(2 * f + k));
            std::memcpy(sl[k].data, d.data(), 42);
        }
        vbi_raw_video_image(raw.data(), raw.size(), &sp, 16, 16, 235, 0x000000FF, FALSE, sl, 2);
        out.push_back(raw);
    }
    return out;
}

const std::vector<std::vector<uint8_t>>& lines8()
{
    static const auto f = frames();
    return f;
}

void report(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs_per_line"] = benchmark::Counter((double)scope.count() / (2.0 * (double)state.iterations()));
}

void BM_SliceSD(benchmark::State& state)
{
    const auto& f = lines8();
    VTVBITeletextDecoder dec;
    dec.Init();
    unsigned char out[2][43];
    size_t i = 0, good = 0, n = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        const uint8_t* raw = f[i].data();
        const int a = dec.DecodeSDTeletext(raw, out[0]);
        const int b = dec.DecodeSDTeletext(raw + kSdBytes, out[1]);
        benchmark::DoNotOptimize(out);
        good += (a == 1) + (b == 1);
        n += 2;
        i = (i + 1) % kFrames;
    }
    report(state, scope);
    state.SetItemsProcessed((int64_t)n);
    if (good != n)
        state.SkipWithError("lines missed");
}

void BM_ZvbiRawDecoder(benchmark::State& state)
{
    const auto& f = lines8();
    vbi_raw_decoder rd;
    if (!zvbi_decoder_init(rd)) {
        vbi_raw_decoder_destroy(&rd);
        state.SkipWithError("zvbi refused the parameters");
        return;
    }
    vbi_sliced sliced[2];
    size_t i = 0, good = 0, n = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        good += (size_t)vbi_raw_decode(&rd, const_cast<uint8_t*>(f[i].data()), sliced);
        benchmark::DoNotOptimize(sliced);
        n += 2;
        i = (i + 1) % kFrames;
    }
    report(state, scope);
    state.SetItemsProcessed((int64_t)n);
    vbi_raw_decoder_destroy(&rd);
    if (good != n)
        state.SkipWithError("lines missed");
}

void BM_AddSDVBILine10Bit(benchmark::State& state)
{
    const auto& f = lines8();
    std::vector<std::vector<uint16_t>> f10;
    for (const auto& raw : f)
        f10.push_back(to_10bit(raw.data(), raw.size()));
    VTDVBTeletextDecoder dec;
    dec.StartPayload();
    dec.AddSDVBILine(true, 7, reinterpret_cast<const unsigned char*>(f10[0].data()));  // makes the work line
    size_t i = 0, good = 0, n = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        dec.StartPayload();
        const auto* s = reinterpret_cast<const unsigned char*>(f10[i].data());
        good += dec.AddSDVBILine(true, 7, s);
        good += dec.AddSDVBILine(false, 7, s + 2 * kSdBytes);
        benchmark::DoNotOptimize(dec.m_DVBData);
        n += 2;
        i = (i + 1) % kFrames;
    }
    report(state, scope);
    state.SetItemsProcessed((int64_t)n);
    if (good != n)
        state.SkipWithError("lines missed");
}

BENCHMARK(BM_SliceSD)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZvbiRawDecoder)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_AddSDVBILine10Bit)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        // Two lines per iteration on every side.
        const char* const rep = "/repeats:3";
        const double ours = r.cpu_ns(std::string("BM_SliceSD") + rep) / 2;
        const double zvbi = r.cpu_ns(std::string("BM_ZvbiRawDecoder") + rep) / 2;
        const double full = r.cpu_ns(std::string("BM_AddSDVBILine10Bit") + rep) / 2;
        if (ours > 0 && zvbi > 0)
            std::printf("SD teletext per line (CPU): ours %.0f ns, libzvbi raw decoder %.0f ns, ratio %.2f; "
                        "from 10-bit samples %.0f ns; allocations per line %.0f\n",
                        ours, zvbi, ours / zvbi, full, r.counter(std::string("BM_SliceSD") + rep, "allocs_per_line"));
    });
}
