// Long run of the SDI loop, in real time: live test pictures and two stereo
// lines of 24-bit sound into vtkrrenderer, through the emulator's SDI cable
// (1080i25 multi-planar), out of vtkrcapture into counting sinks. Prints a
// line every minute and a verdict at the end.
//
//   sdi_loop_long_run loop <seconds>     the loop, reporting every minute
//   sdi_loop_long_run cpu <seconds>      CPU per second of 1080i25 stream:
//       the loop with two audio lines, the loop video only, and GStreamer's
//       v4l2sink into v4l2src (video only) through the same emulated cable
//       (single-planar nodes), one after the other in this process. Each
//       side plays the same live test pictures and captures into the same
//       fakesink; the figure is this process's CPU time (getrusage) over the
//       media seconds, emulator included on both sides.
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/emulator/vtemu.h"
#include "vt_common/vt_base_statistics.h"

namespace {

constexpr const char* kOut = "/dev/vtloop-bench-video100";
constexpr const char* kIn = "/dev/vtloop-bench-video300";
constexpr const char* kOutSp = "/dev/vtloop-bench-video101";
constexpr const char* kInSp = "/dev/vtloop-bench-video301";

bool load_board(const std::string& dir)
{
    const std::string file = dir + "/board.conf";
    std::ofstream f(file);
    f << "[node " << kOut << "]\nkind = sdi-out-mplane\nmode = 2\n"
      << "[node " << kIn << "]\nkind = sdi-in-mplane\nmode = 2\naudio_channels = 8\nloop = " << kOut << "\n"
      << "[node " << kOutSp << "]\nkind = sdi-out\nmode = 2\n"
      << "[node " << kInSp << "]\nkind = sdi-in\nmode = 2\nloop = " << kOutSp << "\n";
    f.close();
    setenv(VT_EMULATOR_CONFIG_ENV, file.c_str(), 1);
    return vtemu_reload() == 4;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kib()
{
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// What the capture side delivered: pictures (and their time gaps), and the
// A/V offset in samples of each line's sound against the pictures' times.
struct counters {
    std::mutex lock;
    std::uint64_t frames = 0, gaps = 0, same_time = 0;
    GstClockTime last_pts = GST_CLOCK_TIME_NONE;
    std::uint64_t samples[2] = {0, 0};
    GstClockTime first_audio_pts[2] = {GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE};
    long long offset[2] = {0, 0}, max_offset = 0;
};

counters g_count;
std::uint64_t g_last_frames = 0;  // pictures captured in the last run_for

void on_video(GstElement*, GstBuffer* buf, GstPad*, gpointer)
{
    std::lock_guard<std::mutex> l(g_count.lock);
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    if (GST_CLOCK_TIME_IS_VALID(g_count.last_pts) && GST_CLOCK_TIME_IS_VALID(pts)) {
        if (pts == g_count.last_pts)
            ++g_count.same_time;
        else if (pts > g_count.last_pts + 40 * GST_MSECOND + GST_MSECOND)
            g_count.gaps += (pts - g_count.last_pts) / (40 * GST_MSECOND) - 1;
    }
    g_count.last_pts = pts;
    ++g_count.frames;
}

// The sound delivered before a buffer against the samples 48 kHz gives for
// that buffer's time since the first one: 0 while sound and pictures keep
// together.
void on_audio(GstElement*, GstBuffer* buf, GstPad*, gpointer line_p)
{
    const int line = GPOINTER_TO_INT(line_p);
    std::lock_guard<std::mutex> l(g_count.lock);
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    if (!GST_CLOCK_TIME_IS_VALID(g_count.first_audio_pts[line]))
        g_count.first_audio_pts[line] = pts;
    const std::uint64_t want = gst_util_uint64_scale(pts - g_count.first_audio_pts[line], 48000, GST_SECOND);
    g_count.offset[line] = static_cast<long long>(g_count.samples[line]) - static_cast<long long>(want);
    if (std::llabs(g_count.offset[line]) > g_count.max_offset)
        g_count.max_offset = std::llabs(g_count.offset[line]);
    g_count.samples[line] += gst_buffer_get_size(buf) / 8;
}

GstElement* launch(const std::string& desc)
{
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(desc.c_str(), &err);
    if (err) {
        std::fprintf(stderr, "%s: %s\n", desc.c_str(), err->message);
        g_error_free(err);
        if (p)
            gst_object_unref(p);
        return nullptr;
    }
    return p;
}

void connect(GstElement* pipe, const char* name, GCallback cb, gpointer data)
{
    GstElement* s = gst_bin_get_by_name(GST_BIN(pipe), name);
    if (!s)
        return;
    g_object_set(s, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(s, "handoff", cb, data);
    gst_object_unref(s);
}

const char* kPictures =
    "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1,"
    "interlace-mode=interleaved,pixel-aspect-ratio=1/1";

std::string loop_pipeline(int lines)
{
    std::string d = std::string(kPictures) + " ! r.sink_video ";
    for (int l = 0; l < lines; ++l)
        d += "audiotestsrc is-live=true samplesperbuffer=1920 ! audio/x-raw,format=S32LE,rate=48000,channels=2 ! "
             "r.src_audio" +
             std::to_string(l) + " ";
    // Eight device buffers queued, as the playout soak keeps: with the
    // default three a machine busy with other work makes the renderer miss
    // wire slots, which this run would count as repeats of the loop.
    d += "vtkrrenderer name=r v4l2=" + std::string(kOut) +
         " mode=2 hw-buffers=8 number-of-audio-lines=" + std::to_string(lines) + " vtkrcapture name=c v4l2=" + kIn +
         " mode=2 default-audio-bits=1 number-of-audio-lines=" + std::to_string(lines) +
         " c.src_video ! fakesink name=v sync=false async=false ";
    for (int l = 0; l < lines; ++l)
        d += "c.src_audio" + std::to_string(l) + " ! audio/x-raw,format=S32LE ! fakesink name=a" + std::to_string(l) +
             " sync=false async=false ";
    return d;
}

std::string v4l2_pipeline()
{
    return std::string(kPictures) + " ! v4l2sink device=" + kOutSp + " sync=false v4l2src device=" + kInSp +
           " ! fakesink name=v sync=false async=false";
}

// A count of the playout element's statistics ("Video repeated frames",
// "Video skipped frame"): pictures it showed twice or never, which the wire
// does not tell apart from a picture of the same content. -1 without it.
long renderer_count(GstElement* pipe, const char* item)
{
    GstElement* r = gst_bin_get_by_name(GST_BIN(pipe), "r");
    if (!r)
        return -1;
    gpointer stats = nullptr;
    g_object_get(r, "statistics", &stats, nullptr);
    gst_object_unref(r);
    if (!stats)
        return -1;
    for (const auto& kv : static_cast<const vt_base_statistics*>(stats)->get_items())
        if (kv.first == item)
            return std::atol(kv.second.c_str());
    return -1;
}

// Runs a pipeline for `seconds`; returns its CPU seconds per media second.
double run_for(const std::string& desc, int seconds, bool report)
{
    {
        std::lock_guard<std::mutex> l(g_count.lock);
        g_count.frames = g_count.gaps = g_count.same_time = 0;
        g_count.last_pts = GST_CLOCK_TIME_NONE;
        for (int i = 0; i < 2; ++i) {
            g_count.samples[i] = 0;
            g_count.first_audio_pts[i] = GST_CLOCK_TIME_NONE;
            g_count.offset[i] = 0;
        }
        g_count.max_offset = 0;
    }
    GstElement* p = launch(desc);
    if (!p)
        return -1;
    connect(p, "v", G_CALLBACK(on_video), nullptr);
    connect(p, "a0", G_CALLBACK(on_audio), GINT_TO_POINTER(0));
    connect(p, "a1", G_CALLBACK(on_audio), GINT_TO_POINTER(1));
    if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "cannot play: %s\n", desc.c_str());
        gst_object_unref(p);
        return -1;
    }
    // The first seconds fill the fifos (the playout element's latency and
    // buffer capacity); the figures count from there.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu0 = cpu_seconds();
    std::uint64_t frames0 = 0;
    {
        std::lock_guard<std::mutex> l(g_count.lock);
        frames0 = g_count.frames;
    }
    const long repeats0 = vtemu_stat(kOut, "repeats"), lost0 = vtemu_stat(kIn, "lost");
    const long shown_twice0 = renderer_count(p, "Video repeated frames"),
               never_shown0 = renderer_count(p, "Video skipped frame");
    const long rss0 = rss_kib();
    double cpu_last = cpu0;
    if (report)
        std::printf("minute  frames  av_offset_samples(line0,line1)  max_abs_offset  wire_repeats  input_lost  "
                    "pictures_repeated  pictures_skipped  capture_gaps  capture_same_time  rss_kib  cpu_s_per_s\n");
    const auto t0 = std::chrono::steady_clock::now();
    int minute = 0;
    bool bad_bus = false;
    GstBus* bus = gst_element_get_bus(p);
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_SECOND, GST_MESSAGE_ERROR);
        if (m) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            std::fprintf(stderr, "error: %s\n", e ? e->message : "?");
            if (e)
                g_error_free(e);
            gst_message_unref(m);
            bad_bus = true;
            break;
        }
        const auto elapsed = std::chrono::steady_clock::now() - t0;
        if (report && elapsed >= std::chrono::minutes(minute + 1)) {
            ++minute;
            const double cpu = cpu_seconds();
            std::lock_guard<std::mutex> l(g_count.lock);
            std::printf("%6d  %6llu  %12lld %12lld  %14lld  %12ld  %10ld  %17ld  %16ld  %12llu  %17llu  %7ld  %11.3f\n",
                        minute, static_cast<unsigned long long>(g_count.frames - frames0), g_count.offset[0],
                        g_count.offset[1], g_count.max_offset, vtemu_stat(kOut, "repeats") - repeats0,
                        vtemu_stat(kIn, "lost") - lost0, renderer_count(p, "Video repeated frames") - shown_twice0,
                        renderer_count(p, "Video skipped frame") - never_shown0,
                        static_cast<unsigned long long>(g_count.gaps),
                        static_cast<unsigned long long>(g_count.same_time), rss_kib(), (cpu - cpu_last) / 60.0);
            std::fflush(stdout);
            cpu_last = cpu;
        }
    }
    gst_object_unref(bus);
    const double cpu = cpu_seconds() - cpu0;
    const double media =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()) /
        1000.0;
    std::uint64_t frames = 0;
    long long max_offset = 0;
    {
        std::lock_guard<std::mutex> l(g_count.lock);
        frames = g_count.frames - frames0;
        max_offset = g_count.max_offset;
    }
    const long repeats = vtemu_stat(kOut, "repeats") - repeats0, lost = vtemu_stat(kIn, "lost") - lost0;
    const long shown_twice = renderer_count(p, "Video repeated frames") - shown_twice0,
               never_shown = renderer_count(p, "Video skipped frame") - never_shown0;
    const long growth = rss_kib() - rss0;
    g_last_frames = frames;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    if (report) {
        const bool pass = !bad_bus && max_offset == 0 && repeats == 0 && lost == 0 && shown_twice == 0 &&
                          never_shown == 0 && growth < 8192 && frames > 0;
        std::printf("%s: %llu frames, max |A/V offset| %lld samples, %ld wire repeats, %ld input losses, %ld pictures "
                    "repeated and %ld skipped by the playout, RSS growth %ld KiB\n",
                    pass ? "PASS" : "FAIL", static_cast<unsigned long long>(frames), max_offset, repeats, lost,
                    shown_twice, never_shown, growth);
        if (!pass)
            std::exit(1);
    }
    return media > 0 ? cpu / media : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "loop";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3600;
    char tmpl[] = "/tmp/vt_sdi_loop_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir || !load_board(dir)) {
        std::fprintf(stderr, "cannot configure the emulator\n");
        return 2;
    }
    gst_init(&argc, &argv);
    for (const char* file : {VT_SDI_RENDERER_PLUGIN, VT_SDI_CAPTURE_PLUGIN}) {
        GError* err = nullptr;
        GstPlugin* plugin = gst_plugin_load_file(file, &err);
        if (!plugin) {
            std::fprintf(stderr, "%s: %s\n", file, err ? err->message : "?");
            return 2;
        }
        gst_object_unref(plugin);
    }
    if (what == "cpu") {
        const double two = run_for(loop_pipeline(2), seconds, false);
        const std::uint64_t two_frames = g_last_frames;
        const double video = run_for(loop_pipeline(0), seconds, false);
        const std::uint64_t video_frames = g_last_frames;
        const double peer = run_for(v4l2_pipeline(), seconds, false);
        const std::uint64_t peer_frames = g_last_frames;
        std::printf("CPU seconds per second of 1080i25 (same live test pictures, same emulated cable, %d s each):\n"
                    "  vtkrrenderer -> vtkrcapture, two audio lines: %.3f (%llu pictures captured)\n"
                    "  vtkrrenderer -> vtkrcapture, video only:      %.3f (%llu pictures captured)\n"
                    "  v4l2sink -> v4l2src, video only:              %.3f (%llu pictures captured)\n"
                    "  ratio (video only, ours / v4l2):              %.2f\n",
                    seconds, two, static_cast<unsigned long long>(two_frames), video,
                    static_cast<unsigned long long>(video_frames), peer, static_cast<unsigned long long>(peer_frames),
                    peer > 0 ? video / peer : 0.0);
    } else {
        run_for(loop_pipeline(2), seconds, true);
    }
    std::remove((std::string(dir) + "/board.conf").c_str());
    rmdir(dir);
    return 0;
}
