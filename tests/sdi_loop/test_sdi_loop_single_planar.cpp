// The single-planar SDI loop with sound: the playout element plays its
// pictures, raw VBI rows and time codes on the single-planar video and VBI
// nodes and its two audio lines on the paced ALSA device "vt_paced"; the
// capture element reads the looped input and the ALSA device looped to that
// playback ("vt_paced_loop"). Every picture comes back once, in order, with
// its own VBI rows and time code; the sound comes back sample for sample
// (the 16-bit device keeps the top half of each word), without a gap or a
// repeat. On the wire, each picture's first sample airs at the start of the
// slot the picture airs in (to a few samples), picture for picture; and the
// capture side places the sound against the pictures as the wire carried it:
// the capture time of picture k's first sample less picture k's capture time
// equals, in board time, the air time of that sample less the start of the
// slot picture k aired in. Across pauses of the capture side alone, every
// run keeps the first run's offset, and the running time goes on without
// the time paused.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "common/scoped_thread.h"
#include "sdi_loop.h"

namespace {

using namespace sdiloop;

// ALSA through the test configuration; the playout's device recorded.
class alsa_env {
public:
    explicit alsa_env(const std::string& record)
    {
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        setenv("VT_ALSA_RECORD", record.c_str(), 1);
        unsetenv("VT_ALSA_LOOP_RECORD");
        unsetenv("VT_ALSA_SOURCE");
        snd_config_update_free_global();
    }
    ~alsa_env()
    {
        unsetenv("VT_ALSA_RECORD");
        snd_config_update_free_global();
    }
    alsa_env(const alsa_env&) = delete;
    alsa_env& operator=(const alsa_env&) = delete;
};

// One audio line as the capture element delivered it: the words of its two
// channels by sample position (the buffers' times on the 48 kHz grid).
struct captured_line {
    std::vector<std::uint32_t> words;  // two a sample
    std::string gap;                   // the first buffer that did not follow on its predecessor
};

captured_line join(const std::vector<got_buffer>& buffers)
{
    captured_line c;
    bool first = true;
    for (const got_buffer& b : buffers) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::llround(static_cast<double>(b.pts) * 48000 / 1e9));
        if (!first && at != c.words.size() / 2 && c.gap.empty())
            c.gap = "buffer at sample " + std::to_string(at) + " after " + std::to_string(c.words.size() / 2);
        c.words.resize(std::max<std::size_t>(c.words.size(), (at * 8 + b.bytes.size()) / 4));
        std::memcpy(c.words.data() + at * 2, b.bytes.data(), b.bytes.size() / 4 * 4);
        first = false;
    }
    return c;
}

struct sp_case {
    const char* name;
    int mode;
};

TEST(SdiLoop, SinglePlanarSoundVbiRowsAndTimeCodeComeBackFrameForFrame)
{
    ASSERT_TRUE(load_plugins());
    const sp_case cases[] = {{"single-planar 1080i25", 2}, {"single-planar 720p50", 6}};
    for (const sp_case& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.single_planar_recorded(c.mode));
        const output_report report(b);
        const std::string audio_rec = b.dir.file("audio.rec");
        const alsa_env alsa(audio_rec);
        feed f;
        f.mode = c.mode;
        f.audio_lines = 2;
        f.alsa = "vt_paced";
        f.alsa_in = "vt_paced_loop";
        f.top16 = true;
        f.timecode = true;
        f.vbi = vbi_node_geometry(c.mode);
        const loop_result r = run_loop(b, f, {"src_vbi"});
        int fps_n = 0, fps_d = 0;
        exact_rate(c.mode, fps_n, fps_d);

        std::vector<const got_buffer*> shown;
        std::uint32_t first = 0;
        ASSERT_NO_FATAL_FAILURE(expect_pictures_in_order(r, f.frames, shown, first));
        // The input ran before the output started: the first picture the
        // playout element was given aired first.
        EXPECT_EQ(first, 0u) << "the first pictures were lost";
        for (int i = 0; i < f.frames; ++i) {
            const got_buffer& g = *shown[static_cast<std::size_t>(i)];
            const std::uint32_t k = first + static_cast<std::uint32_t>(i);
            SCOPED_TRACE(k);
            ASSERT_NO_FATAL_FAILURE(expect_vbi_of_picture(r, g, static_cast<int>(k), f.vbi, fps_n, fps_d));
        }

        // The wire: which slot each picture aired in (its end), and when
        // each ALSA frame aired, both on CLOCK_MONOTONIC.
        std::map<std::uint32_t, std::int64_t> slot_end;
        for (const auto& x : vtemu::read_records(b.rec))
            if (!(x.header.flags & vtemu::record_repeat) && (x.header.flags & vtemu::record_marker) &&
                !slot_end.count(x.header.marker))
                slot_end[x.header.marker] = static_cast<std::int64_t>(x.header.time_ns);
        const int slowdown = slowdown_for(c.mode);
        const double slot_ns = 1e9 * fps_d / fps_n * slowdown;  // monotonic
        std::vector<std::uint16_t> aired;                       // top halves of line 0, channel 0, by wire position
        std::int64_t aired_t0 = 0;                              // wire position 0's time
        for (const auto& x : vtemu::read_records(audio_rec)) {
            const auto blob = x.blobs.find(vtemu::blob_type::pcm);
            if (blob == x.blobs.end() || x.header.height != 16 || x.header.width != 4)
                continue;
            if (aired.empty())
                aired_t0 = static_cast<std::int64_t>(x.header.time_ns) -
                           std::llround(static_cast<double>(x.header.slot) * 1e9 / 48000 * slowdown);
            aired.resize(std::max<std::size_t>(aired.size(), x.header.slot + x.header.sequence));
            for (std::uint32_t i = 0; i < x.header.sequence; ++i)
                std::memcpy(&aired[x.header.slot + i], blob->second.data() + i * 8u, 2);
        }
        ASSERT_FALSE(aired.empty()) << "the playout's ALSA device aired nothing in 16-bit, 4 channels";
        const auto aired_first = std::find_if(aired.begin(), aired.end(), [](std::uint16_t w) { return w != 0; });
        ASSERT_NE(aired_first, aired.end());
        const std::uint64_t w_first = static_cast<std::uint64_t>(aired_first - aired.begin());

        // The sound of each line, sample for sample, from its first sound on.
        std::int64_t capture_offset = 0;
        for (int l = 0; l < f.audio_lines; ++l) {
            SCOPED_TRACE(l);
            const captured_line line = join(r.audio[static_cast<std::size_t>(l)]);
            EXPECT_TRUE(line.gap.empty()) << line.gap;
            std::size_t c0 = 0;
            while (c0 < line.words.size() / 2 && line.words[2 * c0] == 0)
                ++c0;
            ASSERT_LT(c0, line.words.size() / 2) << "no sound captured";
            // The playout element places the sound once it knows the output's
            // slots, so the sound of the first pictures, which aired before,
            // is not played: the first sound is some sample of an early
            // picture. The sample count (12 bits) names it up to a multiple
            // of 4096; of those, the one whose picture aired when it aired.
            const std::uint64_t s_first = line.words[2 * c0] >> 20;
            const std::uint64_t k_last = first + static_cast<std::uint64_t>(f.frames) - 1;
            const std::uint64_t s_end = frame_sample(k_last + 1, fps_n, fps_d);
            const double air_first = static_cast<double>(aired_t0) +
                                     static_cast<double>(w_first) * 1e9 / 48000 * static_cast<double>(slowdown);
            std::uint64_t s0 = 0;
            double best = 0;
            bool found = false;
            for (std::uint64_t s = s_first; s < s_end; s += 4096) {
                std::uint64_t k = 0;
                while (frame_sample(k + 1, fps_n, fps_d) <= s)
                    ++k;
                if (!slot_end.count(kTag | static_cast<std::uint32_t>(k)))
                    continue;
                const double expected = static_cast<double>(slot_end[kTag | static_cast<std::uint32_t>(k)]) - slot_ns +
                                        static_cast<double>(s - frame_sample(k, fps_n, fps_d)) * 1e9 / 48000 *
                                            static_cast<double>(slowdown);
                if (!found || std::fabs(air_first - expected) < best) {
                    best = std::fabs(air_first - expected);
                    s0 = s;
                    found = true;
                }
            }
            ASSERT_TRUE(found) << "the first sound (count " << s_first << ") belongs to no picture that aired";
            // Only the sound of the pictures queued before the first slots
            // came back may be missing.
            ASSERT_LT(s0, frame_sample(first + 8, fps_n, fps_d)) << "the sound of more than the first pictures is lost";
            ASSERT_LE(c0 + (s_end - s0), line.words.size() / 2) << "the sound of the checked pictures was not captured";
            for (std::uint64_t s = s0; s < s_end; ++s)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(line.words[2 * (c0 + (s - s0)) + static_cast<std::uint64_t>(ch)],
                              ramp_word(s, l, ch, true) & 0xFFFF0000u)
                        << "sample " << s << " channel " << ch << ": lost, repeated or shifted";
            if (l != 0)
                continue;
            // Against the pictures: the capture side's offset of each
            // picture's first sample from the picture equals the wire's.
            bool have_offset = false;
            int checked = 0;
            for (int i = 0; i < f.frames; ++i) {
                const got_buffer& g = *shown[static_cast<std::size_t>(i)];
                const std::uint32_t k = first + static_cast<std::uint32_t>(i);
                SCOPED_TRACE(k);
                const std::uint64_t s_k = frame_sample(k, fps_n, fps_d);
                if (s_k < s0)
                    continue;  // its first sample did not air
                ++checked;
                const std::int64_t t_sound = std::llround(static_cast<double>(c0 + (s_k - s0)) * 1e9 / 48000);
                const std::int64_t offset = t_sound - static_cast<std::int64_t>(g.pts);
                if (!have_offset)
                    capture_offset = offset;
                have_offset = true;
                ASSERT_EQ(offset, capture_offset) << "the sound drifts against the pictures";
                ASSERT_TRUE(slot_end.count(kTag | k)) << "picture not in the output's record";
                const double air_sound =
                    static_cast<double>(aired_t0) + static_cast<double>(w_first + (s_k - s0)) * 1e9 / 48000 * slowdown;
                const double air_picture = static_cast<double>(slot_end[kTag | k]) - slot_ns;
                const double wire_offset = (air_sound - air_picture) / slowdown;  // board time
                // The picture's first sample airs with its slot's start.
                ASSERT_NEAR(wire_offset, 0.0, 8e9 / 48000)
                    << "wire offset " << wire_offset << " ns: the sound airs apart from its picture";
                // The ALSA device's first frame follows its trigger time stamp
                // by up to a sample, and a loaded machine may delay the stamp
                // a little more: a few samples' grace, far below any shift of
                // a read block or a frame.
                ASSERT_NEAR(static_cast<double>(offset), wire_offset, 8e9 / 48000)
                    << "capture offset " << offset << " ns, wire offset " << wire_offset << " ns";
            }
            EXPECT_GE(checked, f.frames - 8) << "too few pictures with their sound";
        }
    }
}

// The pause cases' sound: one line whose every sample carries its whole
// count through the 16-bit device (the top half of each word): the low 16
// bits on channel 0, the high ones on channel 1 with its top bit set, so
// that no sample is silence.
std::uint32_t count_word(std::uint64_t s, int ch)
{
    const std::uint32_t half =
        ch == 0 ? static_cast<std::uint32_t>(s & 0xFFFF) : 0x8000u | static_cast<std::uint32_t>((s >> 16) & 0x7FFF);
    return half << 16;
}

// The count of a sample from its channels' top halves; false for silence.
bool count_of(std::uint16_t ch0, std::uint16_t ch1, std::uint64_t& s)
{
    if (!(ch1 & 0x8000))
        return false;
    s = static_cast<std::uint64_t>(ch1 & 0x7FFF) << 16 | ch0;
    return true;
}

// The playout element fed from a thread for as long as it plays: numbered
// pictures and their counted sound, which the element holds back to its
// own pace.
class live_player {
public:
    live_player(const board& b, int mode)
    {
        const vt_board_format_full& row = vt_board_formats_full[mode];
        int fps_n = 0, fps_d = 0;
        exact_rate(mode, fps_n, fps_d);
        m_e = gst_element_factory_make("vtkrrenderer", nullptr);
        if (!m_e)
            return;
        gst_object_ref_sink(m_e);
        g_object_set(m_e, "v4l2", b.out.c_str(), "mode", static_cast<gulong>(mode), "alsa", "vt_paced", "latency",
                     200ul, "use-pll", FALSE, "number-of-audio-lines", 1ul, nullptr);
        char vcaps[256];
        std::snprintf(vcaps, sizeof vcaps,
                      "video/x-raw, format=UYVY, width=%d, height=%d, framerate=%d/%d, pixel-aspect-ratio=1/1, "
                      "interlace-mode=%s",
                      row.width, row.height, fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive");
        m_video = gst_harness_new_with_element(m_e, "sink_video", nullptr);
        gst_harness_set_src_caps_str(m_video, vcaps);
        m_audio = gst_harness_new_with_element(m_e, "src_audio0", nullptr);
        gst_harness_set_src_caps_str(m_audio, "audio/x-raw, format=S32LE, rate=48000, channels=2, layout=interleaved");
        gst_harness_play(m_video);
        gst_harness_play(m_audio);
        const int w = row.width, h = row.height;
        m_feeder = std::make_unique<vttest::scoped_thread>([this, w, h, fps_n, fps_d](std::atomic<bool>& stop) {
            for (std::uint32_t k = 0; !stop; ++k) {
                const std::uint64_t pts = frame_pts(k, fps_n, fps_d), dur = frame_pts(k + 1, fps_n, fps_d) - pts;
                const std::uint64_t s0 = frame_sample(k, fps_n, fps_d), s1 = frame_sample(k + 1, fps_n, fps_d);
                std::vector<std::uint8_t> pcm((s1 - s0) * 8);
                for (std::uint64_t s = s0; s < s1; ++s)
                    for (int c = 0; c < 2; ++c) {
                        const std::uint32_t x = count_word(s, c);
                        std::memcpy(&pcm[(s - s0) * 8 + 4 * static_cast<std::uint64_t>(c)], &x, 4);
                    }
                // A stop lets a held push go, refused.
                if (gst_harness_push(m_video, bytes_buffer(sdimedia::picture(w, h, k, kTag), pts, dur)) !=
                        GST_FLOW_OK ||
                    gst_harness_push(m_audio, bytes_buffer(pcm, gst_util_uint64_scale(s0, GST_SECOND, 48000),
                                                           gst_util_uint64_scale(s1 - s0, GST_SECOND, 48000))) !=
                        GST_FLOW_OK)
                    break;
            }
        });
    }
    ~live_player() { stop(); }
    live_player(const live_player&) = delete;
    live_player& operator=(const live_player&) = delete;

    bool ok() const { return m_e != nullptr; }
    bool stop()
    {
        if (!m_e)
            return true;
        const bool stopped = vttest::set_state_bounded(m_e, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS;
        m_feeder.reset();
        gst_harness_teardown(m_video);
        gst_harness_teardown(m_audio);
        gst_object_unref(m_e);
        m_e = nullptr;
        return stopped;
    }

private:
    GstElement* m_e = nullptr;
    GstHarness* m_video = nullptr;
    GstHarness* m_audio = nullptr;
    std::unique_ptr<vttest::scoped_thread> m_feeder;
};

// A buffer a capture pad pushed, with its running time and its run: how
// many resumes the test had made when the pad's segment went out.
struct run_buffer {
    int run = -1;
    GstClockTime running = GST_CLOCK_TIME_NONE, duration = 0;
    std::uint32_t marker = 0;        // pictures: the first row's marker
    std::uint64_t first = 0, n = 0;  // sound: the first sample's count, and the samples
    bool counted = false;            // sound: every sample carries its count, one after the other
};

class run_log {
public:
    run_log(GstElement* e, const char* pad_name, int width, const std::atomic<int>& run) : m_width(width), m_run(run)
    {
        GstPad* pad = gst_element_get_static_pad(e, pad_name);
        if (!pad)
            return;
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &run_log::probe, this, nullptr);
        gst_object_unref(pad);
    }
    std::vector<run_buffer> buffers() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_got;
    }

private:
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        static_cast<run_log*>(self)->take(info);
        return GST_PAD_PROBE_OK;
    }
    void take(GstPadProbeInfo* info)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
            const GstSegment* s = nullptr;
            if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
                gst_event_parse_segment(ev, &s);
                gst_segment_copy_into(s, &m_segment);
                m_segment_run = m_run.load();
            }
            return;
        }
        GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
        run_buffer b;
        b.run = m_segment_run;
        b.duration = GST_BUFFER_DURATION(buf);
        b.running = gst_segment_to_running_time(&m_segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            if (m_width) {
                if (map.size >= static_cast<std::size_t>(m_width) * 2)
                    vtemu::read_marker(map.data, m_width, b.marker);
            } else {
                b.n = map.size / 8;
                b.counted = b.n > 0;
                for (std::uint64_t i = 0; i < b.n && b.counted; ++i) {
                    std::uint32_t w[2];
                    std::memcpy(w, map.data + i * 8, 8);
                    std::uint64_t s = 0;
                    b.counted =
                        count_of(static_cast<std::uint16_t>(w[0] >> 16), static_cast<std::uint16_t>(w[1] >> 16), s) &&
                        (i == 0 || s == b.first + i);
                    if (i == 0)
                        b.first = s;
                }
            }
            gst_buffer_unmap(buf, &map);
        }
        m_got.push_back(b);
    }
    const int m_width;  // pictures; 0 for the sound
    const std::atomic<int>& m_run;
    mutable std::mutex m_lock;
    GstSegment m_segment{};
    int m_segment_run = -1;
    std::vector<run_buffer> m_got;
};

struct pause_case {
    const char* name;
    const char* picture_branch;  // between the picture pad and its sink
};

TEST(SdiLoop, SinglePlanarSoundKeepsItsPictureAcrossPauses)
{
    // Only the capture pipeline pauses and resumes; the output plays on. In
    // every run the capture side's offset of a picture's first sample from
    // the picture (by running time), less the same offset on the wire, is
    // the first run's: one mapping on both pads, whichever pad's first
    // buffer of a run comes first. A picture branch slower than the frame
    // rate mostly finds the picture sender inside a push at a pause, which
    // it leaves held; with plain queues nothing is held.
    // Each pad's running time goes on from where its last buffer ended, and
    // a resume from where the pause left the pipeline's running time,
    // leaving the time paused out.
    ASSERT_TRUE(load_plugins());
    constexpr int kMode = 0;  // 576i25: small pictures, 1920 samples a picture
    constexpr int kCycles = 6;
    constexpr std::chrono::milliseconds kPause{100}, kPlay{300};
    // A run that stops and starts places its sound anew by the ALSA
    // device's trigger time stamp: to a sample or two on an idle machine,
    // up to about 2 ms (105 samples seen) with every core busy. A run whose
    // pads part keeps the difference of their first buffers' times, mostly
    // hundreds of samples.
    constexpr double kSamples = 144;
    int fps_n = 0, fps_d = 0;
    exact_rate(kMode, fps_n, fps_d);
    const GstClockTime frame = frame_pts(1, fps_n, fps_d);
    const pause_case cases[] = {
        {"plain queues", "queue"},
        {"picture branch slower than the frame rate", "identity sleep-time=50000 ! queue max-size-buffers=2"}};
    for (const pause_case& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        b.out = kOut;
        b.in = kIn;
        b.rec = b.dir.file("out.rec");
        vtemu::harness::board_config cfg;
        // The board's own pace: the pauses and the slow branch are meant
        // in its time.
        cfg.slowdown(1);
        cfg.node(b.out, vtemu::kind::sdi_out).mode(kMode).record(b.rec).record_picture(false);
        cfg.node(kOutVbi, vtemu::kind::sdi_out_vbi).video(b.out);
        cfg.node(b.in, vtemu::kind::sdi_in).mode(kMode).set("loop", b.out);
        cfg.node(kInVbi, vtemu::kind::sdi_in_vbi).video(b.in);
        ASSERT_TRUE(cfg.load(b.dir));
        const std::string audio_rec = b.dir.file("audio.rec");
        const alsa_env alsa(audio_rec);
        const std::string desc = std::string("vtkrcapture name=c v4l2=") + b.in + " mode=" + std::to_string(kMode) +
                                 " alsa=vt_paced_loop number-of-audio-lines=1 default-audio-bits=1 c.src_video ! " +
                                 c.picture_branch +
                                 " ! fakesink sync=false c.src_audio0 ! audio/x-raw,format=S32LE ! queue ! "
                                 "fakesink sync=false";
        GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
        ASSERT_NE(pipe, nullptr);
        std::atomic<int> run{0};
        // Each resume: the running time where the pause left it, and once
        // the element had started.
        std::map<int, std::pair<GstClockTime, GstClockTime>> resumes;
        GstElement* cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
        const run_log pictures(cap, "src_video", vt_board_formats_full[kMode].width, run);
        const run_log sound(cap, "src_audio0", 0, run);
        gst_object_unref(cap);
        EXPECT_NE(vttest::set_state_bounded(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        {
            live_player play(b, kMode);
            EXPECT_TRUE(play.ok());
            // The first run goes on until its pictures come with their sound.
            const bool flowing = wait_for(
                [&] {
                    const auto a = sound.buffers(), v = pictures.buffers();
                    return std::any_of(a.begin(), a.end(), [](const run_buffer& x) { return x.counted; }) &&
                           std::count_if(v.begin(), v.end(), [](const run_buffer& x) { return x.marker & kTag; }) >= 4;
                },
                std::chrono::seconds(20));
            EXPECT_TRUE(flowing) << "no numbered pictures with counted sound came back";
            for (int i = 0; flowing && i < kCycles; ++i) {
                std::this_thread::sleep_for(kPlay);
                EXPECT_NE(vttest::set_state_bounded(pipe, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                std::this_thread::sleep_for(kPause);
                run = i + 1;
                const GstClockTime paused_at = gst_element_get_start_time(pipe);
                EXPECT_NE(vttest::set_state_bounded(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                resumes[i + 1] = {paused_at, vttest::running_time_now(pipe)};
            }
            std::this_thread::sleep_for(kPlay);
            EXPECT_EQ(vttest::set_state_bounded(pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            EXPECT_TRUE(play.stop());
        }
        gst_object_unref(pipe);
        const auto pics = pictures.buffers(), snd = sound.buffers();

        // Each pad's running time goes on, and a resume goes on where the
        // pause left the pipeline's running time, with what was captured
        // after it: each pad's first buffer of the run no earlier, and
        // within a frame of the element's start (the sound cut there to the
        // sample, the pictures from the next frame).
        std::map<int, std::vector<GstClockTime>> firsts;  // run: each pad's first running time
        for (const auto* pad : {&pics, &snd}) {
            GstClockTime end = 0;
            int run = -1;
            for (const run_buffer& x : *pad) {
                ASSERT_NE(x.running, GST_CLOCK_TIME_NONE) << "a buffer outside its segment in run " << x.run;
                ASSERT_GE(x.running, end) << "the running time fell back in run " << x.run;
                end = x.running + x.duration;
                if (x.run != run)
                    firsts[x.run].push_back(x.running);
                run = x.run;
            }
        }
        for (const auto& r : firsts) {
            const auto resume = resumes.find(r.first);
            if (resume == resumes.end())
                continue;
            for (GstClockTime t : r.second) {
                EXPECT_GE(t, resume->second.first)
                    << "run " << r.first << ": a pad starts at " << t / GST_MSECOND
                    << " ms, before the running time the pause left, " << resume->second.first / GST_MSECOND << " ms";
                EXPECT_LT(t, resume->second.second + frame)
                    << "run " << r.first << ": a pad starts at " << t / GST_MSECOND << " ms, the element started by "
                    << resume->second.second / GST_MSECOND << " ms: the time paused counted";
            }
        }

        // The wire: the slot each picture aired in, and each sample's air time.
        std::map<std::uint32_t, std::int64_t> slot_end;
        for (const auto& x : vtemu::read_records(b.rec))
            if (!(x.header.flags & vtemu::record_repeat) && (x.header.flags & vtemu::record_marker) &&
                !slot_end.count(x.header.marker))
                slot_end[x.header.marker] = static_cast<std::int64_t>(x.header.time_ns);
        std::map<std::uint64_t, std::int64_t> aired;
        for (const auto& x : vtemu::read_records(audio_rec)) {
            const auto blob = x.blobs.find(vtemu::blob_type::pcm);
            if (blob == x.blobs.end() || x.header.height != 16 || x.header.width != 2)
                continue;
            for (std::uint32_t i = 0; i < x.header.sequence && (i + 1) * 4u <= blob->second.size(); ++i) {
                std::uint16_t w[2];
                std::memcpy(w, blob->second.data() + i * 4u, 4);
                std::uint64_t s = 0;
                if (count_of(w[0], w[1], s))
                    aired.emplace(s, static_cast<std::int64_t>(x.header.time_ns) + std::llround(i * 1e9 / 48000));
            }
        }
        // Per run, for each picture whose first sample came back in the
        // same run: the capture side's offset less the wire's, in samples.
        std::map<int, std::vector<double>> offsets;
        for (const run_buffer& p : pics) {
            if (!(p.marker & kTag) || !slot_end.count(p.marker))
                continue;
            const std::uint64_t s = frame_sample(p.marker & ~kTag, fps_n, fps_d);
            const auto a = std::find_if(snd.begin(), snd.end(), [&](const run_buffer& x) {
                return x.run == p.run && x.counted && x.first <= s && s < x.first + x.n;
            });
            if (a == snd.end() || !aired.count(s))
                continue;
            const double capture =
                static_cast<double>(a->running) + (s - a->first) * 1e9 / 48000 - static_cast<double>(p.running);
            const double wire = static_cast<double>(aired[s] - slot_end[p.marker]);
            offsets[p.run].push_back((capture - wire) * 48000 / 1e9);
        }
        ASSERT_TRUE(offsets.count(0)) << "no picture of the first run came with its sound";
        const double first = offsets[0].front();
        std::string all;
        for (const auto& o : offsets) {
            all += " run " + std::to_string(o.first) + ":";
            for (double v : o.second)
                all += " " + std::to_string(std::lround(v - first));
        }
        EXPECT_GE(offsets.size(), static_cast<std::size_t>(kCycles)) << "runs checked:" << all;
        for (const auto& o : offsets) {
            double worst = 0;
            for (double v : o.second)
                worst = std::max(worst, std::fabs(v - first));
            EXPECT_LE(worst, kSamples) << "run " << o.first << ", offsets against the first run's:" << all;
        }
    }
}

}  // namespace
