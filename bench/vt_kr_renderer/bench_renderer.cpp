// The playout element's per-frame input work.
//
// Ingest: one video frame of UYVY or NV12 at 1080 and 2160 lines through the
// engine's add operation into a video fifo of the board's size and format
// (UYVY), with the slot handed out again so the fifo keeps cycling, beside
// two peers on the same input bytes and the same output size: memcpy of the
// input frame into a UYVY frame buffer (the floor: the same bytes moved, no
// conversion), and GstVideoConverter, the engine of GStreamer's videoconvert
// (single-threaded, as videoconvert is by default), doing the same format
// conversion into a frame of its own. Both sides read a source that stays in
// memory and write a destination of the same size: at these sizes neither
// fits the caches, as in a real stream.
//
// Fifos: one frame put and taken per iteration (video at 1080 lines; one
// 40 ms block of 48 kHz stereo on an audio line; one 46-byte teletext packet)
// with the heap allocations per iteration counted: 0 in steady state.
//
// Lock: the time the engine's mutex is held per frame is the run time of its
// add operation (the mutex is taken for the whole of it); it is reported for
// video, audio and teletext.
#include "common/alloc_counter.h"
#include "common/bench_main.h"

#include <benchmark/benchmark.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <vector>

#include "vt_kr_renderer/vt_alarms_dispatcher.h"
#include "vt_kr_renderer/vt_fifo_engine.h"
#include "vt_kr_renderer/vt_renderer.h"
#include "vt_kr_renderer/vt_video_input_converter.h"

namespace {

constexpr std::uint64_t kFrameNs = 40000000;

struct Geometry {
    int width, height;
};
const Geometry kSizes[] = {{1920, 1080}, {3840, 2160}};

void report(benchmark::State& state, const vtbench::AllocationScope& scope)
{
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(scope.count()) / static_cast<double>(state.iterations()));
}

// An input frame in the GStreamer layout of its format, filled with a ramp.
struct InputFrame {
    GstVideoInfo info;
    std::vector<std::uint8_t> bytes;
    InputFrame(GstVideoFormat f, int w, int h)
    {
        gst_video_info_set_format(&info, f, static_cast<guint>(w), static_cast<guint>(h));
        bytes.resize(GST_VIDEO_INFO_SIZE(&info));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(16 + i % 200);
    }
};

GstVideoFormat format_of(int64_t f)
{
    return f == 0 ? GST_VIDEO_FORMAT_UYVY : GST_VIDEO_FORMAT_NV12;
}

// The element's path: caps layout described as an image, converted into a
// fifo slot under the engine's and the fifo engine's mutexes, slot taken.
void BM_Ingest(benchmark::State& state)
{
    const Geometry g = kSizes[state.range(1)];
    InputFrame in(format_of(state.range(0)), g.width, g.height);
    vt_renderer_statistics stats;
    vt_alarms_dispatcher alarms;
    vt_fifo_engine fifo(stats, alarms);
    fifo.create_video_stream(25.0f, VTSDK::FORMAT_UYVY, VTSDK::VTSize(g.width, g.height),
                             VTSDK::FieldOrder_Upper_First);
    fifo.create_sound_stream(0, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    fifo.alloc_fifo(4);
    vt_video_input_converter converter;
    VTSDK::VTImage image, out;
    VTSDK::VTSound sound;
    std::vector<std::uint8_t> t, s;
    std::uint64_t n = 0;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        converter.to_image(in.info, in.bytes.data(), VTSDK::VTSize(g.width, g.height), image);
        fifo.add_video_frame(n * kFrameNs, (n + 1) * kFrameNs, n * kFrameNs, 0, image, 0);
        fifo.map_next_data(static_cast<std::uint32_t>(n), out, sound, t, s);
        ++n;
    }
    report(state, scope);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

void BM_IngestMemcpy(benchmark::State& state)
{
    const Geometry g = kSizes[state.range(1)];
    InputFrame in(format_of(state.range(0)), g.width, g.height);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(g.width) * g.height * 2);
    for (auto _ : state) {
        std::memcpy(out.data(), in.bytes.data(), std::min(out.size(), in.bytes.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

void BM_IngestVideoconvert(benchmark::State& state)
{
    const Geometry g = kSizes[state.range(1)];
    InputFrame in(format_of(state.range(0)), g.width, g.height);
    GstVideoInfo out_info;
    gst_video_info_set_format(&out_info, GST_VIDEO_FORMAT_UYVY, static_cast<guint>(g.width),
                              static_cast<guint>(g.height));
    std::vector<std::uint8_t> out(GST_VIDEO_INFO_SIZE(&out_info));
    GstStructure* options = gst_structure_new("options", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, nullptr);
    GstVideoConverter* conv = gst_video_converter_new(&in.info, &out_info, options);
    GstVideoFrame src{}, dst{};
    GstBuffer* sb = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, in.bytes.data(), in.bytes.size(), 0,
                                                in.bytes.size(), nullptr, nullptr);
    GstBuffer* db = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), out.data(), out.size(), 0, out.size(),
                                                nullptr, nullptr);
    gst_video_frame_map(&src, &in.info, sb, GST_MAP_READ);
    gst_video_frame_map(&dst, &out_info, db, GST_MAP_WRITE);
    for (auto _ : state) {
        gst_video_converter_frame(conv, &src, &dst);
        benchmark::ClobberMemory();
    }
    gst_video_frame_unmap(&dst);
    gst_video_frame_unmap(&src);
    gst_buffer_unref(db);
    gst_buffer_unref(sb);
    gst_video_converter_free(conv);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

// One picture in and out of the video fifo at 1080 lines, already in the
// board format (the conversion is a copy).
void BM_FifoVideoFrame(benchmark::State& state)
{
    vt_renderer_statistics stats;
    vt_alarms_dispatcher alarms;
    vt_fifo_engine fifo(stats, alarms);
    fifo.create_video_stream(25.0f, VTSDK::FORMAT_UYVY, VTSDK::VTSize(1920, 1080), VTSDK::FieldOrder_Upper_First);
    fifo.create_sound_stream(0, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    fifo.alloc_fifo(4);
    VTSDK::VTImage in(VTSDK::VTSize(1920, 1080), VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY), out;
    std::memset(in.data(), 0x80, static_cast<std::size_t>(in.size()));
    VTSDK::VTSound sound;
    std::vector<std::uint8_t> t, s;
    std::uint64_t n = 0;
    // Warm up: the first pass sizes the scratch and the swscale context.
    fifo.add_video_frame(0, kFrameNs, 0, 0, in, 0);
    fifo.map_next_data(0, out, sound, t, s);
    n = 1;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        fifo.add_video_frame(n * kFrameNs, (n + 1) * kFrameNs, n * kFrameNs, 0, in, 0);
        fifo.map_next_data(static_cast<std::uint32_t>(n), out, sound, t, s);
        ++n;
    }
    report(state, scope);
}

// One 40 ms block of 48 kHz 16-bit stereo in and one frame of it out, with
// a small video frame mapped beside it (the mapping needs a picture).
void BM_FifoAudioBlock(benchmark::State& state)
{
    vt_renderer_statistics stats;
    vt_alarms_dispatcher alarms;
    vt_fifo_engine fifo(stats, alarms);
    fifo.create_video_stream(25.0f, VTSDK::FORMAT_UYVY, VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First);
    fifo.create_sound_stream(1, VTSDK::VTSoundFormat(0, 48000, 16, 2));
    fifo.create_teletext_stream(25.0f);
    fifo.alloc_fifo(8);
    VTSDK::VTImage pic(VTSDK::VTSize(16, 8), VTSDK::FieldOrder_Upper_First, VTSDK::FORMAT_UYVY), out;
    VTSDK::VTSound block(7680, VTSDK::VTSoundFormat(0, 48000, 16, 2)), sound;
    std::memset(block.data(), 1, block.size());
    block.markFilled(1920);
    std::vector<std::uint8_t> t, s;
    std::uint8_t packet[46] = {};
    for (std::uint64_t w = 0; w < 2; ++w) {
        fifo.add_video_frame(w * kFrameNs, (w + 1) * kFrameNs, 0, 0, pic, 0);
        fifo.add_audio_frame(0, w * kFrameNs, (w + 1) * kFrameNs, 0, block);
        fifo.add_teletext_frame(w * kFrameNs, (w + 1) * kFrameNs, packet, sizeof packet);
        fifo.map_next_data(static_cast<std::uint32_t>(w), out, sound, t, s);
    }
    std::uint64_t n = 2;
    vtbench::AllocationScope scope;
    for (auto _ : state) {
        fifo.add_video_frame(n * kFrameNs, (n + 1) * kFrameNs, 0, 0, pic, 0);
        fifo.add_audio_frame(0, n * kFrameNs, (n + 1) * kFrameNs, 0, block);
        fifo.add_teletext_frame(n * kFrameNs, (n + 1) * kFrameNs, packet, sizeof packet);
        fifo.map_next_data(static_cast<std::uint32_t>(n), out, sound, t, s);
        ++n;
    }
    if (fifo.get_state() != fifo_ok)
        state.SkipWithError("fifo left its ok state");
    report(state, scope);
}

// The engine itself (no element, no device: input taken for mode 11,
// 1080p25): each add operation holds the engine mutex for its whole run, so
// its run time is the hold time. The fifo is emptied outside the timing.
void set_ulong(vt_renderer& engine, guint id, gulong v)
{
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_ULONG);
    g_value_set_ulong(&value, v);
    engine.set_property(id, &value, nullptr);
    g_value_unset(&value);
}

void BM_EngineLock(benchmark::State& state)
{
    vt_renderer engine(nullptr, nullptr);
    set_ulong(engine, PROP_SDI_OUTPUT_MODE, 11);
    set_ulong(engine, PROP_BUFFER_CAPACITY, 200);
    engine.set_input_without_device(true);
    engine.open();
    InputFrame in(GST_VIDEO_FORMAT_UYVY, 1920, 1080);
    vt_video_input_converter converter;
    VTSDK::VTImage image, out;
    converter.to_image(in.info, in.bytes.data(), VTSDK::VTSize(1920, 1080), image);
    VTSDK::VTSound block(7680, VTSDK::VTSoundFormat(0, 48000, 16, 2)), sound;
    std::memset(block.data(), 1, block.size());
    block.markFilled(1920);
    std::uint8_t packet[46] = {};
    _vt_audio_pad line;
    std::vector<std::uint8_t> t, s;
    std::uint64_t n = 0;
    double video_ns = 0, audio_ns = 0, text_ns = 0;
    auto timed = [](double& sum, auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        sum += static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    };
    engine.fifo().start();
    for (auto _ : state) {
        const GstClockTime pts = n * kFrameNs;
        timed(video_ns, [&] { engine.add_video_frame(pts, pts + kFrameNs, pts, image, 0); });
        timed(audio_ns, [&] { engine.add_audio_frame(line, pts, pts + kFrameNs, pts, block); });
        timed(text_ns, [&] { engine.add_teletext_frame(pts, pts + kFrameNs, packet, sizeof packet); });
        state.PauseTiming();
        engine.fifo().map_next_data(static_cast<std::uint32_t>(n), out, sound, t, s);
        state.ResumeTiming();
        ++n;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["video_held_ns"] = video_ns / iterations;
    state.counters["audio_held_ns"] = audio_ns / iterations;
    state.counters["teletext_held_ns"] = text_ns / iterations;
    engine.close();
}

}  // namespace

BENCHMARK(BM_Ingest)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"nv12", "uhd"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_IngestMemcpy)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"nv12", "uhd"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_IngestVideoconvert)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"nv12", "uhd"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_FifoVideoFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FifoAudioBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineLock)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    gst_init(nullptr, nullptr);
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        const char* names[] = {"nv12:0/uhd:0", "nv12:0/uhd:1", "nv12:1/uhd:0", "nv12:1/uhd:1"};
        const char* labels[] = {"UYVY 1080", "UYVY 2160", "NV12 1080", "NV12 2160"};
        for (int i = 0; i < 4; ++i) {
            const std::string suffix = std::string("/") + names[i] + "/real_time";
            const double ours = r.cpu_ns("BM_Ingest" + suffix);
            const double copy = r.cpu_ns("BM_IngestMemcpy" + suffix);
            const double peer = r.cpu_ns("BM_IngestVideoconvert" + suffix);
            if (ours > 0 && copy > 0 && peer > 0)
                std::printf("ingest %-10s %9.0f us  memcpy %9.0f us (ratio %.2f)  videoconvert %9.0f us (ratio %.2f)\n",
                            labels[i], ours / 1e3, copy / 1e3, ours / copy, peer / 1e3, ours / peer);
        }
        std::printf("fifo video frame 1080: %.1f us, %.2f allocations per frame\n", r.cpu_ns("BM_FifoVideoFrame") / 1e3,
                    r.counter("BM_FifoVideoFrame", "allocs_per_op"));
        std::printf("fifo audio block + teletext packet: %.2f us, %.2f allocations per block\n",
                    r.cpu_ns("BM_FifoAudioBlock") / 1e3, r.counter("BM_FifoAudioBlock", "allocs_per_op"));
        std::printf("engine mutex held per frame: video 1080 UYVY %.0f us, audio block %.1f us, teletext %.1f us\n",
                    r.counter("BM_EngineLock", "video_held_ns") / 1e3,
                    r.counter("BM_EngineLock", "audio_held_ns") / 1e3,
                    r.counter("BM_EngineLock", "teletext_held_ns") / 1e3);
    });
}
