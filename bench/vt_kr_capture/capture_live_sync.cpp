// The capture element as a live source into syncing sinks, beside a live
// videotestsrc (and audiotestsrc) in the very same sinks and branches: how
// late the pictures reach their sink against their running time, how many
// a sink that drops late buffers renders, run by run across pauses, with
// the board's clock running fast or slow, on the system clock or on a
// network clock whose time is another machine's; and how late the sound
// reaches its syncing sink, and how long after its capture the source pushed
// it. Not a Google Benchmark and not run in CI: it prints the figures of
// both sources, one after the other, on the same emulated board, the same
// clock and the same machine.
//
//   capture_live_sync [--node mplane|separate] [--mode n] [--seconds s]
//                     [--pauses n] [--pause-ms n] [--max-lateness-ms n]
//                     [--drift-ppm n] [--sleep-us n] [--queue-buffers n]
//                     [--no-sound] [--fakevideosink] [--only capture|peer]
//                     [--net-clock]
// (VT_CAPTURE_PLUGIN_FILE may name another build of the plug-in.)
#include <gst/gst.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/live_sync.h"
#include "platform/vt_board_formats.h"
#include "tests/common/network_clock.h"
#include "tests/emulator/vtemu.h"

namespace {

using vtbench::lateness_probe;
using vtbench::set_state;
using vtbench::watch;

struct options {
    std::string node = "mplane";
    int mode = 2;
    int seconds = 5;
    int pauses = 0;
    int pause_ms = 300;
    int max_lateness_ms = 20;
    int drift_ppm = 0;
    int sleep_us = 0;
    int queue_buffers = 0;  // 0: the queue's default
    bool sound = true;
    bool fakevideosink = false;  // GStreamer's own, with its defaults
    std::string only;
    // The pipelines run on a network clock (a provider on the loopback
    // serving CLOCK_REALTIME), not on the system clock.
    bool net_clock = false;
};

const char* const kMplane = "/dev/vtsync-video300";
const char* const kSeparate = "/dev/vtsync-video200";

std::string pipeline_text(const options& o, bool capture)
{
    const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(o.mode)];
    const std::string lateness = std::to_string(static_cast<long long>(o.max_lateness_ms) * 1000000);
    std::string branch = o.sleep_us > 0 ? "identity sleep-time=" + std::to_string(o.sleep_us) + " ! " : "";
    branch += "queue";
    if (o.queue_buffers > 0)
        branch += " max-size-buffers=" + std::to_string(o.queue_buffers);
    branch += o.fakevideosink ? " ! fakevideosink name=vsink"
                              : " ! fakesink name=vsink sync=true qos=true max-lateness=" + lateness;
    const std::string sound = "queue ! fakesink name=asink sync=true";
    std::string text;
    if (capture) {
        const bool mplane = o.node == "mplane";
        text = "vtkrcapture name=src v4l2=" + std::string(mplane ? kMplane : kSeparate) +
               " mode=" + std::to_string(o.mode);
        if (o.sound)
            text += std::string(" number-of-audio-lines=1") + (mplane ? "" : " alsa=vt_paced");
        text += " src.src_video ! " + branch;
        if (o.sound)
            text += " src.src_audio0 ! " + sound;
    } else {
        char caps[200];
        std::snprintf(caps, sizeof caps, "video/x-raw,format=UYVY,width=%d,height=%d,framerate=%u/%u", row.width,
                      row.height, row.fps_r.num, row.fps_r.den);
        text = "videotestsrc is-live=true pattern=black ! " + std::string(caps) + " ! " + branch;
        if (o.sound)
            text += " audiotestsrc name=asrc is-live=true ! audio/x-raw,rate=48000,channels=2,format=S32LE ! " + sound;
    }
    return text;
}

void run(const options& o, bool capture, GstClock* clock)
{
    const std::string text = pipeline_text(o, capture);
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(text.c_str(), &err);
    if (!p) {
        std::fprintf(stderr, "%s: %s\n", text.c_str(), err ? err->message : "?");
        std::exit(2);
    }
    if (clock)
        gst_pipeline_use_clock(GST_PIPELINE(p), clock);
    // The sound: its arrival at the syncing sink, and the source's push,
    // each against the sound's running time.
    lateness_probe sound_at_sink, sound_at_source;
    if (o.sound) {
        GstElement* asink = gst_bin_get_by_name(GST_BIN(p), "asink");
        watch(asink, "sink", sound_at_sink, p);
        if (asink)
            gst_object_unref(asink);
        GstElement* src = capture ? gst_bin_get_by_name(GST_BIN(p), "src") : gst_bin_get_by_name(GST_BIN(p), "asrc");
        watch(src, capture ? "src_audio0" : "src", sound_at_source, p);
        if (src)
            gst_object_unref(src);
    }
    GstElement* vsink = gst_bin_get_by_name(GST_BIN(p), "vsink");
    lateness_probe probe;
    watch(vsink, "sink", probe, p);
    // Where the source pushes, for a look at the element alone.
    lateness_probe at_source;
    at_source.pipeline = p;
    gst_segment_init(&at_source.segment, GST_FORMAT_TIME);
    if (std::getenv("VT_SYNC_SERIES")) {
        GstPad* peer = gst_element_get_static_pad(vsink, "sink");
        GstPad* up = gst_pad_get_peer(peer);
        GstElement* q = up ? gst_pad_get_parent_element(up) : nullptr;
        GstPad* qsink = q ? gst_element_get_static_pad(q, "sink") : nullptr;
        if (qsink)
            gst_pad_add_probe(qsink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                              &lateness_probe::probe, &at_source, nullptr);
        for (GstObject* o : {GST_OBJECT(peer), GST_OBJECT(up), GST_OBJECT(q), GST_OBJECT(qsink)})
            if (o)
                gst_object_unref(o);
    }

    gint64 lateness_ns = 0;
    g_object_get(vsink, "max-lateness", &lateness_ns, nullptr);
    std::printf("%s (%s%s, mode %d, drift %d ppm, %s max-lateness %lld ms%s, %s clock):\n",
                capture ? "vtkrcapture" : "videotestsrc (peer)", capture ? o.node.c_str() : "live",
                o.sound ? " with sound" : "", o.mode, o.drift_ppm, o.fakevideosink ? "fakevideosink" : "fakesink",
                static_cast<long long>(lateness_ns / 1000000),
                o.sleep_us ? (", picture branch sleeps " + std::to_string(o.sleep_us) + " us").c_str() : "",
                clock ? "network" : "system");
    const int runs = o.pauses + 1;
    // The sink counts anew from each start to PLAYING.
    vtbench::run_totals totals;
    for (int r = 0; r < runs; ++r) {
        gboolean live = FALSE;
        GstClockTime min = 0;
        if (!vtbench::play_run(p, r, live, min))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(o.pauses ? 1000 : o.seconds * 1000));
        std::vector<double> ms = probe.take();
        if (std::getenv("VT_SYNC_SERIES")) {
            const std::vector<double> src = at_source.take();
            for (size_t k = 0; k < ms.size(); ++k)
                std::printf("%s%.1f", k % 20 ? " " : "\n  at sink:   ", ms[k]);
            for (size_t k = 0; k < src.size(); ++k)
                std::printf("%s%.1f", k % 20 ? " " : "\n  at queue:  ", src[k]);
            std::printf("\n");
        }
        vtbench::print_run(r, live, min, "pictures", ms, vsink);
        if (o.sound)
            std::printf("  run %d: sound buffers pushed %s after capture; reached the sink %s late\n", r,
                        vtbench::figures(sound_at_source.take()).c_str(),
                        vtbench::figures(sound_at_sink.take()).c_str());
        totals.add(vsink);
        vtbench::pause_after(p, r, runs, o.pause_ms);
    }
    totals.print();
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(vsink);
    gst_object_unref(p);
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--node")
            o.node = next();
        else if (a == "--mode")
            o.mode = std::atoi(next().c_str());
        else if (a == "--seconds")
            o.seconds = std::atoi(next().c_str());
        else if (a == "--pauses")
            o.pauses = std::atoi(next().c_str());
        else if (a == "--pause-ms")
            o.pause_ms = std::atoi(next().c_str());
        else if (a == "--max-lateness-ms")
            o.max_lateness_ms = std::atoi(next().c_str());
        else if (a == "--drift-ppm")
            o.drift_ppm = std::atoi(next().c_str());
        else if (a == "--sleep-us")
            o.sleep_us = std::atoi(next().c_str());
        else if (a == "--queue-buffers")
            o.queue_buffers = std::atoi(next().c_str());
        else if (a == "--no-sound")
            o.sound = false;
        else if (a == "--fakevideosink")
            o.fakevideosink = true;
        else if (a == "--only")
            o.only = next();
        else if (a == "--net-clock")
            o.net_clock = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.mode < 0 || o.mode >= 20 || (o.node != "mplane" && o.node != "separate")) {
        std::fprintf(stderr, "bad --mode or --node\n");
        return 2;
    }
    setenv("ALSA_CONFIG_PATH", VT_ALSA_TEST_CONFIG, 1);
    setenv("VT_ALSA_PLUGIN", VT_ALSA_PLUGIN_LIB, 1);
    char tmpl[] = "/tmp/vt_capture_sync_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    char config[300];
    std::snprintf(config, sizeof config,
                  "drift_ppm = %d\n[node %s]\nkind = sdi-in-mplane\nmode = %d\naudio_channels = 8\n"
                  "[node %s]\nkind = sdi-in\nmode = %d\n",
                  o.drift_ppm, kMplane, o.mode, kSeparate, o.mode);
    if (!dir || !vtbench::load_board(dir, config)) {
        std::fprintf(stderr, "cannot configure the emulator\n");
        return 2;
    }
    gst_init(&argc, &argv);
    // Another build of the plug-in may be named, to compare two builds.
    if (!vtbench::load_plugin("VT_CAPTURE_PLUGIN_FILE", VT_SDI_CAPTURE_PLUGIN))
        return 2;
    std::unique_ptr<vttest::network_clock> net;
    if (o.net_clock) {
        net = std::make_unique<vttest::network_clock>();
        if (!net->clock() || !net->synced() || !net->settle()) {
            std::fprintf(stderr, "the network clock did not follow its provider\n");
            return 2;
        }
    }
    GstClock* clock = net ? net->clock() : nullptr;
    if (o.only != "peer")
        run(o, true, clock);
    if (o.only != "capture")
        run(o, false, clock);
    std::remove((std::string(dir) + "/board.conf").c_str());
    rmdir(dir);
    return 0;
}
