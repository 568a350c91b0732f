// The capture element's audio hot paths, each beside a peer doing the same
// bytes in the same conditions.
//
// Burst search: one second of one stereo pair, 16-bit, in the 10 ms blocks
// the capture threads hand over (1920 bytes). Each block is first copied
// into a work buffer (the reader rewrites its input in place), on both
// sides. Ours swaps the samples to burst-stream order, looks for ST 337
// preambles with an AC-3 frame behind them, keeps cut bursts and hands each
// payload to a callback; the peer only looks for the preamble's two words
// in the samples as they are, with memchr: the floor of any search. Two
// inputs: a PCM tone and ffmpeg's AC-3 in IEC 61937 bursts (made at start;
// skipped when ffmpeg is missing).
//
// PCM sender round trip: 10 ms of 32-bit stereo copied into a GStreamer
// buffer and pushed into a fakesink (sync off). Ours: a buffer from the pad's
// negotiated pool, filled, stamped and queued to the sender thread, which
// pushes it; the buffer comes back to the pool when the sink drops it. Peer:
// gst_buffer_new_allocate, fill, push on the calling thread. Both measured in
// process CPU time, so the sender thread's work counts.
#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "vt_kr_capture/gstvtkrcapture.h"
#include "vt_kr_capture/vt_capture.h"
#include "vt_kr_capture/vt_sdi_burst.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern "C" void gst_plugin_vtkrcapture_register(void);

namespace {

constexpr std::size_t kBlock = 1920;  // 10 ms of 16-bit stereo
constexpr std::size_t kSecond = 48000 * 4;

std::vector<uint8_t> pcm_second()
{
    std::vector<uint8_t> out(kSecond);
    for (std::size_t f = 0; f < 48000; ++f) {
        const int16_t v = static_cast<int16_t>(20000 * std::sin(f * 2 * M_PI * 997 / 48000.0));
        for (int ch = 0; ch < 2; ++ch) {
            out[4 * f + 2 * ch] = static_cast<uint8_t>(v);
            out[4 * f + 2 * ch + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    return out;
}

std::vector<uint8_t> ac3_second()
{
    char dir[] = "/tmp/vt_bench_ac3_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string d(dir);
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000"
        " -af aformat=channel_layouts=5.1 -c:a ac3 -b:a 384k -t 1.1 -f spdif -y " +
        d + "/a.spdif";
    std::vector<uint8_t> out;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(d + "/a.spdif", std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::remove((d + "/a.spdif").c_str());
    rmdir(dir);
    if (out.size() < kSecond)
        return {};
    out.resize(kSecond);
    return out;
}

const std::vector<uint8_t>& input(int which)
{
    static const std::vector<uint8_t> pcm = pcm_second();
    static const std::vector<uint8_t> ac3 = ac3_second();
    return which == 0 ? pcm : ac3;
}

void BM_BurstSearch(benchmark::State& state)
{
    const auto& in = input(static_cast<int>(state.range(0)));
    if (in.empty()) {
        state.SkipWithError("ffmpeg could not make the AC-3 input");
        return;
    }
    vt_sdi_burst burst;
    std::size_t payloads = 0;
    burst.set_callback([&](unsigned long, unsigned char* p, unsigned long) { payloads += p[2]; });
    std::vector<uint8_t> work(kBlock);
    uint64_t pos = 0;
    // One pass to reach the steady state (the tail buffer made once).
    for (std::size_t off = 0; off < in.size(); off += kBlock) {
        std::memcpy(work.data(), in.data() + off, kBlock);
        burst.push_data(pos, work.data(), kBlock, false);
        pos += kBlock;
    }
    vtbench::AllocationScope scope;
    std::size_t blocks = 0;
    for (auto _ : state) {
        for (std::size_t off = 0; off < in.size(); off += kBlock) {
            std::memcpy(work.data(), in.data() + off, kBlock);
            burst.push_data(pos, work.data(), kBlock, false);
            pos += kBlock;
            ++blocks;
        }
    }
    benchmark::DoNotOptimize(payloads);
    state.counters["allocs_per_block"] = benchmark::Counter(static_cast<double>(scope.count()) / blocks);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_PreambleMemchr(benchmark::State& state)
{
    const auto& in = input(static_cast<int>(state.range(0)));
    if (in.empty()) {
        state.SkipWithError("ffmpeg could not make the AC-3 input");
        return;
    }
    std::vector<uint8_t> work(kBlock);
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::size_t off = 0; off < in.size(); off += kBlock) {
            std::memcpy(work.data(), in.data() + off, kBlock);
            // Pa (0xF872) and Pb (0x4E1F) as little-endian words.
            const uint8_t* p = work.data();
            const uint8_t* end = p + kBlock - 3;
            while (p < end) {
                const void* hit = std::memchr(p, 0x72, static_cast<std::size_t>(end - p));
                if (!hit)
                    break;
                p = static_cast<const uint8_t*>(hit);
                found += p[1] == 0xF8 && p[2] == 0x1F && p[3] == 0x4E;
                ++p;
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_BurstSearch)->Arg(0)->Arg(1)->ArgName("ac3");
BENCHMARK(BM_PreambleMemchr)->Arg(0)->Arg(1)->ArgName("ac3");

// ---- PCM sender round trip ----------------------------------------------------

constexpr std::size_t kPcmFrames = 480;  // 10 ms

struct sender_rig {
    GstElement* pipe = nullptr;
    GstElement* cap = nullptr;
    vt_capture* engine = nullptr;
    std::shared_ptr<_vt_audio_pad> pad;
    sender_rig()
    {
        gst_init(nullptr, nullptr);
        gst_plugin_vtkrcapture_register();
        pipe = gst_pipeline_new(nullptr);
        cap = gst_element_factory_make("vtkrcapture", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        // No ALSA device behind the detection: the pair is PCM.
        g_object_set(cap, "alsa", "vt_bench_none", "number_of_audio_lines", 1u, nullptr);
        gst_bin_add_many(GST_BIN(pipe), cap, sink, nullptr);
        gst_element_link_pads(cap, "src_audio0", sink, "sink");
        gst_element_set_state(sink, GST_STATE_PLAYING);
        engine = static_cast<vt_capture*>(reinterpret_cast<Gstvtkrcapture*>(cap)->pCapture);
        pad = engine->audio_pads().front();
        // The capture element's pads as its READY to PAUSED would make them,
        // then a capture run: negotiation (the pad's own pool) and the sender.
        gst_pad_set_active(pad->pad, TRUE);
        engine->start();
    }
    ~sender_rig()
    {
        engine->stop();
        gst_pad_set_active(pad->pad, FALSE);
        pad.reset();
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
    }
};

void BM_PcmSenderRoundTrip(benchmark::State& state)
{
    sender_rig rig;
    VTSDK::VTSound sound(kPcmFrames * 8, 0, 48000, 32, 2);
    sound.markFilled(kPcmFrames);
    std::memset(sound.data(), 0x5A, kPcmFrames * 8);
    uint64_t pos = 0;
    auto push_one = [&] {
        // A pool whose buffers are all downstream gives none: wait for one
        // to come back, as the sender drains.
        while (!rig.engine->push_pcm_audio_frame(*rig.pad, pos * 20833, (pos + 1) * 20833, pos * 3840, (pos + 1) * 3840,
                                                 sound))
            std::this_thread::yield();
        ++pos;
    };
    for (int i = 0; i < 1000; ++i)
        push_one();
    vtbench::AllocationScope scope;
    for (auto _ : state)
        push_one();
    state.counters["allocs_per_buffer"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
}

void BM_PlainAllocAndPush(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_object_ref_sink(sink);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstPad* src = gst_pad_new("src", GST_PAD_SRC);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(src, sinkpad);
    gst_element_set_state(sink, GST_STATE_PLAYING);
    gst_pad_set_active(src, TRUE);
    gst_pad_push_event(src, gst_event_new_stream_start("bench"));
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S32LE,rate=48000,channels=2,layout=interleaved");
    gst_pad_push_event(src, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment seg;
    gst_segment_init(&seg, GST_FORMAT_TIME);
    gst_pad_push_event(src, gst_event_new_segment(&seg));
    std::vector<uint8_t> samples(kPcmFrames * 8, 0x5A);
    uint64_t pos = 0;
    auto push_one = [&] {
        GstBuffer* b = gst_buffer_new_allocate(nullptr, samples.size(), nullptr);
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_WRITE);
        std::memcpy(map.data, samples.data(), samples.size());
        gst_buffer_unmap(b, &map);
        GST_BUFFER_PTS(b) = pos * 10 * GST_MSECOND;
        GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_LIVE);
        gst_pad_push(src, b);
        ++pos;
    };
    for (int i = 0; i < 1000; ++i)
        push_one();
    vtbench::AllocationScope scope;
    for (auto _ : state)
        push_one();
    state.counters["allocs_per_buffer"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
    gst_pad_set_active(src, FALSE);
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sinkpad);
    gst_object_unref(src);
    gst_object_unref(sink);
}

BENCHMARK(BM_PcmSenderRoundTrip)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainAllocAndPush)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        for (const char* arg : {"ac3:0", "ac3:1"}) {
            const std::string ours = std::string("BM_BurstSearch/") + arg;
            const std::string peer = std::string("BM_PreambleMemchr/") + arg;
            const double a = r.cpu_ns(ours), b = r.cpu_ns(peer);
            if (a > 0 && b > 0)
                std::printf("burst search, 1 s of %s: %.0f ns, memchr scan %.0f ns (ratio %.2f), %.1f allocations "
                            "per block\n",
                            arg[4] == '0' ? "PCM" : "AC-3", a, b, a / b, r.counter(ours, "allocs_per_block"));
        }
        const double a = r.cpu_ns("BM_PcmSenderRoundTrip/process_time"),
                     b = r.cpu_ns("BM_PlainAllocAndPush/process_time");
        if (a > 0 && b > 0)
            std::printf("PCM buffer through pool and sender: %.0f ns, plain allocate and push %.0f ns (ratio %.2f), "
                        "%.2f allocations per buffer (peer %.2f)\n",
                        a, b, a / b, r.counter("BM_PcmSenderRoundTrip/process_time", "allocs_per_buffer"),
                        r.counter("BM_PlainAllocAndPush/process_time", "allocs_per_buffer"));
    });
}
