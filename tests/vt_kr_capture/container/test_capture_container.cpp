// Recordings into a container as a user makes them: pictures and two sound
// lines, each through a queue, into matroskamux and a file, on both node
// kinds; the file is read back with matroskademux. What the board captured
// while the pipeline played (its records of completed input frames) is what
// the file must hold, in order, across pauses; a slow branch never holds a
// state change. Every buffer carries the pipeline's running time of its
// capture: a resume goes on where the pause left the running time, with
// what was captured after it.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording_board.h"

namespace {

namespace harness = vtemu::harness;
using captest::record_of;
using captest::scoped_env;
using clock_type = std::chrono::steady_clock;

// Mode 2, 1080i25: a frame every 40 ms.
constexpr int kMode = 2;
constexpr GstClockTime kFrame = 40 * GST_MSECOND;
constexpr std::chrono::seconds kChangeBound{2};
const char* const kCapturePads[] = {"src_video", "src_audio0", "src_audio1"};
// Frames a run may lose at its edges, counted against the frames the board
// completed between the state reached and the call that ended the run: at
// most a frame or two, also under a parallel ctest and in a sanitizer
// build. On a busy machine the end of stream may also find the capture
// thread behind the board, and what it had not read stays in the device: a
// few frames, but up to a second in a sanitizer build, whose multi-planar
// thread barely keeps pace there (seen: 0 to 25 frames).
constexpr size_t kLostPerRun = 2;
#ifdef VT_SANITIZED
constexpr size_t kLostAtEnd = 30;
#else
constexpr size_t kLostAtEnd = 3;
#endif

uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

struct node_case {
    const char* what;
    const char* node;
};
void PrintTo(const node_case& c, std::ostream* os)
{
    *os << c.what;
}
const node_case kNodes[] = {{"multi-planar", captest::kMplaneNode}, {"separate nodes", captest::kSeparateNode}};

// Frames the board completed within the spans (CLOCK_MONOTONIC, as its
// records are stamped) the pipeline played.
size_t frames_played(const std::string& rec, const std::vector<std::pair<uint64_t, uint64_t>>& spans)
{
    size_t n = 0;
    for (const auto& r : vtemu::read_records(rec)) {
        if (r.header.slot_field != 0)
            continue;  // the second field of a frame
        for (const auto& s : spans)
            if (r.header.time_ns >= s.first && r.header.time_ns <= s.second) {
                ++n;
                break;
            }
    }
    return n;
}

std::string ms(GstClockTime t)
{
    return std::to_string(t / GST_MSECOND) + " ms";
}

// What went out of each of the element's pads, run by run (a run: the
// test's count of resumes when the pad's segment went out): each
// segment's mapping and each buffer's running time; and, for each resume,
// the pipeline's running time when it began (where the pause left it) and
// once the element had started.
struct run_log {
    struct resume_seen {
        GstClockTime from, started;
    };
    std::map<int, resume_seen> resumes;
    struct segment_seen {
        int run;
        GstClockTimeDiff mapping;  // running time less stream time
    };
    struct buffer_seen {
        int run;
        GstClockTime running, end;
    };
    std::mutex cs;
    std::atomic<int> run{0};
    std::map<std::string, std::vector<segment_seen>> segments;
    std::map<std::string, std::vector<buffer_seen>> buffers;
    std::map<std::string, GstSegment> current;

    void attach(GstElement* cap, const char* name)
    {
        GstPad* pad = gst_element_get_static_pad(cap, name);
        if (!pad)
            return;
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &run_log::probe, this, nullptr);
        gst_object_unref(pad);
    }
    static GstPadProbeReturn probe(GstPad* pad, GstPadProbeInfo* info, gpointer self)
    {
        auto* log = static_cast<run_log*>(self);
        const std::string name = GST_PAD_NAME(pad);
        std::lock_guard<std::mutex> lock(log->cs);
        GstSegment& seg = log->current[name];
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(ev) != GST_EVENT_SEGMENT)
                return GST_PAD_PROBE_OK;
            const GstSegment* in = nullptr;
            gst_event_parse_segment(ev, &in);
            gst_segment_copy_into(in, &seg);
            log->segments[name].push_back(
                {log->run.load(), static_cast<GstClockTimeDiff>(seg.base) - static_cast<GstClockTimeDiff>(seg.start)});
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstClockTime rt = gst_segment_to_running_time(&seg, GST_FORMAT_TIME, GST_BUFFER_PTS(b));
        const GstClockTime d = GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : 0;
        log->buffers[name].push_back({log->segments[name].empty() ? -1 : log->segments[name].back().run, rt,
                                      rt == GST_CLOCK_TIME_NONE ? rt : rt + d});
        return GST_PAD_PROBE_OK;
    }
};

// The running time across the runs: each pad's goes on from where its last
// buffer ended; within a run every pad has the one mapping from stream to
// running time, so sound stays on its pictures; and a resume goes on where
// the pause left the pipeline's running time, with what was captured after
// it: each pad's first buffer of the run no earlier than that, and no later
// than the first frame the element could capture once started (sound cut
// to the sample there, the pictures from the frame after), never the time
// paused later.
void expect_one_time_line(run_log& log)
{
    std::lock_guard<std::mutex> lock(log.cs);
    std::map<int, std::map<std::string, GstClockTime>> firsts;  // run: each pad's first running time
    for (const auto& pad : log.buffers) {
        SCOPED_TRACE(pad.first);
        GstClockTime end = 0;
        for (const auto& b : pad.second) {
            ASSERT_NE(b.running, GST_CLOCK_TIME_NONE) << "a buffer outside its segment in run " << b.run;
            ASSERT_GE(b.running, end) << "running time going back in run " << b.run;
            end = b.end;
            firsts[b.run].emplace(pad.first, b.running);
        }
    }
    std::map<int, std::map<std::string, GstClockTimeDiff>> mappings;
    for (const auto& pad : log.segments)
        for (const auto& seg : pad.second)
            mappings[seg.run].emplace(pad.first, seg.mapping);
    for (const auto& run : mappings)
        for (const auto& pad : run.second)
            EXPECT_EQ(pad.second, run.second.begin()->second)
                << "run " << run.first << ": " << pad.first << " is mapped "
                << (pad.second - run.second.begin()->second) / 1000 << " us from " << run.second.begin()->first;
    for (const auto& run : firsts) {
        const auto resume = log.resumes.find(run.first);
        if (resume == log.resumes.end())
            continue;
        for (const auto& pad : run.second) {
            EXPECT_GE(pad.second, resume->second.from)
                << "run " << run.first << ": " << pad.first << " starts at " << ms(pad.second)
                << ", before the running time the pause left, " << ms(resume->second.from);
            EXPECT_LT(pad.second, resume->second.started + kFrame)
                << "run " << run.first << ": " << pad.first << " starts at " << ms(pad.second)
                << ", the element started by " << ms(resume->second.started) << ": the time paused counted";
        }
    }
}

// The capture into the container, with an end-of-stream count on each of
// the element's pads.
struct muxed_recording {
    GstElement* pipe = nullptr;
    GstElement* cap = nullptr;
    std::map<std::string, std::unique_ptr<std::atomic<int>>> eos;
    // The state changes that went over the bound or failed.
    std::vector<std::string> faults;
    // The spans in which the pipeline played: from the call to play to the
    // end of the call to pause or of the stream; and within each, from the
    // state reached to the call that ended it, all of whose frames the
    // element must have captured.
    std::vector<std::pair<uint64_t, uint64_t>> played;
    std::vector<std::pair<uint64_t, uint64_t>> held;
    run_log runs;
    GstClockTime set_returned_at = GST_CLOCK_TIME_NONE;
    // The pipeline's running time once the stream had ended: all it played,
    // the time paused left out.
    GstClockTime running_at_end = 0;
    std::string element_said;

    muxed_recording(const char* node, const std::string& path, bool slow)
    {
        captest::init();
        const std::string desc = std::string("vtkrcapture name=c v4l2=") + node + " mode=" + std::to_string(kMode) +
                                 " alsa=vt_paced number_of_audio_lines=2 c.src_video ! " +
                                 (slow ? "identity sleep-time=100000 ! " : "") +
                                 "queue ! matroskamux name=m ! filesink location=" + path +
                                 " c.src_audio0 ! queue ! m. c.src_audio1 ! queue ! m.";
        pipe = gst_parse_launch(desc.c_str(), nullptr);
        if (!pipe)
            return;
        cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        for (const char* name : kCapturePads)
            runs.attach(cap, name);
        for (const char* name : kCapturePads) {
            auto& count = eos[name];
            count = std::make_unique<std::atomic<int>>(0);
            GstPad* pad = gst_element_get_static_pad(cap, name);
            if (!pad)
                continue;
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                [](GstPad*, GstPadProbeInfo* info, gpointer n) {
                    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
                        ++*static_cast<std::atomic<int>*>(n);
                    return GST_PAD_PROBE_OK;
                },
                count.get(), nullptr);
            gst_object_unref(pad);
        }
    }
    ~muxed_recording()
    {
        if (!pipe)
            return;
        gst_element_set_state(pipe, GST_STATE_NULL);
        if (cap)
            gst_object_unref(cap);
        gst_object_unref(pipe);
    }
    muxed_recording(const muxed_recording&) = delete;
    muxed_recording& operator=(const muxed_recording&) = delete;

    // A state change, to its end: it must return, and the pipeline reach
    // the state, within the bound.
    void change(GstState to, const std::string& what)
    {
        const auto t0 = clock_type::now();
        GstStateChangeReturn ret = gst_element_set_state(pipe, to);
        // The element changes its state within the call (the sinks may
        // finish theirs later).
        set_returned_at = vttest::running_time_now(pipe);
        if (ret == GST_STATE_CHANGE_ASYNC)
            ret = gst_element_get_state(pipe, nullptr, nullptr, 2 * GST_SECOND);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0);
        if (ret == GST_STATE_CHANGE_FAILURE || ret == GST_STATE_CHANGE_ASYNC)
            faults.push_back(what + ": " + gst_element_state_change_return_get_name(ret));
        if (took > kChangeBound)
            faults.push_back(what + ": took " + std::to_string(took.count()) + " ms");
    }
    // Plays for `ms`, its span noted.
    void play_for(int ms, const std::string& what)
    {
        const uint64_t from = monotonic_ns();
        // Where the pause left the running time: a resume goes on from it.
        const GstClockTime paused_at = gst_element_get_start_time(pipe);
        if (!played.empty())
            ++runs.run;
        change(GST_STATE_PLAYING, what);
        if (!played.empty()) {
            std::lock_guard<std::mutex> lock(runs.cs);
            runs.resumes[runs.run] = {paused_at, set_returned_at};
        }
        held.emplace_back(monotonic_ns(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        played.emplace_back(from, 0);
    }
    void pause(const std::string& what)
    {
        held.back().second = monotonic_ns();
        change(GST_STATE_PAUSED, what);
        played.back().second = monotonic_ns();
    }
    // The application's end of stream (gst-launch-1.0 -e on Ctrl-C), to the
    // pipeline's EOS; true when it came within the bound.
    bool end()
    {
        if (!held.empty() && held.back().second == 0)
            held.back().second = monotonic_ns();
        gst_element_send_event(pipe, gst_event_new_eos());
        GstBus* bus = gst_element_get_bus(pipe);
        GstMessage* m =
            gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        if (!played.empty() && played.back().second == 0)
            played.back().second = monotonic_ns();
        running_at_end = vttest::running_time_now(pipe);
        // What the element says of the run, for a failure's message: the
        // pictures pushed, the frames the device lost, its last error.
        if (cap) {
            vt_capture_statistics& st = captest::engine(cap)->statistics();
            element_said = "the element pushed " + std::to_string(st.m_video.nPushIndexFrame.load()) +
                           " pictures in its last run, the device lost " +
                           std::to_string(st.m_video.nDroppedFrame.load()) + " frames; last error \"" +
                           st.m_video.last_error() + "\"";
        }
        const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (m)
            gst_message_unref(m);
        change(GST_STATE_NULL, "to NULL");
        return ok;
    }
    void expect_eos_on_every_pad() const
    {
        for (const auto& e : eos)
            EXPECT_EQ(e.second->load(), 1) << "end-of-stream events on " << e.first;
    }
};

// One stream of the file as matroskademux gives it back.
struct stream {
    std::vector<GstClockTime> pts;
    std::vector<size_t> sizes;
    int bytes_per_second = 0;  // raw sound; 0 for pictures

    GstClockTime first() const { return pts.empty() ? 0 : pts.front(); }
    // The time the packets cover: pictures a frame each, sound by its bytes.
    GstClockTime covered() const
    {
        if (!bytes_per_second)
            return pts.size() * kFrame;
        uint64_t bytes = 0;
        for (size_t s : sizes)
            bytes += s;
        return gst_util_uint64_scale(bytes, GST_SECOND, static_cast<uint64_t>(bytes_per_second));
    }
    // The span from the first packet's time to the end of the last.
    GstClockTime span(GstClockTime last_length) const
    {
        return pts.empty() ? 0 : pts.back() + last_length - pts.front();
    }
    // The first packet whose time is before the one ahead of it; -1 none.
    long going_back() const
    {
        for (size_t i = 1; i < pts.size(); ++i)
            if (pts[i] < pts[i - 1])
                return static_cast<long>(i);
        return -1;
    }
};

struct read_back_sink {
    stream s;
    std::mutex cs;
    static GstPadProbeReturn probe(GstPad* pad, GstPadProbeInfo* info, gpointer self)
    {
        auto* r = static_cast<read_back_sink*>(self);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard<std::mutex> lock(r->cs);
        r->s.pts.push_back(GST_BUFFER_PTS(b));
        r->s.sizes.push_back(gst_buffer_get_size(b));
        if (!r->s.bytes_per_second)
            if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
                GstAudioInfoLite info_lite;
                if (info_lite.read(caps))
                    r->s.bytes_per_second = info_lite.bytes_per_second;
                gst_caps_unref(caps);
            }
        return GST_PAD_PROBE_OK;
    }
    // The bytes a second of raw sound caps; 0 for others.
    struct GstAudioInfoLite {
        int bytes_per_second = 0;
        bool read(GstCaps* caps)
        {
            const GstStructure* st = gst_caps_get_structure(caps, 0);
            if (!st || !gst_structure_has_name(st, "audio/x-raw"))
                return false;
            int rate = 0, channels = 0;
            const char* format = gst_structure_get_string(st, "format");
            if (!format || !gst_structure_get_int(st, "rate", &rate) ||
                !gst_structure_get_int(st, "channels", &channels))
                return false;
            const int width = std::string(format).find("32") != std::string::npos ? 4 : 2;
            bytes_per_second = rate * channels * width;
            return true;
        }
    };
};

// The file's pictures and two sound lines, in the order the demuxer gives
// them back.
std::map<std::string, stream> read_file(const std::string& path)
{
    const std::string desc = "filesrc location=" + path +
                             " ! matroskademux name=d d.video_0 ! queue ! fakesink name=video sync=false"
                             " d.audio_0 ! queue ! fakesink name=audio0 sync=false"
                             " d.audio_1 ! queue ! fakesink name=audio1 sync=false";
    GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
    if (!pipe)
        return {};
    std::map<std::string, std::unique_ptr<read_back_sink>> sinks;
    for (const char* name : {"video", "audio0", "audio1"}) {
        auto& s = sinks[name];
        s = std::make_unique<read_back_sink>();
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), name);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, read_back_sink::probe, s.get(), nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipe);
    GstMessage* m =
        gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) << "the file read back to its end";
    if (m)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
    std::map<std::string, stream> out;
    for (auto& s : sinks)
        out[s.first] = s.second->s;
    return out;
}

// What every recording's file must hold: each stream in order, the
// pictures a frame a packet with no gap or overlap, the sound lines
// covering the pictures' time; `runs` starts of capture, each of which may
// lose a frame or two at its edges. `played` counts the frames of the
// pipeline's whole spans of play, `held` those of the spans in which it
// surely played (the frames it must hold); `running` is the running time
// the pipeline played in all.
void expect_file_holds(const std::map<std::string, stream>& file, size_t played, size_t held, size_t runs,
                       GstClockTime running)
{
    ASSERT_EQ(file.count("video"), 1u);
    const stream& video = file.at("video");
    ASSERT_GT(video.pts.size(), 0u);
    const size_t frames = video.pts.size();
    // Every frame the board captured while playing, but for the edges of
    // each run.
    EXPECT_LE(frames, played + runs) << frames << " frames; board frames played: " << played;
    EXPECT_GE(frames + kLostPerRun * runs + kLostAtEnd, held)
        << frames << " frames; board frames surely played: " << held << ", played: " << played;
    // A frame a packet, never overlapping, and the time paused left out:
    // the pictures span no more than the pipeline's running time went on
    // while it played (a pause leaves a gap of the frames captured before
    // it but not yet read, and of the frame under way at the resume; a
    // start, of the time the element took to start its device).
    const GstClockTime span = video.span(kFrame);
    EXPECT_GE(span + kFrame, frames * kFrame) << frames << " frames span " << ms(span);
    EXPECT_LE(span, running) << frames << " frames span " << ms(span) << ", the pipeline played " << ms(running);
    EXPECT_EQ(video.going_back(), -1) << "picture packet going back";
    for (const char* line : {"audio0", "audio1"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(file.count(line), 1u);
        const stream& sound = file.at(line);
        ASSERT_GT(sound.pts.size(), 0u);
        ASSERT_GT(sound.bytes_per_second, 0);
        EXPECT_EQ(sound.going_back(), -1) << "sound packet going back";
        // The sound covers the pictures' time, starting with them, and no
        // more than the pipeline played. The multi-planar node's sound
        // comes with each frame; separate nodes read it on their own, from
        // the run's start to a little ahead of the pictures at its end (and
        // on where a busy machine lost pictures).
        EXPECT_GE(sound.covered() + (2 + runs) * kFrame, frames * kFrame)
            << "sound " << ms(sound.covered()) << " from " << ms(sound.first()) << ", the last packet at "
            << ms(sound.span(0) + sound.first()) << " in " << sound.pts.size() << " packets, for " << frames
            << " frames spanning " << ms(span) << " from " << ms(video.first());
        EXPECT_LE(sound.covered(), running)
            << "sound " << ms(sound.covered()) << ", the pipeline played " << ms(running);
        EXPECT_NEAR(static_cast<double>(sound.first()), static_cast<double>(video.first()),
                    static_cast<double>(kFrame / 2));
    }
}

class CaptureContainer : public ::testing::TestWithParam<node_case> {
protected:
    void SetUp() override { ASSERT_TRUE(captest::load_recording_board(dir, kMode)); }
    void TearDown() override { EXPECT_GE(vtemu_reload(), 0); }
    harness::temp_dir dir;
    scoped_env plugin{"VT_ALSA_PLUGIN", harness::alsa_plugin_library()};
};

TEST_P(CaptureContainer, PlainRecordingHoldsEveryFrameOfEachStream)
{
    const node_case& c = GetParam();
    const std::string path = dir.file("plain.mkv");
    std::map<std::string, stream> file;
    size_t played = 0, held = 0;
    GstClockTime running = 0;
    std::string said;
    {
        muxed_recording r(c.node, path, false);
        ASSERT_NE(r.pipe, nullptr);
        {
            captest::stdout_capture quiet;
            r.play_for(3000, "start");
            EXPECT_TRUE(r.end()) << "end of stream";
        }
        for (const auto& f : r.faults)
            ADD_FAILURE() << f;
        r.expect_eos_on_every_pad();
        expect_one_time_line(r.runs);
        played = frames_played(record_of(dir, c.node), r.played);
        held = frames_played(record_of(dir, c.node), r.held);
        running = r.running_at_end;
        said = r.element_said;
    }
    file = read_file(path);
    SCOPED_TRACE(said);
    expect_file_holds(file, played, held, 1, running);
    // One run: every stream a packet per frame on the multi-planar node,
    // whose sound comes with each frame.
    if (std::string(c.node) == captest::kMplaneNode) {
        for (const char* line : {"audio0", "audio1"}) {
            EXPECT_NEAR(static_cast<double>(file[line].pts.size()), static_cast<double>(file["video"].pts.size()), 1.0)
                << line;
        }
    }
}

TEST_P(CaptureContainer, PausesAndResumesKeepTheTimeLineGoingOn)
{
    const node_case& c = GetParam();
    const std::string path = dir.file("paused.mkv");
    constexpr int kCycles = 20;
    size_t played = 0, held = 0;
    GstClockTime running = 0;
    std::string said;
    {
        muxed_recording r(c.node, path, false);
        ASSERT_NE(r.pipe, nullptr);
        {
            captest::stdout_capture quiet;
            for (int i = 0; i < kCycles; ++i) {
                const std::string n = std::to_string(i);
                // 50 to 500 ms each, in no simple pattern.
                r.play_for(50 + (i * 173) % 450, "play " + n);
                r.pause("pause " + n);
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + (i * 97) % 450));
            }
            r.play_for(300, "last play");
            EXPECT_TRUE(r.end()) << "end of stream";
        }
        for (const auto& f : r.faults)
            ADD_FAILURE() << f;
        r.expect_eos_on_every_pad();
        expect_one_time_line(r.runs);
        played = frames_played(record_of(dir, c.node), r.played);
        held = frames_played(record_of(dir, c.node), r.held);
        running = r.running_at_end;
        said = r.element_said;
    }
    SCOPED_TRACE(said);
    expect_file_holds(read_file(path), played, held, kCycles + 1, running);
}

TEST_P(CaptureContainer, SlowPictureBranchHoldsNoStateChange)
{
    // The pictures' branch takes 100 ms a frame before its queue: the
    // picture sender is mostly inside a push when a pause comes.
    const node_case& c = GetParam();
    const std::string path = dir.file("slow.mkv");
    constexpr int kCycles = 8;
    muxed_recording r(c.node, path, true);
    ASSERT_NE(r.pipe, nullptr);
    bool ended = false;
    {
        captest::stdout_capture quiet;
        for (int i = 0; i < kCycles; ++i) {
            const std::string n = std::to_string(i);
            r.play_for(150 + (i * 131) % 300, "play " + n);
            r.pause("pause " + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + (i * 97) % 200));
        }
        r.play_for(300, "last play");
        ended = r.end();
    }
    for (const auto& f : r.faults)
        ADD_FAILURE() << f;
    EXPECT_TRUE(ended) << "end of stream";
    r.expect_eos_on_every_pad();
    expect_one_time_line(r.runs);
    // The pictures go at a tenth of their rate, and a pause mostly finds a
    // push held, which ends after the resume: still every stream in order,
    // no picture over another.
    std::map<std::string, stream> file = read_file(path);
    for (const char* s : {"video", "audio0", "audio1"}) {
        SCOPED_TRACE(s);
        EXPECT_GT(file[s].pts.size(), 0u);
        EXPECT_EQ(file[s].going_back(), -1) << "packet going back";
    }
    EXPECT_GE(file["video"].span(kFrame) + kFrame, file["video"].pts.size() * kFrame);
    // The time paused stays out of the file: each stream spans no more than
    // the running time the pipeline played.
    for (const char* s : {"video", "audio0", "audio1"})
        EXPECT_LE(file[s].span(kFrame), r.running_at_end)
            << s << ": " << ms(file[s].span(kFrame)) << ", the pipeline played " << ms(r.running_at_end);
}

INSTANTIATE_TEST_SUITE_P(BothNodeKinds, CaptureContainer, ::testing::ValuesIn(kNodes),
                         [](const ::testing::TestParamInfo<node_case>& info) {
                             return std::string(info.param.node) == captest::kMplaneNode ? "MultiPlanar" : "Separate";
                         });

}  // namespace
