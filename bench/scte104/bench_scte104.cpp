// The SCTE-104 paths of the SDI elements, on the public splice_insert sample
// (a splice insert with a break and an avail descriptor):
//   Convert: section bytes -> splice_info_section -> message -> message bytes,
//            what the playout element does with each SCTE-35 section, beside
//            GStreamer's MPEG-TS library parsing the same section;
//   Read:    message bytes -> message, what the capture element does with
//            each SCTE-104 packet, beside the same GStreamer parse;
//   Write:   message -> bytes, beside a memcpy of those bytes (the floor).
// Prints CPU ns per message of each, the peer/ours ratio, and allocations per
// iteration (the writer must make none).
//
// How it is fair: no packaged library reads SCTE-104, so the read is set
// beside GStreamer reading the section the message was made from: the same
// splice and descriptors, in bytes of comparable number (both sizes are
// printed), each side building its own records from them. The conversion
// does more than the peer (it also builds and writes the message), which
// only counts against us. CPU time; allocations from the shared counter,
// which must see the C heap (g_malloc) for the peer's count.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "mpegcore/scte/scte_convert.h"

#define GST_USE_UNSTABLE_API
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace {

const std::vector<unsigned char> kSection = {
    0xfc, 0x30, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xf0, 0x14, 0x05, 0x48, 0x00, 0x00,
    0x8f, 0x7f, 0xef, 0xfe, 0x73, 0x69, 0xc0, 0x2e, 0xfe, 0x00, 0x52, 0xcc, 0xf5, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x0a, 0x00, 0x08, 0x43, 0x55, 0x45, 0x49, 0x00, 0x00, 0x01, 0x35, 0x62, 0xdb, 0xa3, 0x0a};
constexpr std::int64_t kNow = 0x07369C02E - 180000;

std::vector<unsigned char> message_bytes()
{
    mpegcore::splice_info_section s;
    if (!s.read(kSection.data(), kSection.size()))
        return {};
    auto m = mpegcore::to_scte104(kNow, 25.0, s);
    if (!m)
        return {};
    std::vector<unsigned char> out(m->messageSize);
    if (!m->write(out.data(), out.size()))
        return {};
    return out;
}

void setCounters(benchmark::State& state, const vtbench::AllocationScope& a)
{
    const double allocs = static_cast<double>(a.count());  // before the counter map allocates
    state.counters["ns_per_msg"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_iter"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
}

void gstParse(benchmark::State& state, const std::vector<unsigned char>& bytes)
{
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        guint8* data = static_cast<guint8*>(g_memdup2(bytes.data(), bytes.size()));
        GstMpegtsSection* s = gst_mpegts_section_new(0x1F0, data, bytes.size());
        const GstMpegtsSCTESIT* sit = s ? gst_mpegts_section_get_scte_sit(s) : nullptr;
        benchmark::DoNotOptimize(sit);
        if (!sit)
            state.SkipWithError("GStreamer did not parse the sample");
        if (s)
            gst_mpegts_section_unref(s);
    }
    setCounters(state, allocs);
}

void BM_Convert_vt(benchmark::State& state)
{
    std::vector<unsigned char> out(4096);
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        mpegcore::splice_info_section s;
        bool ok = s.read(kSection.data(), kSection.size());
        auto m = ok ? mpegcore::to_scte104(kNow, 25.0, s) : nullptr;
        ok = m && m->write(out.data(), out.size());
        if (!ok)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, allocs);
}

void BM_Convert_gst(benchmark::State& state)
{
    gstParse(state, kSection);
}

void BM_Read_vt(benchmark::State& state)
{
    const auto bytes = message_bytes();
    mpegcore::scte104_multiple_operation_message m;
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        if (!m.read(bytes.data(), bytes.size()))
            state.SkipWithError("message did not read");
        benchmark::DoNotOptimize(m.opIDs.data());
    }
    setCounters(state, allocs);
}

void BM_Read_gst(benchmark::State& state)
{
    gstParse(state, kSection);
}

void BM_Write_vt(benchmark::State& state)
{
    const auto bytes = message_bytes();
    mpegcore::scte104_multiple_operation_message m;
    if (!m.read(bytes.data(), bytes.size()))
        state.SkipWithError("message did not read");
    std::vector<unsigned char> out(4096);
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        if (!m.write(out.data(), out.size()))
            state.SkipWithError("message did not write");
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, allocs);
}

void BM_Write_floor(benchmark::State& state)
{
    const auto bytes = message_bytes();
    std::vector<unsigned char> out(4096);
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, allocs);
}

BENCHMARK(BM_Convert_vt);
BENCHMARK(BM_Convert_gst);
BENCHMARK(BM_Read_vt);
BENCHMARK(BM_Read_gst);
BENCHMARK(BM_Write_vt);
BENCHMARK(BM_Write_floor);

}  // namespace

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    gst_mpegts_initialize();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& results) {
        const std::pair<const char*, const char*> pairs[] = {{"Convert", "gst"}, {"Read", "gst"}, {"Write", "floor"}};
        for (const auto& p : pairs) {
            const std::string ours = std::string("BM_") + p.first + "_vt";
            const std::string peer = std::string("BM_") + p.first + "_" + p.second;
            const double o = results.cpu_ns(ours), q = results.cpu_ns(peer);
            if (o > 0 && q > 0)
                std::printf("%-8s %.0f ns/msg here (%.0f allocs), %.0f with %s (%.0f allocs), %s/vt %.2fx\n", p.first,
                            o, results.counter(ours, "allocs_per_iter"), q, p.second,
                            results.counter(peer, "allocs_per_iter"), p.second, q / o);
        }
        std::printf("bytes read: message %zu here, section %zu with GStreamer\n", message_bytes().size(),
                    kSection.size());
    });
}
