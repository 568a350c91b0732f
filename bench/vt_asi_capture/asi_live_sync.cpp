// The ASI capture element as a live source into a syncing sink, on two
// pipeline clocks: how late its buffers reach the sink against their running
// time, and how many a sink that drops late buffers renders, run by run
// across pauses. First on the pipeline's default clock (GStreamer's system
// clock, the reference), then on a network clock whose time is another
// machine's (a GstNetClientClock following, on the loopback, a provider that
// serves CLOCK_REALTIME), as a plant's pipelines follow a shared clock. Not a
// Google Benchmark and not run in CI.
//
// Fairness: the same element from the same plug-in file, on the same
// emulated ASI input at the same 7.52 Mbit/s (100 packets a 20 ms block),
// into the same queue and fakesink with the same max-lateness; one clock
// after the other in one process on the same machine. Only the clock that
// is handed to the pipeline changes.
//
//   asi_live_sync [--seconds s] [--pauses n] [--pause-ms n]
//                 [--only system|network]
// (VT_ASI_CAPTURE_PLUGIN_FILE may name another build of the plug-in.)
//
// Lateness is read where the sink receives a buffer; the queue hands it the
// next only once it has rendered the last, at its running time plus the
// latency, so a buffer in time arrives a little under the latency late, and
// one more than the latency plus max-lateness late is dropped.
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/live_sync.h"
#include "tests/common/network_clock.h"
#include "tests/emulator/vtemu.h"

namespace {

using vtbench::lateness_probe;
using vtbench::set_state;

struct options {
    int seconds = 5;
    int pauses = 0;
    int pause_ms = 300;
    std::string only;
};

const char* const kNode = "/dev/vtsync-asi310";
// 100 packets of 188 bytes every 20 ms.
constexpr unsigned long long kBitrate = 100ull * 188 * 8 * 50;
constexpr long long kMaxLatenessNs = 20000000;

// `clock` null: the pipeline's default clock.
void run(const options& o, GstClock* clock, const std::string& header)
{
    const std::string text =
        "vtasicapture name=src v4l2=" + std::string(kNode) +
        " ! queue ! fakesink name=sink sync=true qos=true max-lateness=" + std::to_string(kMaxLatenessNs);
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(text.c_str(), &err);
    if (!p) {
        std::fprintf(stderr, "%s: %s\n", text.c_str(), err ? err->message : "?");
        std::exit(2);
    }
    if (clock)
        gst_pipeline_use_clock(GST_PIPELINE(p), clock);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    lateness_probe probe;
    vtbench::watch(sink, "sink", probe, p);

    gint64 lateness_ns = 0;
    g_object_get(sink, "max-lateness", &lateness_ns, nullptr);
    std::printf("%s\nvtasicapture (%s, %.2f Mbit/s, fakesink max-lateness %lld ms):\n", header.c_str(), kNode,
                static_cast<double>(kBitrate) / 1e6, static_cast<long long>(lateness_ns / 1000000));
    const int runs = o.pauses + 1;
    // The sink counts anew from each pause and from each segment: after a
    // pause the element starts a new stream, and what the queue still held
    // from the old one is rendered before the new segment, uncounted.
    vtbench::run_totals totals;
    for (int r = 0; r < runs; ++r) {
        gboolean live = FALSE;
        GstClockTime min = 0;
        if (!vtbench::play_run(p, r, live, min))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(o.pauses ? 1000 : o.seconds * 1000));
        std::vector<double> ms;
        GstClockTime first = GST_CLOCK_TIME_NONE, last = GST_CLOCK_TIME_NONE;
        int segments = 0;
        {
            std::lock_guard<std::mutex> lock(probe.cs);
            ms.swap(probe.ms);
            std::swap(first, probe.first_pts);
            std::swap(last, probe.last_pts);
            std::swap(segments, probe.segments);
        }
        vtbench::print_run(r, live, min, "buffers", ms, sink, r > 0 && segments > 0 ? " (from its new segment)" : "");
        if (ms.size() > 1 && first != GST_CLOCK_TIME_NONE && last <= first)
            std::printf("  run %d: every buffer stamped %.3f ms: the element's stamps do not advance\n", r,
                        static_cast<double>(first) / 1e6);
        totals.add(sink);
        vtbench::pause_after(p, r, runs, o.pause_ms);
    }
    totals.print();
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
}

void run_system(const options& o)
{
    GstClock* sys = gst_system_clock_obtain();
    gint type = 0;
    g_object_get(sys, "clock-type", &type, nullptr);
    gst_object_unref(sys);
    run(o, nullptr,
        std::string("clock: the pipeline's default (GStreamer's system clock, ") +
            (type == GST_CLOCK_TYPE_MONOTONIC ? "CLOCK_MONOTONIC" : "clock type " + std::to_string(type)) + ")");
}

bool run_network(const options& o)
{
    vttest::network_clock net;
    if (!net.clock() || !net.synced()) {
        std::printf("clock: network: %s\n", net.clock() ? "did not follow its provider within 10 s" : "none made");
        return false;
    }
    const bool settled = net.settle();
    std::int64_t offset = 0;
    const bool read = net.offset(offset);
    char header[200];
    std::snprintf(header, sizeof header,
                  "clock: network (GstNetClientClock on 127.0.0.1 following a CLOCK_REALTIME provider; "
                  "%s, %s%.0f s ahead of CLOCK_MONOTONIC)",
                  settled ? "settled" : "not settled in 5 s", read ? "" : "about ", static_cast<double>(offset) / 1e9);
    run(o, net.clock(), header);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seconds")
            o.seconds = std::atoi(next().c_str());
        else if (a == "--pauses")
            o.pauses = std::atoi(next().c_str());
        else if (a == "--pause-ms")
            o.pause_ms = std::atoi(next().c_str());
        else if (a == "--only")
            o.only = next();
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.seconds < 1 || o.pauses < 0 || o.pause_ms < 0 ||
        (!o.only.empty() && o.only != "system" && o.only != "network")) {
        std::fprintf(stderr, "bad --seconds, --pauses, --pause-ms or --only\n");
        return 2;
    }
    char tmpl[] = "/tmp/vt_asi_sync_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    char config[200];
    std::snprintf(config, sizeof config, "[node %s]\nkind = asi-in\nts_bitrate = %llu\n", kNode, kBitrate);
    if (!dir || !vtbench::load_board(dir, config)) {
        std::fprintf(stderr, "cannot configure the emulator\n");
        return 2;
    }
    gst_init(&argc, &argv);
    // The element reports its state changes with g_print: on stderr, so that
    // stdout holds the figures alone.
    g_set_print_handler([](const gchar* msg) { std::fputs(msg, stderr); });
    // Another build of the plug-in may be named, to compare two builds.
    if (!vtbench::load_plugin("VT_ASI_CAPTURE_PLUGIN_FILE", VT_ASI_CAPTURE_PLUGIN))
        return 2;
    int rc = 0;
    if (o.only != "network")
        run_system(o);
    if (o.only != "system" && !run_network(o))
        rc = 1;
    std::remove((std::string(dir) + "/board.conf").c_str());
    rmdir(dir);
    return rc;
}
