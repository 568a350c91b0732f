// What the element costs in time where sound is missing or moves on its own,
// judged by what the board aired and when, on the board's clock (the
// pipeline runs on it too, see board_clock.h):
// - the start's wait for the sound of the first pictures: a live source's
//   pictures keep the delay the latency sets at every start (the first and
//   each resume) whether a linked sound line brings sound or not, and a
//   non-live source's first slot goes out within the latency of its stamp;
// - a flushing seek of the sound's source alone (no flush of the pictures
//   follows): the new sound airs from the first slot it can, playing or
//   paused, not a second later.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "board_clock.h"
#include "common/gst_wait.h"
#include "file_source.h"
#include "vt_kr_renderer/playout_run.h"
#include "vt_kr_renderer/renderer_test_util.h"

namespace {

constexpr int kMode = 0;  // 720 x 576 interlaced, 25 frames a second
constexpr double kFrameMs = 40.0;
constexpr int kLatencyMs = 200;

// The stamp of each picture the source made, by its number.
struct stamps {
    std::mutex lock;
    std::vector<GstClockTime> pts;

    GstClockTime of(std::uint32_t picture)
    {
        std::lock_guard<std::mutex> g(lock);
        return picture < pts.size() ? pts[picture] : GST_CLOCK_TIME_NONE;
    }
};

GstPadProbeReturn note_stamp(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* s = static_cast<stamps*>(data);
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    const std::size_t k = static_cast<std::size_t>(GST_BUFFER_OFFSET(buf));
    std::lock_guard<std::mutex> g(s->lock);
    if (s->pts.size() <= k)
        s->pts.resize(k + 1, GST_CLOCK_TIME_NONE);
    s->pts[k] = GST_BUFFER_PTS(buf);
    return GST_PAD_PROBE_OK;
}

// Numbered pictures from videotestsrc into the element and, with `silent_line`,
// a sound line linked to it on which no sound comes (a closed valve).
std::string start_pipeline(const std::string& node, bool live, bool silent_line)
{
    const vt_board_format_full& row = vt_board_formats_full[kMode];
    char video[512];
    std::snprintf(video, sizeof video,
                  "videotestsrc name=v is-live=%s ! video/x-raw,format=UYVY,width=%d,height=%d,framerate=25/1,"
                  "pixel-aspect-ratio=1/1,interlace-mode=interleaved ! ",
                  live ? "true" : "false", row.width, row.height);
    std::string d =
        std::string(video) + "vtkrrenderer name=r v4l2=" + node + " mode=0 latency=" + std::to_string(kLatencyMs);
    if (silent_line)
        d += std::string(" audiotestsrc is-live=") + (live ? "true" : "false") +
             " ! audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! valve drop=true ! r.src_audio0";
    return d;
}

// One playing of a start pipeline: the delay (ms of the board's clock) from
// each picture's stamp, in the running time of its start, to the slot its
// first field aired in, by start (a stream-on of the node).
struct start_run {
    std::vector<std::vector<double>> delays;
    std::string console;
};

start_run play_starts(bool live, bool silent_line, int pauses, int slowdown)
{
    start_run out;
    playout::board b;
    if (!b.multi_planar(kMode, slowdown)) {
        ADD_FAILURE() << "board";
        return out;
    }
    GstElement* pipeline = filesrc::launch(start_pipeline(b.path, live, silent_line));
    if (!pipeline)
        return out;
    GstClock* clock = boardclock::make();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    filesrc::picture_numbers numbers;
    numbers.width = vt_board_formats_full[kMode].width;
    filesrc::probe_source(pipeline, "v", filesrc::number_by_offset, &numbers);
    stamps st;
    filesrc::probe_source(pipeline, "v", note_stamp, &st);
    GstElement* r = gst_bin_get_by_name(GST_BIN(pipeline), "r");
    vt_renderer* engine = vttest::engine_of(r);
    const auto played = [&] { return vtemu_stat(b.path.c_str(), "played"); };
    // The base time of each start, the running time of a stamp being its
    // distance from the pipeline's base time.
    std::vector<GstClockTime> bases;

    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    for (int start = 0; start <= pauses; ++start) {
        EXPECT_NE(vttest::set_state_bounded(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(vttest::reached_state(pipeline, GST_STATE_PLAYING, std::chrono::seconds(10)));
        bases.push_back(gst_element_get_base_time(pipeline));
        // A second of output after each start.
        const long want = played() + 50;
        EXPECT_TRUE(vttest::wait_for([&] { return played() >= want; }, std::chrono::seconds(60)))
            << "the output of start " << start << " playing 50 fields";
        if (start == pauses)
            break;
        const std::uint64_t drains = engine->drains();
        EXPECT_NE(vttest::set_state_bounded(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(vttest::reached_state(pipeline, GST_STATE_PAUSED, std::chrono::seconds(10)));
        EXPECT_EQ(engine->drains(), drains + 1) << "the pause let the device play what it held";
    }
    EXPECT_EQ(vttest::set_state_bounded(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    std::fflush(stdout);
    out.console = ::testing::internal::GetCapturedStdout();
    gst_object_unref(r);
    gst_object_unref(clock);
    gst_object_unref(pipeline);

    std::uint64_t last_slot = 0;
    for (const auto& rec : vtemu::read_records(b.rec)) {
        const vtemu::record_header& h = rec.header;
        // The slots count from 1 at each stream-on.
        if (out.delays.empty() || h.slot <= last_slot)
            out.delays.emplace_back();
        last_slot = h.slot;
        if (h.buffer < 0 || (h.flags & vtemu::record_repeat) || h.slot_field != 0)
            continue;
        const std::size_t start = out.delays.size() - 1;
        const GstClockTime pts = st.of(h.marker);
        if (start >= bases.size() || pts == GST_CLOCK_TIME_NONE)
            continue;
        const std::int64_t aired = boardclock::board_of_mono(static_cast<std::int64_t>(h.time_ns));
        out.delays.back().push_back(static_cast<double>(aired - static_cast<std::int64_t>(bases[start] + pts)) / 1e6);
    }
    return out;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A live source runs on while the output's start waits: each wait would stay
// in its delay for good. With a linked sound line that brings nothing, the
// pictures of the first start and of each resume go out as late after their
// stamps as without the line, which is what the latency sets (the latency,
// the slot the first picture takes after the device starts and a little
// more).
TEST(PlayoutStart, ALiveSourceKeepsTheDelayOfItsLatencyAtEveryStartWhetherSoundComesOrNot)
{
    constexpr int kPauses = 2;
    // The board twice slower than real time: the source and the element
    // keep up with it on a loaded machine too.
    constexpr int kSlowdown = 2;
    const start_run bare = play_starts(true, false, kPauses, kSlowdown);
    const start_run silent = play_starts(true, true, kPauses, kSlowdown);
    ASSERT_EQ(bare.delays.size(), static_cast<std::size_t>(kPauses + 1)) << bare.console;
    ASSERT_EQ(silent.delays.size(), static_cast<std::size_t>(kPauses + 1)) << silent.console;
    for (int start = 0; start <= kPauses; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_GE(bare.delays[start].size(), 10u) << bare.console;
        ASSERT_GE(silent.delays[start].size(), 10u) << silent.console;
        const double without = median(bare.delays[start]);
        const double with = median(silent.delays[start]);
        std::printf("start %d: pictures go out %.0f ms after their stamps with a silent sound line, %.0f ms "
                    "without a sound branch\n",
                    start, with, without);
        EXPECT_LE(with, without + 2 * kFrameMs) << silent.console;
        EXPECT_LE(with, kLatencyMs + 4 * kFrameMs) << silent.console;
        EXPECT_LE(without, kLatencyMs + 4 * kFrameMs) << bare.console;
    }
}

// A non-live source's pictures are queued at once: the start may wait for
// their sound until the first of them is due, the latency after it came,
// not longer, when its line brings none.
TEST(PlayoutStart, ANonLiveSourcesFirstSlotGoesOutWithinTheLatencyOfItsStampWithoutItsSound)
{
    // In real time: the wait is the element's own, on the machine's clock.
    const start_run bare = play_starts(false, false, 0, 1);
    const start_run silent = play_starts(false, true, 0, 1);
    ASSERT_EQ(bare.delays.size(), 1u) << bare.console;
    ASSERT_EQ(silent.delays.size(), 1u) << silent.console;
    ASSERT_FALSE(bare.delays[0].empty()) << bare.console;
    ASSERT_FALSE(silent.delays[0].empty()) << silent.console;
    const double with = silent.delays[0].front(), without = bare.delays[0].front();
    std::printf("the first slot goes out %.0f ms after its stamp with a silent sound line, %.0f ms without a sound "
                "branch\n",
                with, without);
    EXPECT_LE(with, kLatencyMs + 4 * kFrameMs) << silent.console;
    EXPECT_LE(without, kLatencyMs + 4 * kFrameMs) << bare.console;
}

// ---- a seek of the sound alone ------------------------------------------------------

struct sound_seek_case {
    const char* id;
    const char* name;
    bool paused;     // the seek comes while the pipeline is paused
    int ahead;       // the new position, in pictures from where the wire stands
    int late_after;  // pictures after the wire's by which the new sound airs
};

// Names the case in the test's listing (its address would change each build).
void PrintTo(const sound_seek_case& c, std::ostream* os)
{
    *os << c.name;
}

// The buffers aired: the picture each shows and how its sound relates to it.
enum class heard { own, silence, other };

struct aired_field {
    std::uint32_t picture;
    heard sound;
};

std::vector<aired_field> aired_fields(const std::vector<vtemu::record>& all)
{
    std::vector<aired_field> out;
    std::uint32_t picture = ~0u;
    std::uint64_t sample = 0;
    for (const auto& rec : all) {
        const vtemu::record_header& h = rec.header;
        if (h.buffer < 0 || (h.flags & vtemu::record_repeat))
            continue;
        if (h.marker != picture) {
            picture = h.marker;
            sample = playout::frame_sample(picture, 25, 1);
        }
        const auto it = rec.blobs.find(vtemu::blob_type::audio);
        if (it == rec.blobs.end()) {
            out.push_back({picture, heard::other});
            continue;
        }
        const std::vector<std::uint32_t> words = vtemu::audio_words(it->second);
        const std::size_t channels = h.audio_channels ? h.audio_channels : 4;
        const std::size_t n = words.size() / channels;
        bool zero = true, own = n > 0;
        for (std::size_t k = 0; k < n; ++k)
            for (int ch = 0; ch < 2; ++ch) {
                const std::uint32_t w = words[k * channels + static_cast<std::size_t>(ch)];
                zero = zero && w == 0;
                own =
                    own && w == static_cast<std::uint32_t>(static_cast<std::uint16_t>(playout::ramp(sample + k, 0, ch)))
                                    << 8;
            }
        out.push_back({picture, own ? heard::own : (zero ? heard::silence : heard::other)});
        sample += n;
    }
    return out;
}

class PlayoutSoundSeek : public ::testing::TestWithParam<sound_seek_case> {};

// A file whose sound's source alone is seeked (a flushing seek), the
// pictures playing on: no flush of the pictures follows, so the element
// must not hold the new sound for one. The fields from the flush to the new
// sound air silent, then every field carries its own picture's sound again,
// from the picture the case allows on; before the seek too.
TEST_P(PlayoutSoundSeek, TheNewSoundAirsFromTheFirstSlotItCan)
{
    const sound_seek_case& c = GetParam();
    constexpr int kPictures = 100;
    constexpr int kSeekAt = 25;  // pictures aired when the seek comes
    playout::board b;
    // The board three times slower than real time: the seek reaches the
    // element well before the wire reaches the new position, also on a
    // loaded machine.
    ASSERT_TRUE(b.multi_planar(kMode, 3));
    const std::string element = "vtkrrenderer name=r v4l2=" + b.path + " mode=0 latency=" + std::to_string(kLatencyMs);
    GstElement* pipeline = filesrc::launch(filesrc::file_pipeline(kMode, kPictures, 1, element));
    ASSERT_NE(pipeline, nullptr);
    const GstClockTime media_end = static_cast<GstClockTime>(kPictures) * 40 * GST_MSECOND;
    EXPECT_TRUE(filesrc::end_at(pipeline, "v", media_end) && filesrc::end_at(pipeline, "a0", media_end));
    filesrc::picture_numbers numbers;
    numbers.width = vt_board_formats_full[kMode].width;
    int line0 = 0;
    filesrc::probe_source(pipeline, "v", filesrc::number_by_offset, &numbers);
    filesrc::probe_source(pipeline, "a0", filesrc::ramp_sound, &line0);
    const auto played = [&] { return vtemu_stat(b.path.c_str(), "played"); };

    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    EXPECT_NE(vttest::set_state_bounded(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(vttest::wait_for([&] { return played() >= 2 * kSeekAt; }, std::chrono::seconds(60)))
        << "the wire playing " << kSeekAt << " pictures";
    if (c.paused) {
        EXPECT_NE(vttest::set_state_bounded(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(vttest::reached_state(pipeline, GST_STATE_PAUSED, std::chrono::seconds(10)));
    }
    // The wire's picture now (two fields each), and the new position from it.
    const long wire = played() / 2;
    const long to = wire + c.ahead;
    GstElement* a0 = gst_bin_get_by_name(GST_BIN(pipeline), "a0");
    EXPECT_TRUE(gst_element_seek(a0, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                 static_cast<GstClockTime>(to) * 40 * GST_MSECOND, GST_SEEK_TYPE_SET, media_end))
        << "the seek of the sound's source";
    gst_object_unref(a0);
    if (c.paused) {
        EXPECT_NE(vttest::set_state_bounded(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    // A second of output after the seek.
    const long until = played() + 50;
    EXPECT_TRUE(vttest::wait_for([&] { return played() >= until; }, std::chrono::seconds(60)))
        << "the wire playing 50 fields after the seek";
    EXPECT_EQ(vttest::set_state_bounded(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    std::fflush(stdout);
    const std::string console = ::testing::internal::GetCapturedStdout();
    gst_object_unref(pipeline);

    const std::vector<aired_field> fields = aired_fields(vtemu::read_records(b.rec));
    // Silent fields only from the flush on, and own sound again from the
    // picture the case allows on (the first one of the new position when it
    // lies ahead).
    const long by = wire + c.late_after;
    int silent = 0, wrong = 0;
    long resumed = -1;  // the first picture with its own sound after silence
    std::string seen;
    for (const aired_field& f : fields) {
        const long p = static_cast<long>(f.picture);
        seen += f.sound == heard::own ? '.' : (f.sound == heard::silence ? '_' : 'x');
        if (f.sound == heard::silence)
            ++silent;
        if (f.sound == heard::own && silent > 0 && resumed < 0)
            resumed = p;
        const bool allowed = f.sound == heard::own || (f.sound == heard::silence && p >= wire && p < by);
        if (!allowed && wrong++ == 0)
            ADD_FAILURE() << "picture " << p << " aired " << (f.sound == heard::silence ? "silent" : "foreign sound")
                          << " (the wire was at picture " << wire << ", the new position " << to << ")\n"
                          << seen << "\n"
                          << console;
    }
    std::printf("%s: %d fields silent after a seek of the sound alone to picture %ld at picture %ld; its own sound "
                "again from picture %ld\n%s\n",
                c.name, silent, to, wire, resumed, seen.c_str());
    EXPECT_GE(fields.size(), static_cast<std::size_t>(2 * (wire + 20))) << console;
    EXPECT_GT(silent, 0) << "the flush dropped nothing";
    EXPECT_GE(resumed, 0) << "the sound never came back\n" << seen;
    EXPECT_EQ(wrong, 0);
}

// Five pictures ahead of the wire (200 ms; the device holds about one of
// them already, with the old sound): the new sound airs from its own first
// picture, playing or paused. A second back, which no slot can air any
// more: the element keeps it a moment (200 ms of output) for a flush of the
// pictures that may follow at once, then the sound's source catches up.
INSTANTIATE_TEST_SUITE_P(Cases, PlayoutSoundSeek,
                         ::testing::Values(sound_seek_case{"Ahead", "ahead", false, 5, 5},
                                           sound_seek_case{"AheadWhilePaused", "ahead while paused", true, 5, 5},
                                           sound_seek_case{"Back", "back", false, -25, 10}),
                         [](const ::testing::TestParamInfo<sound_seek_case>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace
