// CPU time per video frame of the capture element's video path on the
// board's single-planar input node (emulated, linked into this program),
// beside GStreamer's own v4l2src on the same node, at 1080i25 and 2160p50,
// with the heap allocations per frame.
//
// Fairness: both sides read the same node in the same mode, in real time,
// whole frames (v4l2src is held to interleaved frames on the interlaced
// node, where it would otherwise take one field a buffer), and end in the
// same fakesink (sync=false, no last sample),
// whose sink pad answers the ALLOCATION query with a pool of six buffers.
// The element copies each picture out of the device buffer into a buffer of
// that pool (so that the device buffer goes back at once); v4l2src hands its
// mapped device buffer on without a copy, so the fair peer is v4l2src with
// the same copy added on its pad (a buffer from a pool of the same size,
// the picture copied in, pushed in place of the device buffer). v4l2src as
// it stands is run too, as the zero-copy floor. The figure is the process's
// CPU time (user and system; every thread, the emulator's work included,
// which is the same for both) per frame, over the frames after a warm-up;
// each frame lasts 40 ms (1080i25) or 20 ms (2160p50) on the wire. The
// allocations are those of the whole process over the same frames, operator
// new and malloc (which GLib uses) alike.
#include <gst/gst.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/alloc_counter.h"
#include "common/bench_main.h"
#include "common/board_heap.h"
#include "common/emulator_board.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu.h"

extern "C" void gst_plugin_vtkrcapture_register(void);

// The board emulator linked in here makes allocations of its own inside
// some of its ioctl answers (a string key per lookup); they are the
// emulator's, not the element's. The element's calls reach the emulator
// through __wrap_ioctl (linked with --wrap=ioctl), which marks them, so that
// its own allocations can be told apart.
extern "C" int __real_ioctl(int fd, unsigned long request, void* arg);
extern "C" int __wrap_ioctl(int fd, unsigned long request, void* arg)
{
    const vtbench::board_scope inside;
    return __real_ioctl(fd, request, arg);
}

namespace {

constexpr const char* kNode = "/dev/vtbench-video200";
// The element maps 31 buffers of the node, v4l2src a few: every page of
// every buffer is touched once before the timing starts.
constexpr guint64 kWarmup = 64;
constexpr guint64 kFrames = 150;  // timed frames of each run
constexpr guint kPoolBuffers = 6;

long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

bool load_board(int mode)
{
    return vtbench::load_board_config("[node " + std::string(kNode) +
                                      "]\nkind = sdi-in\nmode = " + std::to_string(mode) + "\n");
}

size_t picture_bytes(int mode)
{
    const vt_board_format_full& r = vt_board_formats_full[mode];
    return static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 2;
}

// What the sink's pad counts and answers.
struct sink_side {
    std::atomic<guint64> frames{0};
    double cpu_start = 0, cpu_end = 0;
    std::uint64_t news_start = 0, news_end = 0, mallocs_start = 0, mallocs_end = 0, board_start = 0, board_end = 0;
    long faults_start = 0, faults_end = 0;
    GstBufferPool* offer = nullptr;
    size_t size = 0;
};

GstPadProbeReturn on_sink(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* s = static_cast<sink_side*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
        GstQuery* q = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(q) != GST_QUERY_ALLOCATION)
            return GST_PAD_PROBE_OK;
        gst_query_add_allocation_pool(q, s->offer, static_cast<guint>(s->size), kPoolBuffers, kPoolBuffers);
        return GST_PAD_PROBE_HANDLED;
    }
    const guint64 n = ++s->frames;
    if (n == kWarmup) {
        s->cpu_start = vtbench::process_cpu_seconds();
        s->news_start = vtbench::allocations();
        s->mallocs_start = vtbench::g_heap_calls.load();
        s->board_start = vtbench::g_board_heap_calls.load();
        s->faults_start = minor_faults();
    } else if (n == kWarmup + kFrames) {
        s->cpu_end = vtbench::process_cpu_seconds();
        s->news_end = vtbench::allocations();
        s->mallocs_end = vtbench::g_heap_calls.load();
        s->board_end = vtbench::g_board_heap_calls.load();
        s->faults_end = minor_faults();
    }
    return GST_PAD_PROBE_OK;
}

// The copy that makes v4l2src do what the element does: the picture out of
// the device buffer into a pooled buffer that goes on in its place.
struct copy_side {
    GstBufferPool* pool = nullptr;
};

GstPadProbeReturn copy_out(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* c = static_cast<copy_side*>(data);
    GstBuffer* in = GST_PAD_PROBE_INFO_BUFFER(info);
    GstBuffer* out = nullptr;
    if (gst_buffer_pool_acquire_buffer(c->pool, &out, nullptr) != GST_FLOW_OK)
        return GST_PAD_PROBE_OK;
    GstMapInfo src, dst;
    if (gst_buffer_map(in, &src, GST_MAP_READ)) {
        if (gst_buffer_map(out, &dst, GST_MAP_WRITE)) {
            const gsize n = std::min(src.size, dst.size);
            std::memcpy(dst.data, src.data, n);
            gst_buffer_unmap(out, &dst);
            gst_buffer_resize(out, 0, static_cast<gssize>(n));
        }
        gst_buffer_unmap(in, &src);
    }
    gst_buffer_copy_into(out, in, GST_BUFFER_COPY_METADATA, 0, static_cast<gsize>(-1));
    gst_buffer_unref(in);
    GST_PAD_PROBE_INFO_DATA(info) = out;
    return GST_PAD_PROBE_OK;
}

GstBufferPool* make_pool(size_t size)
{
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(size), kPoolBuffers, kPoolBuffers);
    gst_buffer_pool_set_config(pool, config);
    return pool;
}

enum class side { element, v4l2src_copy, v4l2src };

void run(benchmark::State& state, side who, int mode)
{
    if (!load_board(mode)) {
        state.SkipWithError("the emulator did not load its configuration");
        return;
    }
    // v4l2src would take an interlaced node one field a buffer: it is held
    // to whole frames, as the element delivers them.
    const bool interlaced = vt_board_formats_full[mode].bInterlace;
    const std::string source =
        who == side::element
            ? std::string("vtkrcapture name=src v4l2=") + kNode + " mode=" + std::to_string(mode)
            : std::string("v4l2src name=src device=") + kNode +
                  " ! video/x-raw,format=UYVY,interlace-mode=" + (interlaced ? "interleaved" : "progressive");
    const std::string desc = source + " ! fakesink name=sink sync=false async=false enable-last-sample=false";
    for (auto _ : state) {
        sink_side s;
        // The element's pool holds width × height × 4 bytes a buffer.
        s.size = who == side::element ? 2 * picture_bytes(mode) : picture_bytes(mode);
        s.offer = make_pool(s.size);
        copy_side c;
        c.pool = make_pool(picture_bytes(mode));
        gst_buffer_pool_set_active(c.pool, TRUE);
        GError* err = nullptr;
        GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
        if (!pipe) {
            state.SkipWithError(err ? err->message : "no pipeline");
            if (err)
                g_error_free(err);
            return;
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
        GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(sink_pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                          on_sink, &s, nullptr);
        GstPad* src_pad = gst_element_get_static_pad(src, who == side::element ? "src_video" : "src");
        if (who == side::v4l2src_copy)
            gst_pad_add_probe(src_pad, GST_PAD_PROBE_TYPE_BUFFER, copy_out, &c, nullptr);
        gst_element_set_state(pipe, GST_STATE_PLAYING);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s.frames < kWarmup + kFrames && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(src_pad);
        gst_object_unref(sink_pad);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipe);
        gst_buffer_pool_set_active(c.pool, FALSE);
        gst_object_unref(c.pool);
        gst_object_unref(s.offer);
        if (s.frames < kWarmup + kFrames) {
            state.SkipWithError("the frames did not come");
            return;
        }
        state.SetIterationTime((s.cpu_end - s.cpu_start) / static_cast<double>(kFrames));
        state.counters["cpu_ms_per_frame"] = (s.cpu_end - s.cpu_start) * 1000.0 / static_cast<double>(kFrames);
        state.counters["allocs_per_frame"] =
            static_cast<double>(s.news_end - s.news_start) / static_cast<double>(kFrames);
        state.counters["mallocs_per_frame"] =
            static_cast<double>(s.mallocs_end - s.mallocs_start) / static_cast<double>(kFrames);
        state.counters["page_faults_per_frame"] =
            static_cast<double>(s.faults_end - s.faults_start) / static_cast<double>(kFrames);
        state.counters["board_mallocs_per_frame"] =
            static_cast<double>(s.board_end - s.board_start) / static_cast<double>(kFrames);
        state.counters["frame_budget_ms"] =
            1000.0 * vt_board_formats_full[mode].fps_r.den / static_cast<double>(vt_board_formats_full[mode].fps_r.num);
    }
}

void BM_Capture1080i25(benchmark::State& state)
{
    run(state, side::element, 2);
}
void BM_V4l2srcCopy1080i25(benchmark::State& state)
{
    run(state, side::v4l2src_copy, 2);
}
void BM_V4l2src1080i25(benchmark::State& state)
{
    run(state, side::v4l2src, 2);
}
void BM_Capture2160p50(benchmark::State& state)
{
    run(state, side::element, 17);
}
void BM_V4l2srcCopy2160p50(benchmark::State& state)
{
    run(state, side::v4l2src_copy, 17);
}
void BM_V4l2src2160p50(benchmark::State& state)
{
    run(state, side::v4l2src, 17);
}

}  // namespace

BENCHMARK(BM_Capture1080i25)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4l2srcCopy1080i25)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4l2src1080i25)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture2160p50)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4l2srcCopy2160p50)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4l2src2160p50)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    gst_plugin_vtkrcapture_register();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        auto name = [](const char* bm) { return std::string(bm) + "/iterations:3/manual_time"; };
        std::printf("\nCPU time per frame (whole process, emulated single-planar node):\n");
        for (const char* format : {"1080i25", "2160p50"}) {
            const std::string ours = name(("BM_Capture" + std::string(format)).c_str());
            const std::string copy = name(("BM_V4l2srcCopy" + std::string(format)).c_str());
            const std::string plain = name(("BM_V4l2src" + std::string(format)).c_str());
            const double o = r.counter(ours, "cpu_ms_per_frame"), c = r.counter(copy, "cpu_ms_per_frame"),
                         p = r.counter(plain, "cpu_ms_per_frame"), budget = r.counter(ours, "frame_budget_ms");
            if (o <= 0)
                continue;
            std::printf("  %s: vtkrcapture %.3f ms (%.1f%% of the %.0f ms frame); allocations a frame: %.2f of the "
                        "element (%.2f in the process, %.2f of them the emulator's)\n",
                        format, o, 100.0 * o / budget, budget,
                        r.counter(ours, "mallocs_per_frame") - r.counter(ours, "board_mallocs_per_frame"),
                        r.counter(ours, "mallocs_per_frame"), r.counter(ours, "board_mallocs_per_frame"));
            if (c > 0)
                std::printf("    v4l2src with the same copy (peer) %.3f ms, ratio peer/ours %.2fx\n", c, c / o);
            if (p > 0)
                std::printf("    v4l2src without a copy %.3f ms, ratio %.2fx\n", p, p / o);
        }
    });
}
