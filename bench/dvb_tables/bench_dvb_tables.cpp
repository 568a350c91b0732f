// Reading an EIT section (8 events with short and extended event and
// parental rating descriptors) and an SDT section (12 services with service
// descriptors), here and with GStreamer's MPEG-TS library, on the same
// bytes. Prints CPU ns per section of each, their ratio, and the allocations
// per section (the tables hold their events and descriptors in shared
// pointers, so reading allocates; GStreamer's g_malloc calls count when the
// shared counter sees the C heap), and the steady state in which the same
// section comes round again and the packet wrapper skips it, beside the skip
// GStreamer's and ffmpeg's demuxers make (common/demux_skip.h).
//
// How it is fair: the same section bytes on both sides, in memory that stays
// in the caches as a repeating table's would; GStreamer's copy of the bytes
// (the section takes ownership) is part of its API; CPU time.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "common/demux_skip.h"

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <string>
#include <vector>

#include "mpegcore/EIT.h"
#include "mpegcore/SDT.h"
#include "mpegcore/vtdescriptors.h"

using namespace mpegcore;

namespace {

void load(VTDescriptorList& list, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> copy = bytes;
    ts_reader r(copy.data(), copy.size());
    list.read(r);
    // The figures mean something only when every descriptor is decoded.
    for (const auto& d : list.descriptor)
        if (typeid(*d) == typeid(base_descriptor)) {
            std::fprintf(stderr, "descriptor 0x%02x of the fixture did not decode\n", d->descriptor_tag);
            std::abort();
        }
}

std::vector<std::uint8_t> hexBytes(const char* text)
{
    std::vector<std::uint8_t> out;
    unsigned v;
    for (const char* p = text; std::sscanf(p, "%2x", &v) == 1; p += 2) {
        out.push_back(static_cast<std::uint8_t>(v));
        while (p[2] == ' ')
            ++p;
    }
    return out;
}

const std::vector<std::uint8_t>& eitSection()
{
    static const std::vector<std::uint8_t> bytes = [] {
        CEIT eit(nullptr, 4096);
        eit.table_id = 0x50;
        eit.section_syntax_indicator = 1;
        eit.reserved = 3;
        eit.service_id = 0x0101;
        eit.reserved1 = 3;
        eit.current_next_indicator = 1;
        eit.transport_stream_id = 0x1234;
        eit.original_network_id = 0x2345;
        eit.last_table_id = 0x50;
        const auto desc =
            hexBytes("4d21656e670c4576656e74207469746c652e1053686f7274207465787420686572652e"
                     "4e2c01656e670e0344697205536d69746800025859184c6f6e67657220646573637269707469766520746578742e"
                     "550447425208");
        for (int i = 0; i < 8; ++i) {
            auto e = std::make_shared<CEventInfo>();
            e->event_id = static_cast<std::uint16_t>(i + 1);
            e->start_time = 0xC079124500ull + (std::uint64_t(i) << 16);
            e->duration = 0x003000;
            e->running_status = 1;
            load(e->descriptors, desc);
            eit.eventInfo.push_back(e);
        }
        eit.RenderTable();
        return std::vector<std::uint8_t>(eit.GetBuffer(), eit.GetBuffer() + eit.GetSizeBuffer());
    }();
    return bytes;
}

const std::vector<std::uint8_t>& sdtSection()
{
    static const std::vector<std::uint8_t> bytes = [] {
        CSDT sdt(nullptr, 1024);
        sdt.table_id = 0x42;
        sdt.section_syntax_indicator = 1;
        sdt.reserved = 3;
        sdt.transport_stream_id = 0x1234;
        sdt.current_next_indicator = 1;
        sdt.original_network_id = 0x2345;
        const auto desc = hexBytes("4818010b56542050726f76696465720a53657276696365204e6f");
        for (std::uint16_t id = 1; id <= 12; ++id) {
            auto s = std::make_shared<CServiceDescriptionSection>();
            s->service_id = id;
            s->running_status = 4;
            load(s->descriptors, desc);
            sdt.sds[id] = s;
        }
        sdt.RenderTable();
        return std::vector<std::uint8_t>(sdt.GetBuffer(), sdt.GetBuffer() + sdt.GetSizeBuffer());
    }();
    return bytes;
}

void setCounters(benchmark::State& state, const vtbench::AllocationScope& a)
{
    state.counters["ns_per_section"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(a.count()), benchmark::Counter::kAvgIterations);
}

template <class T>
void readOurs(benchmark::State& state, const std::vector<std::uint8_t>& section, std::size_t capacity)
{
    std::vector<std::uint8_t> bytes = section;
    T table(nullptr, capacity);
    std::size_t items = 0;
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        table.Clear();
        ts_reader r(bytes.data(), bytes.size());
        if (!table.read(r))
            state.SkipWithError("section did not read");
        items += table.section_length;
    }
    benchmark::DoNotOptimize(items);
    setCounters(state, allocs);
}

void BM_ReadEit_vt(benchmark::State& state)
{
    readOurs<CEIT>(state, eitSection(), 4096);
}
void BM_ReadSdt_vt(benchmark::State& state)
{
    readOurs<CSDT>(state, sdtSection(), 1024);
}

// The steady state of a stream: the same section comes round again and the
// wrapper recognises it without parsing or allocating.
template <class T>
void repeatOurs(benchmark::State& state, const std::vector<std::uint8_t>& section)
{
    std::vector<std::uint8_t> bytes = section;
    CPacketWrapper<T> wrapper;
    bool changed = false;
    ts_reader first(bytes.data(), bytes.size());
    if (!wrapper.ParseChanged(first, changed))
        state.SkipWithError("section did not read");
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        ts_reader r(bytes.data(), bytes.size());
        wrapper.ParseChanged(r, changed);
        benchmark::DoNotOptimize(changed);
    }
    setCounters(state, allocs);
}

void BM_RepeatEit_vt(benchmark::State& state)
{
    repeatOurs<CEIT>(state, eitSection());
}
void BM_RepeatSdt_vt(benchmark::State& state)
{
    repeatOurs<CSDT>(state, sdtSection());
}

void repeatPeer(benchmark::State& state, const std::vector<std::uint8_t>& bytes)
{
    vtbench::demux_skip skip;
    skip.repeated(bytes.data(), bytes.size());
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        const bool r = skip.repeated(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(r);
    }
    setCounters(state, allocs);
}

void BM_RepeatEit_peer(benchmark::State& state)
{
    repeatPeer(state, eitSection());
}
void BM_RepeatSdt_peer(benchmark::State& state)
{
    repeatPeer(state, sdtSection());
}

void BM_ReadEit_gst(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = eitSection();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        auto* data = static_cast<guint8*>(g_memdup2(bytes.data(), bytes.size()));
        GstMpegtsSection* s = gst_mpegts_section_new(0x12, data, bytes.size());
        const GstMpegtsEIT* eit = gst_mpegts_section_get_eit(s);
        if (!eit)
            state.SkipWithError("section did not read");
        benchmark::DoNotOptimize(eit);
        gst_mpegts_section_unref(s);
    }
    setCounters(state, allocs);
}

void BM_ReadSdt_gst(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = sdtSection();
    vtbench::AllocationScope allocs;
    for (auto _ : state) {
        auto* data = static_cast<guint8*>(g_memdup2(bytes.data(), bytes.size()));
        GstMpegtsSection* s = gst_mpegts_section_new(0x11, data, bytes.size());
        const GstMpegtsSDT* sdt = gst_mpegts_section_get_sdt(s);
        if (!sdt)
            state.SkipWithError("section did not read");
        benchmark::DoNotOptimize(sdt);
        gst_mpegts_section_unref(s);
    }
    setCounters(state, allocs);
}

BENCHMARK(BM_ReadEit_vt)->Name("ours/EIT");
BENCHMARK(BM_ReadEit_gst)->Name("gstreamer/EIT");
BENCHMARK(BM_ReadSdt_vt)->Name("ours/SDT");
BENCHMARK(BM_ReadSdt_gst)->Name("gstreamer/SDT");
BENCHMARK(BM_RepeatEit_vt)->Name("ours/EIT repeated");
BENCHMARK(BM_RepeatSdt_vt)->Name("ours/SDT repeated");
BENCHMARK(BM_RepeatEit_peer)->Name("demuxer/EIT repeated");
BENCHMARK(BM_RepeatSdt_peer)->Name("demuxer/SDT repeated");

}  // namespace

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    gst_mpegts_initialize();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& results) {
        for (const char* kind : {"EIT", "SDT"}) {
            const double ours = results.cpu_ns(std::string("ours/") + kind);
            const double peer = results.cpu_ns(std::string("gstreamer/") + kind);
            if (ours > 0 && peer > 0)
                std::printf("%s: %.0f ns/section here, %.0f with GStreamer, GStreamer/here %.2fx\n", kind, ours, peer,
                            peer / ours);
            const double repeated = results.cpu_ns(std::string("ours/") + kind + " repeated");
            const double skip = results.cpu_ns(std::string("demuxer/") + kind + " repeated");
            if (repeated > 0 && skip > 0)
                std::printf("%s repeated: %.0f ns/section here (%.0f allocations), %.0f with the demuxers' skip, "
                            "skip/here %.2fx\n",
                            kind, repeated,
                            results.counter(std::string("ours/") + kind + " repeated", "allocs_per_iter"), skip,
                            skip / repeated);
        }
    });
}
