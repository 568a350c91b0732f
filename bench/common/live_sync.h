#pragma once
// What the live-source figures programs share: a probe that notes how late
// each buffer reaches a pad against its running time, the sinks' counts,
// state changes that wait, and the figures of a run.
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/emulator/vtemu.h"

namespace vtbench {

// Arrival of each buffer at a pad, on the pipeline's clock, against its
// running time.
struct lateness_probe {
    std::mutex cs;
    GstElement* pipeline = nullptr;
    GstSegment segment;
    std::vector<double> ms;  // this run's
    bool have_segment = false;
    int segments = 0;  // this run's
    // A source that stamps every buffer alike would show here.
    GstClockTime first_pts = GST_CLOCK_TIME_NONE, last_pts = GST_CLOCK_TIME_NONE;

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<lateness_probe*>(data);
        std::lock_guard<std::mutex> lock(self->cs);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
                const GstSegment* s = nullptr;
                gst_event_parse_segment(ev, &s);
                gst_segment_copy_into(s, &self->segment);
                self->have_segment = true;
                ++self->segments;
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        GstClock* clock = gst_element_get_clock(self->pipeline);
        if (!clock || !self->have_segment || !GST_BUFFER_PTS_IS_VALID(b)) {
            if (clock)
                gst_object_unref(clock);
            return GST_PAD_PROBE_OK;
        }
        const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(self->pipeline);
        gst_object_unref(clock);
        if (self->first_pts == GST_CLOCK_TIME_NONE)
            self->first_pts = GST_BUFFER_PTS(b);
        self->last_pts = GST_BUFFER_PTS(b);
        const GstClockTime rt = gst_segment_to_running_time(&self->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(b));
        if (rt != GST_CLOCK_TIME_NONE)
            self->ms.push_back((static_cast<double>(now) - static_cast<double>(rt)) / 1e6);
        return GST_PAD_PROBE_OK;
    }

    // Takes this run's lateness figures, leaving none.
    std::vector<double> take()
    {
        std::lock_guard<std::mutex> lock(cs);
        std::vector<double> out;
        out.swap(ms);
        return out;
    }
};

// Puts `probe` on the named pad of `element` (nothing without one).
inline void watch(GstElement* element, const char* pad_name, lateness_probe& probe, GstElement* pipeline)
{
    probe.pipeline = pipeline;
    gst_segment_init(&probe.segment, GST_FORMAT_TIME);
    GstPad* pad = element ? gst_element_get_static_pad(element, pad_name) : nullptr;
    if (!pad)
        return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &lateness_probe::probe, &probe, nullptr);
    gst_object_unref(pad);
}

// A count of a sink's "stats" ("rendered", "dropped").
inline guint64 stat_of(GstElement* sink, const char* what)
{
    GstStructure* s = nullptr;
    g_object_get(sink, "stats", &s, nullptr);
    guint64 v = 0;
    if (s) {
        gst_structure_get_uint64(s, what, &v);
        gst_structure_free(s);
    }
    return v;
}

// Sets the state and waits for it, 5 s at most.
inline bool set_state(GstElement* p, GstState st)
{
    if (gst_element_set_state(p, st) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstState cur = GST_STATE_VOID_PENDING;
    return gst_element_get_state(p, &cur, nullptr, 5 * GST_SECOND) != GST_STATE_CHANGE_FAILURE && cur == st;
}

// Sets the pipeline playing for run `run` and reads its latency; false, the
// failure said, when it did not play within 5 s.
inline bool play_run(GstElement* p, int run, gboolean& live, GstClockTime& min)
{
    if (!set_state(p, GST_STATE_PLAYING)) {
        std::printf("  run %d: PLAYING not reached within 5 s\n", run);
        return false;
    }
    GstQuery* q = gst_query_new_latency();
    GstClockTime max = 0;
    live = FALSE;
    min = 0;
    if (gst_element_query(p, q))
        gst_query_parse_latency(q, &live, &min, &max);
    gst_query_unref(q);
    return true;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// "n, median m ms, p95 p ms, max x ms" of a run's lateness figures.
inline std::string figures(const std::vector<double>& ms)
{
    char text[120];
    std::snprintf(text, sizeof text, "%zu, median %.1f ms, p95 %.1f ms, max %.1f ms", ms.size(), percentile(ms, 0.5),
                  percentile(ms, 0.95), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    return text;
}

// One run's line: the pipeline's latency, how late its buffers (`what`)
// reached the sink, and what the sink made of them.
inline void print_run(int run, gboolean live, GstClockTime min, const char* what, const std::vector<double>& ms,
                      GstElement* sink, const char* note = "")
{
    // Lateness: how long after its running time a buffer reached the sink;
    // the sink renders it at its running time plus the latency.
    std::printf("  run %d: latency %s %.1f ms; %zu %s, lateness median %.1f ms, p95 %.1f ms, max %.1f ms; "
                "rendered %llu, dropped %llu%s\n",
                run, live ? "live" : "not live", static_cast<double>(min) / 1e6, ms.size(), what, percentile(ms, 0.5),
                percentile(ms, 0.95), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
                static_cast<unsigned long long>(stat_of(sink, "rendered")),
                static_cast<unsigned long long>(stat_of(sink, "dropped")), note);
}

// What the sink rendered and dropped over all runs (it counts anew from each
// start to PLAYING).
struct run_totals {
    guint64 rendered = 0, dropped = 0;
    void add(GstElement* sink)
    {
        rendered += stat_of(sink, "rendered");
        dropped += stat_of(sink, "dropped");
    }
    void print() const
    {
        std::printf("  in all: rendered %llu, dropped %llu\n", static_cast<unsigned long long>(rendered),
                    static_cast<unsigned long long>(dropped));
    }
};

// After run `run` of `runs`: paused for `pause_ms` before the next.
inline void pause_after(GstElement* p, int run, int runs, int pause_ms)
{
    if (run + 1 >= runs)
        return;
    set_state(p, GST_STATE_PAUSED);
    g_usleep(static_cast<gulong>(pause_ms) * 1000);
}

// Writes the emulated board's configuration into `dir`/board.conf and loads
// it.
inline bool load_board(const std::string& dir, const std::string& config)
{
    const std::string file = dir + "/board.conf";
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f)
        return false;
    std::fputs(config.c_str(), f);
    std::fclose(f);
    setenv(VT_EMULATOR_CONFIG_ENV, file.c_str(), 1);
    return vtemu_reload() >= 0;
}

// Loads the plug-in built here, or another build that the environment
// variable `env` names, to compare two builds; false, the failure said,
// when it does not load.
inline bool load_plugin(const char* env, const char* built)
{
    const char* file = std::getenv(env);
    if (!file || !*file)
        file = built;
    GError* err = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(file, &err);
    if (!plugin) {
        std::fprintf(stderr, "%s: %s\n", file, err ? err->message : "?");
        if (err)
            g_error_free(err);
        return false;
    }
    gst_object_unref(plugin);
    return true;
}

}  // namespace vtbench
