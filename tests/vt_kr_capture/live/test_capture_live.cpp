// The capture element as a live source in a clocked pipeline, as a preview
// or an encoder uses it. Each buffer carries the pipeline's running time at
// which its content was captured: judged against the board's own records of
// when each input frame was captured (CLOCK_MONOTONIC, which GStreamer's
// system clock reads), across pauses and with the board's clock running
// fast or slow. Syncing sinks render the pictures by the latency the pads
// answer, and a picture branch slower than the frame rate takes as many
// pictures after every resume as it can.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording_board.h"
#include "tests/common/pipeline_clock.h"

namespace {

namespace harness = vtemu::harness;
using captest::load_recording_board;
using captest::record_of;
using captest::scoped_env;

// A case's test name: its description, letters and digits kept.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string n;
    for (const char* p = info.param.what; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

bool mplane(const char* node)
{
    return std::string(node) == captest::kMplaneNode;
}

// The capture element with a picture branch and one sound line, each into
// a sink of its own.
std::string capture_pipeline(const char* node, int mode, const std::string& picture_sink, const std::string& sound_sink)
{
    return std::string("vtkrcapture name=c v4l2=") + node + " mode=" + std::to_string(mode) +
           " number-of-audio-lines=1" + (mplane(node) ? "" : " alsa=vt_paced") + " c.src_video ! " + picture_sink +
           " c.src_audio0 ! queue ! " + sound_sink;
}

// When the board began capturing each input frame, on CLOCK_MONOTONIC: a
// frame's first slot ends at its record's time, and began a slot before.
std::vector<GstClockTime> frame_starts(const std::string& rec)
{
    const auto records = vtemu::read_records(rec);
    std::vector<GstClockTime> ends, all;
    for (const auto& r : records) {
        all.push_back(r.header.time_ns);
        if (r.header.slot_field == 0)
            ends.push_back(r.header.time_ns);
    }
    std::vector<GstClockTime> steps;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i] > all[i - 1])
            steps.push_back(all[i] - all[i - 1]);
    if (steps.empty())
        return {};
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    const GstClockTime slot = steps[steps.size() / 2];
    std::vector<GstClockTime> starts;
    for (GstClockTime e : ends)
        starts.push_back(e - slot);
    std::sort(starts.begin(), starts.end());
    return starts;
}

// The distance from `t` to the nearest of the sorted `times`.
GstClockTime nearest(const std::vector<GstClockTime>& times, GstClockTime t)
{
    auto it = std::lower_bound(times.begin(), times.end(), t);
    GstClockTime d = GST_CLOCK_TIME_NONE;
    if (it != times.end())
        d = *it - t;
    if (it != times.begin())
        d = std::min(d, t - *(it - 1));
    return d;
}

// What one of the element's pads pushed: each buffer's running time, its
// end, the absolute clock time of its running time in its run (the run by
// the test's count of resumes when the pad's segment went out), and the
// running time at which it was pushed.
struct pad_log {
    struct seen {
        int run;
        GstClockTime running, end, absolute;
        gsize bytes;
        GstClockTime pushed;
    };
    std::mutex cs;
    GstElement* pipe = nullptr;
    const std::atomic<int>* run = nullptr;
    GstSegment segment{};
    int segment_run = -1;
    std::vector<seen> buffers;

    void attach(GstElement* cap, const char* name)
    {
        GstPad* pad = gst_element_get_static_pad(cap, name);
        if (!pad)
            return;
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &pad_log::probe, this, nullptr);
        gst_object_unref(pad);
    }
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* log = static_cast<pad_log*>(self);
        std::lock_guard<std::mutex> lock(log->cs);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
                const GstSegment* s = nullptr;
                gst_event_parse_segment(ev, &s);
                gst_segment_copy_into(s, &log->segment);
                log->segment_run = log->run->load();
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstClockTime rt = gst_segment_to_running_time(&log->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(b));
        const GstClockTime d = GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : 0;
        // Pushed within the run it was captured in: the pipeline's base
        // time now is that run's.
        const GstClockTime base = gst_element_get_base_time(log->pipe);
        GstClock* clock = gst_element_get_clock(log->pipe);
        const GstClockTime now = clock ? gst_clock_get_time(clock) - base : GST_CLOCK_TIME_NONE;
        if (clock)
            gst_object_unref(clock);
        log->buffers.push_back({log->segment_run, rt, rt == GST_CLOCK_TIME_NONE ? rt : rt + d,
                                rt == GST_CLOCK_TIME_NONE ? rt : rt + base, gst_buffer_get_size(b), now});
        return GST_PAD_PROBE_OK;
    }
    std::vector<seen> taken()
    {
        std::lock_guard<std::mutex> lock(cs);
        return buffers;
    }
};

// A pipeline played, paused and played again, noting for each resume where
// the pause left the running time and where it was once the element had
// started.
struct live_run {
    GstElement* pipe = nullptr;
    GstElement* cap = nullptr;
    std::atomic<int> run{0};
    std::map<int, std::pair<GstClockTime, GstClockTime>> resumes;
    std::vector<std::string> faults;

    explicit live_run(const std::string& desc)
    {
        captest::init();
        pipe = gst_parse_launch(desc.c_str(), nullptr);
        if (pipe)
            cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
    }
    ~live_run()
    {
        if (!pipe)
            return;
        vttest::set_state_bounded(pipe, GST_STATE_NULL);
        if (cap)
            gst_object_unref(cap);
        gst_object_unref(pipe);
    }
    live_run(const live_run&) = delete;
    live_run& operator=(const live_run&) = delete;

    void change(GstState to, const std::string& what)
    {
        GstStateChangeReturn ret = vttest::set_state_bounded(pipe, to);
        if (ret == GST_STATE_CHANGE_ASYNC)
            ret = gst_element_get_state(pipe, nullptr, nullptr, 5 * GST_SECOND);
        if (ret == GST_STATE_CHANGE_FAILURE || ret == GST_STATE_CHANGE_ASYNC)
            faults.push_back(what + ": " + gst_element_state_change_return_get_name(ret));
    }
    void play(const std::string& what)
    {
        const GstClockTime paused_at = gst_element_get_start_time(pipe);
        const bool resume = played_once;
        if (resume)
            ++run;
        GstStateChangeReturn ret = vttest::set_state_bounded(pipe, GST_STATE_PLAYING);
        // The element starts within the call; the sinks may finish later.
        if (resume)
            resumes[run.load()] = {paused_at, vttest::running_time_now(pipe)};
        if (ret == GST_STATE_CHANGE_ASYNC)
            ret = gst_element_get_state(pipe, nullptr, nullptr, 5 * GST_SECOND);
        if (ret == GST_STATE_CHANGE_FAILURE || ret == GST_STATE_CHANGE_ASYNC)
            faults.push_back(what + ": " + gst_element_state_change_return_get_name(ret));
        played_once = true;
    }
    bool played_once = false;
};

// Each pad's running time never goes back, and each run's first buffer of a
// pad comes no earlier than where the pause left the running time and
// within a frame of the element's start (the time paused left out). On a
// clock whose time the element and the test each read by an estimate that
// moves, a run's bounds hold within `slack`.
void expect_runs_go_on(const std::vector<pad_log::seen>& buffers, const live_run& r, GstClockTime frame,
                       const char* what, GstClockTime slack = 0)
{
    SCOPED_TRACE(what);
    GstClockTime end = 0;
    int run = -1;
    for (const auto& b : buffers) {
        ASSERT_NE(b.running, GST_CLOCK_TIME_NONE) << "a buffer outside its segment in run " << b.run;
        ASSERT_GE(b.running + (b.run == run ? 0 : slack), end) << "running time going back in run " << b.run;
        end = b.end;
        if (b.run == run)
            continue;
        run = b.run;
        const auto resume = r.resumes.find(b.run);
        if (resume == r.resumes.end())
            continue;
        EXPECT_GE(b.running + slack, resume->second.first)
            << "run " << b.run << " starts at " << b.running / GST_MSECOND
            << " ms, before the running time the pause left, " << resume->second.first / GST_MSECOND << " ms";
        EXPECT_LT(b.running, resume->second.second + frame + slack)
            << "run " << b.run << " starts at " << b.running / GST_MSECOND << " ms, the element started by "
            << resume->second.second / GST_MSECOND << " ms";
    }
}

using vttest::test_clock;

struct stamp_case {
    const char* what;
    const char* node;
    int mode;
    long long ppm;  // the board's clocks against CLOCK_MONOTONIC
    test_clock clock = test_clock::system;
};
void PrintTo(const stamp_case& c, std::ostream* os)
{
    *os << c.what;
}
const stamp_case kStampCases[] = {
    {"multi-planar 1080i25", captest::kMplaneNode, 2, 0},
    {"separate nodes 1080i25", captest::kSeparateNode, 2, 0},
    {"multi-planar 720p50, board 2000 ppm slow", captest::kMplaneNode, 6, -2000},
    {"separate nodes 576i25, board 2000 ppm fast", captest::kSeparateNode, 0, 2000},
    {"separate nodes 576i25 on a clock years ahead", captest::kSeparateNode, 0, 0, test_clock::years_ahead},
    {"separate nodes 576i25 on a network clock", captest::kSeparateNode, 0, 0, test_clock::network},
};

// The cases' board, in a folder of their own, and the paced ALSA device.
template <typename Case>
class live_fixture : public ::testing::TestWithParam<Case> {
protected:
    harness::temp_dir dir;
    scoped_env plugin{"VT_ALSA_PLUGIN", harness::alsa_plugin_library()};
    void TearDown() override { EXPECT_GE(vtemu_reload(), 0); }
};

using CaptureLiveStamps = live_fixture<stamp_case>;

// Every picture's stamp is the running time at which the board began
// capturing its frame, to the microsecond (the separate node's buffer time
// stamps count microseconds), in every run and whatever the board's clock
// does; the sound keeps to its pictures, at the clock's pace. (A run's
// first frame is placed by its end alone, before the board's pace is
// known: it may be off by the drift over a frame, 80 us at 2000 ppm and 25
// frames a second. A stamp by the frame count would be off by 2 ms after a
// second.) On a network clock only what holds whatever its estimate of its
// provider does is judged: the runs play, buffers flow, and every stamp is
// on that clock, within the estimate's movement (a stamp on any other clock
// would be off by years).
TEST_P(CaptureLiveStamps, EachBufferCarriesTheRunningTimeOfItsCapture)
{
    const stamp_case& c = GetParam();
    ASSERT_TRUE(load_recording_board(dir, c.mode, c.ppm));
    const vt_board_rate rate = vt_board_formats_full[c.mode].fps_r;
    const GstClockTime frame = gst_util_uint64_scale_int(GST_SECOND, rate.den, rate.num);
    const vttest::pipeline_clock chosen(c.clock);
    ASSERT_TRUE(chosen.ready()) << "the pipeline's clock could not be made";
    vttest::network_clock* const net = chosen.net();
    // How far a stamp may lie from its capture beyond what the board itself
    // allows: the element reads a clock other than the system clock between
    // two monotonic readings at most 20 us apart, so that reading is off by
    // up to 10 us; a network clock's estimate moves by its exchanges, by
    // milliseconds on a busy machine, which the element and the test each
    // read at other moments.
    const GstClockTime slack = c.clock == test_clock::network       ? 50 * GST_MSECOND
                               : c.clock == test_clock::years_ahead ? 10 * GST_USECOND
                                                                    : 0;
    const bool exact = c.clock != test_clock::network;
    live_run r(capture_pipeline(c.node, c.mode, "queue ! fakesink sync=false", "fakesink sync=false"));
    ASSERT_NE(r.pipe, nullptr);
    chosen.use_in(r.pipe);
    pad_log pictures, sound;
    for (pad_log* l : {&pictures, &sound}) {
        l->pipe = r.pipe;
        l->run = &r.run;
    }
    pictures.attach(r.cap, "src_video");
    sound.attach(r.cap, "src_audio0");
    {
        captest::stdout_capture quiet;
        r.play("start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int i = 0; i < 3; ++i) {
            r.change(GST_STATE_PAUSED, "pause " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + 100 * i));
            r.play("resume " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        r.change(GST_STATE_NULL, "stop");
    }
    for (const auto& f : r.faults)
        ADD_FAILURE() << f;
    const auto pics = pictures.taken(), snd = sound.taken();
    ASSERT_GT(pics.size(), 50u);
    ASSERT_GT(snd.size(), 10u);
    expect_runs_go_on(pics, r, frame, "pictures", slack);
    expect_runs_go_on(snd, r, frame, "sound", slack);

    const std::vector<GstClockTime> starts = frame_starts(record_of(dir, c.node));
    ASSERT_FALSE(starts.empty());
    // The clock's time less CLOCK_MONOTONIC's, which puts a stamp on the
    // board's records: exact but for the network clock, read once.
    std::int64_t offset = c.clock == test_clock::years_ahead ? vttest::kYearsAhead : 0;
    if (net) {
        ASSERT_TRUE(net->offset(offset, 1000000)) << "no reading of the network clock 1 ms close in 1000 tries";
    }
    const auto monotonic = [offset](GstClockTime absolute) {
        return static_cast<GstClockTime>(static_cast<std::int64_t>(absolute) - offset);
    };
    const GstClockTime tolerance =
        5 * GST_USECOND + gst_util_uint64_scale(frame, static_cast<guint64>(std::llabs(c.ppm)), 1000000) + slack;
    std::map<int, int> per_run;
    for (const auto& p : pics) {
        const GstClockTime off = nearest(starts, monotonic(p.absolute));
        ASSERT_LE(off, tolerance) << "a picture of run " << p.run << " stamped " << off / GST_USECOND
                                  << " us off the start of any frame the board captured";
        ++per_run[p.run];
    }
    EXPECT_EQ(per_run.size(), 4u) << "runs with pictures";

    if (!exact) {
        // The sound is on that clock too: within the board's captures, the
        // first frame of a run beginning up to a frame after its start.
        for (const auto& s : snd) {
            const GstClockTime at = monotonic(s.absolute);
            ASSERT_GE(at + frame + slack, starts.front()) << "sound of run " << s.run << " before any capture";
            ASSERT_LE(at, starts.back() + frame + slack) << "sound of run " << s.run << " after every capture";
        }
        return;
    }

    if (mplane(c.node)) {
        // Each frame's sound starts with its picture (but at a pause, where
        // the two senders part: the last frame's sound may go without it).
        std::vector<GstClockTime> picture_times;
        std::map<int, GstClockTime> last_picture;
        for (const auto& p : pics) {
            picture_times.push_back(p.running);
            last_picture[p.run] = std::max(last_picture[p.run], p.running);
        }
        std::sort(picture_times.begin(), picture_times.end());
        for (const auto& s : snd) {
            if (s.running > last_picture[s.run])
                continue;
            ASSERT_LE(nearest(picture_times, s.running), GST_SECOND / 48000)
                << "sound at " << s.running << " starts with no picture";
        }
    } else {
        // The sound of a run runs on without gaps, at the clock's pace: the
        // board's 48 kHz take 10^6 / (10^6 + ppm) as long on the clock.
        // The pad takes what the peer does: 16-bit stereo here.
        struct span {
            GstClockTime first = GST_CLOCK_TIME_NONE, end = 0;
            guint64 samples = 0;
        };
        std::map<int, span> spans;
        for (const auto& s : snd) {
            span& x = spans[s.run];
            if (x.first == GST_CLOCK_TIME_NONE)
                x.first = s.running;
            else
                ASSERT_LE(std::max(s.running, x.end) - std::min(s.running, x.end), GST_USECOND)
                    << "sound of run " << s.run << " broken at " << s.running;
            x.end = s.end;
            x.samples += s.bytes / 4;
        }
        for (const auto& x : spans) {
            const double expected =
                static_cast<double>(x.second.samples) * 1e9 / 48000 * 1e6 / (1e6 + static_cast<double>(c.ppm));
            EXPECT_NEAR(static_cast<double>(x.second.end - x.second.first), expected, 200e3)
                << "run " << x.first << ": " << x.second.samples << " samples";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureLiveStamps, ::testing::ValuesIn(kStampCases), case_name<stamp_case>);

// What a syncing sink made of the pictures: its own counts, read at the end
// of each run (it counts anew from each start).
struct sink_counts {
    guint64 rendered = 0, dropped = 0;
};
sink_counts counts_of(GstElement* pipe, const char* name)
{
    sink_counts out;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), name);
    if (!sink)
        return out;
    GstStructure* st = nullptr;
    g_object_get(sink, "stats", &st, nullptr);
    if (st) {
        gst_structure_get_uint64(st, "rendered", &out.rendered);
        gst_structure_get_uint64(st, "dropped", &out.dropped);
        gst_structure_free(st);
    }
    gst_object_unref(sink);
    return out;
}

struct sync_case {
    const char* what;
    const char* node;
    int mode;
};
void PrintTo(const sync_case& c, std::ostream* os)
{
    *os << c.what;
}
const sync_case kSyncCases[] = {
    {"multi-planar 576i25", captest::kMplaneNode, 0},
    {"multi-planar 1080i25", captest::kMplaneNode, 2},
    {"separate nodes 576i25", captest::kSeparateNode, 0},
    {"separate nodes 1080i25", captest::kSeparateNode, 2},
};

using CaptureLiveSync = live_fixture<sync_case>;

// A picture sink that drops what comes more than 20 ms late, as GStreamer's
// video sinks do, renders the pictures, with the sound into a syncing sink
// beside it, run after run: the pads answer LATENCY as a live source, with
// the delay they add. (Judged by the sink's own clock: a pace check, run
// in the plain build.)
TEST_P(CaptureLiveSync, SyncingSinksRenderThePictures)
{
    const sync_case& c = GetParam();
    ASSERT_TRUE(load_recording_board(dir, c.mode));
    live_run r(capture_pipeline(c.node, c.mode, "queue ! fakesink name=v sync=true qos=true max-lateness=20000000",
                                "fakesink name=a sync=true"));
    ASSERT_NE(r.pipe, nullptr);
    const vt_board_rate rate = vt_board_formats_full[c.mode].fps_r;
    const GstClockTime frame = gst_util_uint64_scale_int(GST_SECOND, rate.den, rate.num);
    std::vector<sink_counts> runs;
    gboolean live = FALSE;
    GstClockTime min = 0, max = 0;
    {
        captest::stdout_capture quiet;
        for (int i = 0; i < 4; ++i) {
            r.play("run " + std::to_string(i));
            if (i == 0) {
                GstQuery* q = gst_query_new_latency();
                if (gst_element_query(r.pipe, q))
                    gst_query_parse_latency(q, &live, &min, &max);
                gst_query_unref(q);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 2000 : 800));
            runs.push_back(counts_of(r.pipe, "v"));
            r.change(GST_STATE_PAUSED, "pause " + std::to_string(i));
        }
        r.change(GST_STATE_NULL, "stop");
    }
    for (const auto& f : r.faults)
        ADD_FAILURE() << f;
    EXPECT_TRUE(live) << "the pipeline is not live";
    EXPECT_GT(min, frame) << "a frame is stamped with its start and read once complete";
    EXPECT_GE(max, min);
    guint64 rendered = 0, dropped = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_GE(runs[i].rendered * frame, (i == 0 ? 1000 : 400) * GST_MSECOND)
            << "run " << i << ": " << runs[i].rendered << " rendered, " << runs[i].dropped << " dropped";
        rendered += runs[i].rendered;
        dropped += runs[i].dropped;
    }
    EXPECT_LE(dropped * 50, rendered + dropped) << rendered << " rendered, " << dropped << " dropped";
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureLiveSync, ::testing::ValuesIn(kSyncCases), case_name<sync_case>);

// The sound of each node kind comes within the latency its pad answers: a
// buffer is pushed no later than its pad's LATENCY answer after the running
// time it was captured at, at every start and resume too, before two
// pictures have placed the single-planar node's sound on their time line. A
// syncing sound sink then plays all of it. (Judged by the pipeline's clock:
// a pace check, run in the plain build.)
TEST(CaptureLive, SoundComesWithinTheLatencyItsPadAnswers)
{
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    for (const char* node : {captest::kSeparateNode, captest::kMplaneNode}) {
        SCOPED_TRACE(node);
        harness::temp_dir dir;
        ASSERT_TRUE(load_recording_board(dir, 0));
        live_run r(capture_pipeline(node, 0, "queue ! fakesink sync=true", "fakesink sync=true"));
        ASSERT_NE(r.pipe, nullptr);
        pad_log sound;
        sound.pipe = r.pipe;
        sound.run = &r.run;
        sound.attach(r.cap, "src_audio0");
        GstPad* pad = gst_element_get_static_pad(r.cap, "src_audio0");
        ASSERT_NE(pad, nullptr);
        GstClockTime answer = 0, pipeline_latency = 0;
        {
            captest::stdout_capture quiet;
            for (int i = 0; i < 4; ++i) {
                r.play("run " + std::to_string(i));
                if (i == 0) {
                    GstQuery* q = gst_query_new_latency();
                    gboolean live = FALSE;
                    GstClockTime max = 0;
                    if (gst_pad_query(pad, q))
                        gst_query_parse_latency(q, &live, &answer, &max);
                    gst_query_unref(q);
                    q = gst_query_new_latency();
                    if (gst_element_query(r.pipe, q))
                        gst_query_parse_latency(q, &live, &pipeline_latency, &max);
                    gst_query_unref(q);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 1500 : 700));
                r.change(GST_STATE_PAUSED, "pause " + std::to_string(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * i));
            }
            r.change(GST_STATE_NULL, "stop");
        }
        gst_object_unref(pad);
        for (const auto& f : r.faults)
            ADD_FAILURE() << f;
        ASSERT_GT(answer, 0u) << "the sound pad answered no latency";
        EXPECT_GE(pipeline_latency, answer);
        const auto snd = sound.taken();
        ASSERT_GT(snd.size(), 20u);
        // Every run's first sound, and nearly all the rest, within the pad's
        // answer; none later than the pipeline's latency, which the sinks
        // wait. (A busy machine may hold a thread back now and then: a
        // look of the capture thread more is let pass for a run's first,
        // and one buffer in twenty.)
        const GstClockTime look = std::chrono::duration_cast<std::chrono::nanoseconds>(vt_capture::kIdleWait).count();
        std::map<int, GstClockTime> first_delay;
        size_t late = 0;
        for (const auto& b : snd) {
            ASSERT_NE(b.pushed, GST_CLOCK_TIME_NONE);
            const GstClockTime delay = b.pushed > b.running ? b.pushed - b.running : 0;
            first_delay.emplace(b.run, delay);
            late += delay > answer;
            EXPECT_LE(delay, pipeline_latency) << "sound of run " << b.run << " at " << b.running / GST_MSECOND
                                               << " ms pushed " << delay / GST_MSECOND << " ms after its capture";
        }
        EXPECT_EQ(first_delay.size(), 4u) << "runs with sound";
        for (const auto& f : first_delay)
            EXPECT_LE(f.second, answer + look)
                << "run " << f.first << ": its first sound pushed " << f.second / GST_MSECOND
                << " ms after its capture, the pad answers " << answer / GST_MSECOND << " ms";
        EXPECT_LE(late * 20, snd.size()) << late << " of " << snd.size() << " sound buffers pushed later than the "
                                         << answer / GST_MSECOND << " ms the pad answers";
    }
}

// A picture branch slower than the frame rate (50 ms a picture) behind a
// queue of two: after every resume it takes as many pictures as it can in
// each second, and every resume reaches PLAYING. The frames it cannot take
// wait in the pool; what was captured while paused is not pushed.
TEST(CaptureLive, SlowPictureBranchTakesWhatItCanAfterEveryResume)
{
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    for (const char* node : {captest::kMplaneNode, captest::kSeparateNode}) {
        SCOPED_TRACE(node);
        harness::temp_dir dir;
        ASSERT_TRUE(load_recording_board(dir, 0));
        live_run r(capture_pipeline(node, 0,
                                    "identity sleep-time=50000 ! queue max-size-buffers=2 ! fakesink name=v "
                                    "sync=false",
                                    "fakesink sync=false"));
        ASSERT_NE(r.pipe, nullptr);
        std::atomic<int> pictures{0};
        GstElement* sink = gst_bin_get_by_name(GST_BIN(r.pipe), "v");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer n) {
                ++*static_cast<std::atomic<int>*>(n);
                return GST_PAD_PROBE_OK;
            },
            &pictures, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        struct run_seen {
            int pictures;
            double seconds;
        };
        std::vector<run_seen> runs;
        {
            captest::stdout_capture quiet;
            for (int i = 0; i < 6; ++i) {
                r.play("run " + std::to_string(i));
                const int before = pictures.load();
                const auto t0 = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                const int taken = pictures.load() - before;
                runs.push_back({taken, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()});
                r.change(GST_STATE_PAUSED, "pause " + std::to_string(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * i));
            }
            r.change(GST_STATE_NULL, "stop");
        }
        for (const auto& f : r.faults)
            ADD_FAILURE() << f;
        // The branch takes a picture every 50 ms at most; a run's first
        // takes the wait for its first frame and the branch's own step.
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_GE(runs[i].pictures, static_cast<int>(runs[i].seconds * 20) - 3)
                << "run " << i << ": " << runs[i].pictures << " pictures in " << runs[i].seconds << " s";
    }
}

// The application's end of stream (gst-launch-1.0 -e on Ctrl-C) ends each
// stream behind the last frame captured before it was asked for, also when
// the capture thread had fallen behind the board: what the device holds of
// before the end still goes, nothing captured after it does. The thread is
// held behind here on its look at the picture pad's peer, as a starved one
// falls behind. The multi-planar node's sound, which comes with its frames,
// ends with them.
TEST(CaptureLive, EndOfStreamTakesTheFramesCapturedBeforeIt)
{
    scoped_env plugin("VT_ALSA_PLUGIN", harness::alsa_plugin_library());
    for (const char* node : {captest::kMplaneNode, captest::kSeparateNode}) {
        SCOPED_TRACE(node);
        harness::temp_dir dir;
        ASSERT_TRUE(load_recording_board(dir, 2));
        const GstClockTime frame = 40 * GST_MSECOND;
        live_run r(capture_pipeline(node, 2, "fakesink sync=false", "fakesink sync=false"));
        ASSERT_NE(r.pipe, nullptr);
        pad_log pictures, sound;
        for (pad_log* l : {&pictures, &sound}) {
            l->pipe = r.pipe;
            l->run = &r.run;
        }
        pictures.attach(r.cap, "src_video");
        sound.attach(r.cap, "src_audio0");
        GstClockTime asked = 0;
        bool ended = false;
        {
            captest::stdout_capture quiet;
            r.play("start");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            GstPad* pad = gst_element_get_static_pad(r.cap, "src_video");
            ASSERT_NE(pad, nullptr);
            GST_OBJECT_LOCK(pad);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            GstClock* clock = gst_element_get_clock(r.pipe);
            asked = gst_clock_get_time(clock);
            gst_object_unref(clock);
            gst_element_send_event(r.pipe, gst_event_new_eos());
            GST_OBJECT_UNLOCK(pad);
            gst_object_unref(pad);
            GstBus* bus = gst_element_get_bus(r.pipe);
            GstMessage* m =
                gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            ended = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
            if (m)
                gst_message_unref(m);
            gst_object_unref(bus);
            r.change(GST_STATE_NULL, "stop");
        }
        for (const auto& f : r.faults)
            ADD_FAILURE() << f;
        EXPECT_TRUE(ended) << "no end of stream within 10 s";
        const auto pics = pictures.taken();
        ASSERT_FALSE(pics.empty());
        // The last picture ends within a frame before the ask (the frame
        // under way then was not complete), and none after it.
        const GstClockTime last = pics.back().absolute + (pics.back().end - pics.back().running);
        EXPECT_LE(last, asked) << "a picture captured after the end was asked for";
        EXPECT_GE(last + frame, asked) << "the pictures end " << (asked - last) / GST_MSECOND
                                       << " ms before the end was asked for";
        if (mplane(node)) {
            const auto snd = sound.taken();
            ASSERT_FALSE(snd.empty());
            const GstClockTime sound_end = snd.back().absolute + (snd.back().end - snd.back().running);
            EXPECT_NEAR(static_cast<double>(sound_end), static_cast<double>(last), static_cast<double>(GST_MSECOND))
                << "the sound ends " << (static_cast<double>(last) - static_cast<double>(sound_end)) / 1e6
                << " ms before the pictures";
        }
    }
}

}  // namespace
