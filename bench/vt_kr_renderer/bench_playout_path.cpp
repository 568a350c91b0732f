// CPU time per frame of the playout element's whole path on the board's
// single-planar output node (emulated, linked into this program), beside
// GStreamer's own v4l2sink on the same node, at 1080p50, for UYVY input and
// for NV12 input, with the heap allocations per frame.
//
// Fairness: both sides get the same pre-made frames (eight distinct
// pictures of 1920x1080 from a pool, cycled, so the caches see a stream and
// not one picture), through the same appsrc, pushed by the same feeder
// thread at the wire's rate (one frame every 20 ms by CLOCK_MONOTONIC, the
// emulator's board clock running at real time without drift), into the same
// node in the same mode. Neither sink waits on the pipeline clock: the
// element never does, so v4l2sink runs with sync=false; the feeder paces
// both, and each waits for its node only as the wire takes its frames. For
// NV12, v4l2sink has videoconvert in front (single-threaded, as it is by
// default), as a user would plug it, and the element converts by itself.
// Where the bytes go differs as the designs do: v4l2sink copies (UYVY) or
// converts (videoconvert writes into v4l2sink's own device buffers) straight
// into a device buffer; the element converts into its fifo and copies the
// picture into the device buffer when the slot comes. That is the work a
// user's pipeline does on either side, and it is what is measured.
//
// The figure is the process's CPU time (user and system; every thread:
// feeder, appsrc's streaming thread, the element's playout thread and the
// emulator's work, the last three being the same on both sides) per frame,
// over the frames after a warm-up. The allocations are those of the whole
// process over the same frames (malloc, which GLib uses, and operator new,
// which goes through it); the emulator's own, made inside its ioctl answers
// (a string key per lookup), are counted apart: every call into the
// emulator's ioctl and poll handlers, from either sink, passes through this
// program (linked with --wrap on both), which marks the thread meanwhile.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "common/bench_main.h"
#include "common/board_heap.h"
#include "common/emulator_board.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu.h"

extern "C" void gst_plugin_vtkrrenderer_register(void);

// The emulator's ioctl handler (vtemu::ioctl_node), wrapped: every emulated
// ioctl of either sink runs inside it, and what it allocates is its own.
extern "C" int __real__ZN5vtemu10ioctl_nodeEimPv(int fd, unsigned long request, void* arg);
extern "C" int __wrap__ZN5vtemu10ioctl_nodeEimPv(int fd, unsigned long request, void* arg)
{
    const vtbench::board_scope inside;
    return __real__ZN5vtemu10ioctl_nodeEimPv(fd, request, arg);
}
// Its poll handler likewise (a sink waits for its node there).
extern "C" int __real__ZN5vtemu10poll_nodesEP6pollfdmlPK10__sigset_t(pollfd* fds, nfds_t n, std::int64_t timeout_ns,
                                                                     const sigset_t* mask);
extern "C" int __wrap__ZN5vtemu10poll_nodesEP6pollfdmlPK10__sigset_t(pollfd* fds, nfds_t n, std::int64_t timeout_ns,
                                                                     const sigset_t* mask)
{
    const vtbench::board_scope inside;
    return __real__ZN5vtemu10poll_nodesEP6pollfdmlPK10__sigset_t(fds, n, timeout_ns, mask);
}

namespace {

constexpr const char* kNode = "/dev/vtbench-video100";
constexpr int kMode = 4;  // 1920x1080 50p
constexpr int kWidth = 1920, kHeight = 1080, kFps = 50;
constexpr guint64 kFrameNs = GST_SECOND / kFps;
// The element fills its fifo (latency) and maps its device buffers, v4l2sink
// its pool, during the warm-up: every page is touched before the timing.
constexpr guint64 kWarmup = 50;
constexpr guint64 kFrames = 250;  // timed frames of each run
constexpr guint kPictures = 8;

bool load_board()
{
    return vtbench::load_board_config("drift_ppm = 0\n[node " + std::string(kNode) +
                                      "]\nkind = sdi-out\nmode = " + std::to_string(kMode) + "\n");
}

// Eight distinct pictures of the format, in a pool of exactly eight buffers:
// acquiring one in steady state allocates nothing, and the content stays.
GstBufferPool* make_pictures(const GstVideoInfo& info)
{
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), kPictures,
                                      kPictures);
    gst_buffer_pool_set_config(pool, config);
    gst_buffer_pool_set_active(pool, TRUE);
    GstBuffer* held[kPictures] = {};
    for (guint k = 0; k < kPictures; ++k) {
        gst_buffer_pool_acquire_buffer(pool, &held[k], nullptr);
        GstMapInfo map;
        if (held[k] && gst_buffer_map(held[k], &map, GST_MAP_WRITE)) {
            for (gsize i = 0; i < map.size; ++i)
                map.data[i] = static_cast<guint8>(16 + (i * 7 + k * 31 + i / 3840) % 220);
            gst_buffer_unmap(held[k], &map);
        }
    }
    for (GstBuffer* b : held)
        if (b)
            gst_buffer_unref(b);
    return pool;
}

struct snapshot {
    double cpu = 0;
    std::uint64_t mallocs = 0, board = 0;
    long played = 0, repeats = 0;
    // The emulator's counters outside the window (before it opens, after it
    // closes): their lookups allocate, and they are the benchmark's.
    void take(bool opening)
    {
        if (opening)
            stats();
        cpu = vtbench::process_cpu_seconds();
        mallocs = vtbench::g_heap_calls.load();
        board = vtbench::g_board_heap_calls.load();
        if (!opening)
            stats();
    }
    void stats()
    {
        played = vtemu_stat(kNode, "played");
        repeats = vtemu_stat(kNode, "repeats");
    }
};

enum class side { element, v4l2sink };

void run(benchmark::State& state, side who, GstVideoFormat format)
{
    if (!load_board()) {
        state.SkipWithError("the emulator did not load its configuration");
        return;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, kWidth, kHeight);
    const std::string caps = std::string("video/x-raw,format=") + gst_video_format_to_string(format) +
                             ",width=1920,height=1080,framerate=50/1,pixel-aspect-ratio=1/1,"
                             "interlace-mode=progressive,colorimetry=bt709";
    const std::string sink = who == side::element
                                 ? std::string("vtkrrenderer v4l2=") + kNode + " mode=" + std::to_string(kMode) +
                                       " latency=200 buffer_capacity=1000 number_of_audio_lines=0"
                                 : std::string(format == GST_VIDEO_FORMAT_UYVY ? "" : "videoconvert ! ") +
                                       "v4l2sink device=" + kNode + " sync=false enable-last-sample=false";
    const std::string desc = "appsrc name=src is-live=true format=time caps=\"" + caps + "\" ! " + sink;
    for (auto _ : state) {
        GstBufferPool* pictures = make_pictures(info);
        GError* err = nullptr;
        GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
        if (!pipe) {
            state.SkipWithError(err ? err->message : "no pipeline");
            if (err)
                g_error_free(err);
            gst_buffer_pool_set_active(pictures, FALSE);
            gst_object_unref(pictures);
            return;
        }
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
        GstBus* bus = gst_element_get_bus(pipe);
        gst_element_set_state(pipe, GST_STATE_PLAYING);
        GstMessage* error = nullptr;
        snapshot begin, end;
        bool fed = true;
        timespec t0{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const std::int64_t start_ns = t0.tv_sec * 1000000000LL + t0.tv_nsec;
        for (guint64 k = 0; k <= kWarmup + kFrames; ++k) {
            const std::int64_t due = start_ns + static_cast<std::int64_t>(k * kFrameNs);
            const timespec at{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            if (k == kWarmup)
                begin.take(true);
            if (k == kWarmup + kFrames) {
                end.take(false);
                break;
            }
            GstBuffer* buf = nullptr;
            if (gst_buffer_pool_acquire_buffer(pictures, &buf, nullptr) != GST_FLOW_OK) {
                fed = false;
                break;
            }
            GST_BUFFER_PTS(buf) = k * kFrameNs;
            GST_BUFFER_DURATION(buf) = kFrameNs;
            if (gst_app_src_push_buffer(GST_APP_SRC(src), buf) != GST_FLOW_OK) {
                fed = false;
                break;
            }
            // A pipeline that failed takes no more frames.
            if ((error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) != nullptr)
                break;
        }
        std::string why;
        if (error) {
            GError* e = nullptr;
            gst_message_parse_error(error, &e, nullptr);
            why = e ? e->message : "error";
            if (e)
                g_error_free(e);
            gst_message_unref(error);
        }
        gst_object_unref(bus);
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(pipe);
        gst_buffer_pool_set_active(pictures, FALSE);
        gst_object_unref(pictures);
        if (!fed || !why.empty()) {
            state.SkipWithError(why.empty() ? "the pipeline refused the frames" : why.c_str());
            return;
        }
        const double frames = static_cast<double>(kFrames);
        state.SetIterationTime((end.cpu - begin.cpu) / frames);
        state.counters["cpu_ms_per_frame"] = (end.cpu - begin.cpu) * 1000.0 / frames;
        state.counters["mallocs_per_frame"] = static_cast<double>(end.mallocs - begin.mallocs) / frames;
        state.counters["board_mallocs_per_frame"] = static_cast<double>(end.board - begin.board) / frames;
        // The wire took a frame in every slot of the window, none repeated:
        // neither side fell behind the feed.
        state.counters["played"] = static_cast<double>(end.played - begin.played);
        state.counters["repeats"] = static_cast<double>(end.repeats - begin.repeats);
    }
}

void BM_Renderer1080p50Uyvy(benchmark::State& state)
{
    run(state, side::element, GST_VIDEO_FORMAT_UYVY);
}
void BM_V4l2sink1080p50Uyvy(benchmark::State& state)
{
    run(state, side::v4l2sink, GST_VIDEO_FORMAT_UYVY);
}
void BM_Renderer1080p50Nv12(benchmark::State& state)
{
    run(state, side::element, GST_VIDEO_FORMAT_NV12);
}
void BM_V4l2sink1080p50Nv12(benchmark::State& state)
{
    run(state, side::v4l2sink, GST_VIDEO_FORMAT_NV12);
}

}  // namespace

BENCHMARK(BM_Renderer1080p50Uyvy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4l2sink1080p50Uyvy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renderer1080p50Nv12)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4l2sink1080p50Nv12)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    gst_plugin_vtkrrenderer_register();
    return vtbench::run_benchmarks(argc, argv, [](const vtbench::Results& r) {
        auto name = [](const std::string& bm) { return bm + "/iterations:3/manual_time"; };
        std::printf("\nCPU time per frame, 1080p50 (whole process, emulated single-planar node, 20 ms a frame):\n");
        for (const char* format : {"Uyvy", "Nv12"}) {
            const std::string ours = name(std::string("BM_Renderer1080p50") + format);
            const std::string peer = name(std::string("BM_V4l2sink1080p50") + format);
            const double o = r.counter(ours, "cpu_ms_per_frame"), p = r.counter(peer, "cpu_ms_per_frame");
            if (o <= 0)
                continue;
            auto allocs = [&](const std::string& bm) {
                return r.counter(bm, "mallocs_per_frame") - r.counter(bm, "board_mallocs_per_frame");
            };
            std::printf("  %s input: vtkrrenderer %.3f ms (%.1f%% of the frame); heap allocations a frame %.2f "
                        "(%.2f more of the emulator's)\n",
                        format, o, 100.0 * o / 20.0, allocs(ours), r.counter(ours, "board_mallocs_per_frame"));
            if (p > 0)
                std::printf("    %sv4l2sink (peer) %.3f ms, allocations a frame %.2f (%.2f more of the "
                            "emulator's); ratio peer/ours %.2fx\n",
                            std::strcmp(format, "Nv12") == 0 ? "videoconvert ! " : "", p, allocs(peer),
                            r.counter(peer, "board_mallocs_per_frame"), p / o);
        }
    });
}
