// Splice section read and write beside GStreamer's MPEG-TS library on the
// same sections: CPU nanoseconds per section of each, their ratio, and the
// heap allocations per section.
//
// How it is fair: the same section bytes on both sides; each builds its own
// record of the section (GStreamer's copy of the bytes, which its section
// takes over, is part of its API); the write builds the same splice insert
// from its fields on both sides. CPU time; allocations from the shared
// counter, which must see the C heap (g_malloc) for the peer's count.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "mpegcore/scte/scte35.h"

#define GST_USE_UNSTABLE_API  // the MPEG-TS library warns otherwise
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const char* s)
{
    Bytes b;
    for (; s[0] && s[1]; s += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s, 2), nullptr, 16)));
    return b;
}

// The public splice_insert sample (with an avail descriptor) and the
// time_signal sample with a segmentation descriptor.
const Bytes& spliceInsert()
{
    static const Bytes b = fromHex("fc302f000000000000fffff014054800008f7feffe7369c02efe0052ccf500000000000a0008435545"
                                   "490000013562dba30a");
    return b;
}

const Bytes& timeSignal()
{
    static const Bytes b = fromHex("fc3034000000000000fffff00506fe72bd0050001e021c435545494800008e7fcf0001a599b008080"
                                   "00000002ca0a18a3402009ac9d17e");
    return b;
}

void setCounters(benchmark::State& state, const vtbench::AllocationScope& a)
{
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(a.count()), benchmark::Counter::kAvgIterations);
}

// One section object, read again and again, as a receiving element would.
void readVt(benchmark::State& state, const Bytes& in)
{
    mpegcore::splice_info_section s;
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        bool ok = s.read(in.data(), in.size());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(s.splice_command);
    }
    setCounters(state, allocs);
}

void readGst(benchmark::State& state, const Bytes& in)
{
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        guint8* data = static_cast<guint8*>(g_memdup2(in.data(), in.size()));
        GstMpegtsSection* sec = gst_mpegts_section_new(0x1F0, data, in.size());
        const GstMpegtsSCTESIT* sit = gst_mpegts_section_get_scte_sit(sec);
        benchmark::DoNotOptimize(sit);
        gst_mpegts_section_unref(sec);
    }
    setCounters(state, allocs);
}

void BM_read_insert_vt(benchmark::State& s)
{
    readVt(s, spliceInsert());
}
void BM_read_insert_gst(benchmark::State& s)
{
    readGst(s, spliceInsert());
}
void BM_read_time_signal_vt(benchmark::State& s)
{
    readVt(s, timeSignal());
}
void BM_read_time_signal_gst(benchmark::State& s)
{
    readGst(s, timeSignal());
}

// Writing a splice_insert out of the network with a break duration and no
// descriptor, from its fields: into the section's own buffer here, through a
// new section and packetizing there.
void BM_write_insert_vt(benchmark::State& state)
{
    mpegcore::splice_info_section s;
    s.splice_command_type = mpegcore::splice_insert_command_type;
    mpegcore::splice_insert_t c;
    c.splice_event_id = 8;
    c.out_of_network_indicator = 1;
    c.program_splice_flag = 1;
    c.duration_flag = 1;
    c.splice_time.time_specified_flag = 1;
    c.splice_time.pts_time = 900000;
    c.break_duration.auto_return = 1;
    c.break_duration.duration = 2700000;
    s.splice_command = c;
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        bool ok = s.RenderTable();
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    setCounters(state, allocs);
}

void BM_write_insert_gst(benchmark::State& state)
{
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        GstMpegtsSCTESIT* sit = gst_mpegts_scte_splice_out_new(8, 900000, 2700000);
        sit->is_running_time = FALSE;
        GstMpegtsSection* sec = gst_mpegts_section_from_scte_sit(sit, 0x1F0);
        gsize size = 0;
        guint8* p = gst_mpegts_section_packetize(sec, &size);
        benchmark::DoNotOptimize(p);
        gst_mpegts_section_unref(sec);
    }
    setCounters(state, allocs);
}

BENCHMARK(BM_read_insert_vt);
BENCHMARK(BM_read_insert_gst);
BENCHMARK(BM_read_time_signal_vt);
BENCHMARK(BM_read_time_signal_gst);
BENCHMARK(BM_write_insert_vt);
BENCHMARK(BM_write_insert_gst);

}  // namespace

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    gst_mpegts_initialize();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& results) {
        for (const char* kind : {"read_insert", "read_time_signal", "write_insert"}) {
            const double ours = results.cpu_ns(std::string("BM_") + kind + "_vt");
            const double peer = results.cpu_ns(std::string("BM_") + kind + "_gst");
            if (ours > 0 && peer > 0)
                std::printf("%-17s %.0f ns/section here (%.0f allocs), %.0f with GStreamer, gst/vt %.2fx\n", kind, ours,
                            results.counter(std::string("BM_") + kind + "_vt", "allocs_per_iter"), peer, peer / ours);
        }
    });
}
