// What a user does with a file playing into the element: a pause and a
// resume (also after the whole stream has been handed over, or after it has
// all aired), a restart through READY, a flushing seek of the pipeline or of
// the sources (either first). Judged by what the board aired: every picture
// once, in order, in consecutive slots of each stream; the sound with its
// pictures; one end-of-stream, posted once the last picture has aired; no
// restart of the output over the whole run; the devices left to play what
// they hold at a pause only, so that a stop waits for none of them.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/gst_wait.h"
#include "common/scoped_thread.h"
#include "file_source.h"
#include "vt_kr_renderer/playout_run.h"
#include "vt_kr_renderer/renderer_test_util.h"

namespace {

enum class act {
    pause,
    pause_after_eos,
    pause_after_eos_message,
    ready,
    seek_pipeline,
    seek_sources,
    seek_sound_first,
    seek_sound_first_back
};

const char* act_name(act a)
{
    switch (a) {
    case act::pause:
        return "pause";
    case act::pause_after_eos:
        return "pause after the end of the stream";
    case act::pause_after_eos_message:
        return "pause after the end-of-stream message";
    case act::ready:
        return "restart through READY";
    case act::seek_pipeline:
        return "flushing seek of the pipeline";
    case act::seek_sources:
        return "flushing seek of the sources";
    case act::seek_sound_first:
        return "flushing seek of the sources, the sound's first";
    case act::seek_sound_first_back:
        return "flushing seek of the sources back, the sound's first";
    }
    return "?";
}

constexpr int kMode = 0;              // 720 x 576 interlaced, 25 frames a second
constexpr int kHwBuffers = 8;         // the buffers the device holds
constexpr int kSeekPicture = 50;      // the picture a seek goes to (2 s)
constexpr int kSeekBackPicture = 10;  // the one a seek back goes to (0.4 s)
// The device's buffers and a few slots for the sound's way from its source
// into the element: sound that comes back later than the pictures misses
// the pictures queued meanwhile.
constexpr long kHeld = kHwBuffers + 4;

bool is_seek(act a)
{
    return a == act::seek_pipeline || a == act::seek_sources || a == act::seek_sound_first ||
           a == act::seek_sound_first_back;
}

// The picture a seek goes to: ahead of where the action comes, or back.
int seek_picture(act a)
{
    return a == act::seek_sound_first_back ? kSeekBackPicture : kSeekPicture;
}

bool is_pause(act a)
{
    return a == act::pause || a == act::pause_after_eos || a == act::pause_after_eos_message;
}

struct control_case {
    bool mplane;
    act what;
    int pictures;
    int at_picture;  // acts once the wire has played this many pictures
};

struct control_run {
    bool acted = false;
    int eos = 0;       // end-of-stream messages posted
    long eos_at = -1;  // buffers the wire had played at the first
    bool error = false;
    bool stopped = false;
    std::uint64_t resets = 0;  // restarts of the output over the whole run
    std::uint64_t drains = 0;  // stops that let the devices play what they held
    std::uint32_t last = 0;    // the number of the last picture the source made
    long sound_back_at = -1;   // buffers the wire had played when the sound's first buffer after its flush came
    std::string console;
};

// Notes how many buffers the wire had played when the sound source's first
// buffer after its flush came: sound that comes later cannot air with the
// pictures the device already holds.
struct sound_return {
    std::string node;
    std::atomic<bool> flushed{false};
    std::atomic<long> at{-1};
};

GstPadProbeReturn note_sound_return(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* s = static_cast<sound_return*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP)
            s->flushed.store(true);
    } else if (s->flushed.load() && s->at.load() < 0) {
        s->at.store(vtemu_stat(s->node.c_str(), "played"));
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn note_eos(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        static_cast<std::atomic<bool>*>(data)->store(true);
    return GST_PAD_PROBE_OK;
}

// A flushing seek to `picture` that keeps the media's end (as
// gst_element_seek_simple, which clears the stop, would not).
bool seek_to(GstElement* e, int picture, GstClockTime media_end)
{
    return gst_element_seek(e, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                            static_cast<GstClockTime>(picture) * 40 * GST_MSECOND, GST_SEEK_TYPE_SET, media_end) != 0;
}

// Plays the pipeline, takes the action once the wire has played the case's
// pictures (or once the element has the end of the stream), and waits for
// the end-of-stream message; then a little longer to see that no second one
// comes.
control_run run_case(const control_case& c, const std::string& description, const std::string& node)
{
    control_run out;
    GstElement* pipeline = filesrc::launch(description);
    if (!pipeline)
        return out;
    filesrc::picture_numbers numbers;
    numbers.width = vt_board_formats_full[kMode].width;
    int line0 = 0;
    filesrc::probe_source(pipeline, "v", filesrc::number_by_offset, &numbers);
    filesrc::probe_source(pipeline, "a0", filesrc::ramp_sound, &line0);
    // Before a seek both sources end at the media's end by position (their
    // count of buffers would go on across it); the other cases keep the
    // count, which a restart through READY sets anew.
    int fps_n = 0, fps_d = 0;
    playout::exact_rate(kMode, fps_n, fps_d);
    const GstClockTime media_end = gst_util_uint64_scale(
        static_cast<guint64>(c.pictures), GST_SECOND * static_cast<guint64>(fps_d), static_cast<guint64>(fps_n));
    if (is_seek(c.what)) {
        EXPECT_TRUE(filesrc::end_at(pipeline, "v", media_end) && filesrc::end_at(pipeline, "a0", media_end));
    }
    sound_return sound;
    sound.node = node;
    filesrc::probe_source(pipeline, "a0", note_sound_return, &sound,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH));
    GstElement* r = gst_bin_get_by_name(GST_BIN(pipeline), "r");
    std::atomic<bool> got_eos{false};
    GstPad* video = gst_element_get_static_pad(r, "sink_video");
    gst_pad_add_probe(video, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, note_eos, &got_eos, nullptr);
    gst_object_unref(video);
    vt_renderer* engine = vttest::engine_of(r);
    GstBus* bus = gst_element_get_bus(pipeline);
    const int per = c.mplane && vt_board_formats_full[kMode].bInterlace ? 2 : 1;

    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto played = [&] { return vtemu_stat(node.c_str(), "played"); };
    // Each start zeroes the statistics: the restarts before one are kept.
    const auto resets = [&] { return engine->get_statistics()->m_nFifoResetCount.get(); };
    // The end-of-stream message, or an error, within `bound`.
    const auto pop_end = [&](GstClockTime bound) {
        GstMessage* m =
            gst_bus_timed_pop_filtered(bus, bound, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (m == nullptr)
            return false;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            if (out.eos++ == 0)
                out.eos_at = played();
        } else {
            out.error = true;
        }
        gst_message_unref(m);
        return true;
    };
    bool reached = false;
    if (c.what == act::pause_after_eos)
        reached = vttest::wait_for([&] { return got_eos.load(); }, std::chrono::seconds(30));
    else if (c.what == act::pause_after_eos_message)
        reached = pop_end(30 * GST_SECOND) && out.eos == 1;
    else
        reached = vttest::wait_for([&] { return played() >= static_cast<long>(c.at_picture) * per; },
                                   std::chrono::seconds(30));
    EXPECT_TRUE(reached) << "the moment to " << act_name(c.what);
    const auto settled = [&] {
        return gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    };
    switch (c.what) {
    case act::pause:
    case act::pause_after_eos:
    case act::pause_after_eos_message:
        out.resets += resets();
        out.acted = gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE && settled();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        out.acted = out.acted && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        break;
    case act::ready:
        out.resets += resets();
        out.acted = gst_element_set_state(pipeline, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE && settled();
        out.acted = out.acted && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        break;
    case act::seek_pipeline:
        out.acted = seek_to(pipeline, seek_picture(c.what), media_end);
        break;
    case act::seek_sources:
    case act::seek_sound_first:
    case act::seek_sound_first_back:
        out.acted = true;
        for (const char* name :
             c.what == act::seek_sources ? std::vector<const char*>{"v", "a0"} : std::vector<const char*>{"a0", "v"}) {
            GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), name);
            out.acted = seek_to(src, seek_picture(c.what), media_end) && out.acted;
            gst_object_unref(src);
            // The pictures' seek a frame of output later, as an application
            // on a busy machine may come to it.
            if (c.what == act::seek_sound_first_back && std::strcmp(name, "a0") == 0) {
                const long at = played();
                EXPECT_TRUE(vttest::wait_for([&] { return played() >= at + per; }, std::chrono::seconds(10)))
                    << "a frame of output between the two seeks";
            }
        }
        break;
    }

    // The end of the stream, then a while longer for a second one (and, when
    // the stream had ended before the action, for a restart of the output,
    // which a fault repeats about once a second).
    const auto now = [] { return std::chrono::steady_clock::now(); };
    auto deadline = now() + (out.eos > 0 ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(40000));
    while (now() < deadline)
        if (pop_end(50 * GST_MSECOND) && out.eos == 1 && deadline - now() > std::chrono::milliseconds(1500))
            deadline = now() + std::chrono::milliseconds(1500);
    out.resets += resets();
    out.last = numbers.last.load();
    out.sound_back_at = sound.at.load();
    out.stopped = filesrc::stop_run(pipeline, out.console);
    out.drains = engine->drains();
    gst_object_unref(bus);
    gst_object_unref(r);
    gst_object_unref(pipeline);
    return out;
}

// One picture as it aired: its number, the index of its first buffer among
// all records and how many buffers in a row carried it.
struct aired {
    std::uint32_t picture;
    std::size_t first;
    int buffers;
};

// The pictures of the records, in order; `gaps` counts slots of a stream
// that went out without a new picture before the last picture (which the
// output holds after the end of the stream).
std::vector<aired> aired_pictures(const std::vector<vtemu::record>& all, std::size_t& gaps)
{
    std::vector<aired> out;
    std::size_t repeats = 0;
    gaps = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const vtemu::record_header& h = all[i].header;
        if (h.buffer < 0 || (h.flags & vtemu::record_repeat)) {
            if (!out.empty())
                ++repeats;
            continue;
        }
        if (!out.empty() && out.back().picture == h.marker && out.back().first + out.back().buffers == i) {
            ++out.back().buffers;
            continue;
        }
        gaps += repeats;
        repeats = 0;
        out.push_back({h.marker, i, 1});
    }
    return out;
}

// The expected pictures in order: `segments` runs of consecutive numbers,
// the last ending with the last picture.
void expect_segments(const std::vector<aired>& got, const std::vector<std::pair<int, int>>& segments, int per,
                     const std::string& console)
{
    std::string want, seen;
    for (const auto& s : segments)
        want += std::to_string(s.first) + ".." + std::to_string(s.second) + " ";
    std::size_t k = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (i == 0 || got[i].picture != got[i - 1].picture + 1 || k == 0) {
            if (i > 0)
                seen += std::to_string(got[i - 1].picture) + " ";
            seen += std::to_string(got[i].picture) + "..";
        }
        if (i == 0 || got[i].picture != got[i - 1].picture + 1)
            ++k;
    }
    if (!got.empty())
        seen += std::to_string(got.back().picture);
    // Held once the stream ended: the last picture goes on airing.
    for (std::size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i].buffers, per) << "picture " << got[i].picture << " aired " << got[i].buffers
                                       << " buffers, not " << per << "\n"
                                       << console;
    std::vector<std::pair<int, int>> runs;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int p = static_cast<int>(got[i].picture);
        if (runs.empty() || p != runs.back().second + 1)
            runs.push_back({p, p});
        else
            runs.back().second = p;
    }
    EXPECT_EQ(runs, segments) << "aired " << seen << ", want " << want << "\n" << console;
}

// Multi-planar: the sound embedded with each picture is that picture's own,
// sample for sample. Only where a stream of pictures begins (the first run,
// a restart, a flush) may its first pictures air in silence, until their
// sound has come: no longer than a second at a run's start, half a second
// after a flush (the sound's source is seeked right after the pictures'),
// or, when the sound's source came back later than that (`sound_back_at`,
// buffers the wire had played then), up to the pictures the device held
// by then; a resume has its sound queued (`flushed`: the second stream
// follows a flush). Once a stream's sound has begun it never falls silent:
// after a flush neither sound of the old position that came between the
// pictures' flush and the sound's nor a sound pad flushed before the
// pictures' may cost the new position's sound.
void check_embedded_sound(const std::vector<vtemu::record>& all, const std::vector<aired>& pictures, bool flushed,
                          long sound_back_at, const std::string& console)
{
    const long late_until = sound_back_at < 0 ? -1 : sound_back_at + kHeld;
    bool after_flush = false;
    int wrong = 0;
    bool begun = false;
    int silent_run = 0;
    int silent_pictures = 25;
    for (std::size_t p = 0; p + 1 < pictures.size(); ++p) {
        if (p == 0 || pictures[p].picture != pictures[p - 1].picture + 1) {
            begun = false;
            silent_run = 0;
            silent_pictures = p == 0 || !flushed ? 25 : 12;
            after_flush = p != 0 && flushed;
        }
        std::uint64_t sample = playout::frame_sample(pictures[p].picture, 25, 1);
        for (int b = 0; b < pictures[p].buffers; ++b) {
            const vtemu::record& rec = all[pictures[p].first + static_cast<std::size_t>(b)];
            const auto it = rec.blobs.find(vtemu::blob_type::audio);
            if (it == rec.blobs.end()) {
                ADD_FAILURE() << "picture " << pictures[p].picture << " without sound";
                return;
            }
            const std::vector<std::uint32_t> words = vtemu::audio_words(it->second);
            const std::size_t channels = rec.header.audio_channels ? rec.header.audio_channels : 4;
            const std::size_t n = words.size() / channels;
            bool zero = true, ramp = true;
            for (std::size_t k = 0; k < n; ++k)
                for (int ch = 0; ch < 2; ++ch) {
                    const std::uint32_t w = words[k * channels + static_cast<std::size_t>(ch)];
                    zero = zero && w == 0;
                    ramp = ramp &&
                           w == static_cast<std::uint32_t>(static_cast<std::uint16_t>(playout::ramp(sample + k, 0, ch)))
                                    << 8;
                }
            const bool silence = zero && !ramp;
            if (silence)
                ++silent_run;
            const long index = static_cast<long>(pictures[p].first) + b;
            const bool late = after_flush && index < late_until;
            const bool bad = silence ? begun || (silent_run > silent_pictures * pictures[p].buffers && !late) : !ramp;
            if (ramp)
                begun = true;
            if (bad && wrong++ == 0)
                ADD_FAILURE() << "picture " << pictures[p].picture << " buffer " << b << " aired "
                              << (silence ? "silent" : "sound not its own") << " at wire buffer " << index
                              << " (the sound's source came back at " << sound_back_at << ")\n"
                              << console;
            sample += n;
        }
    }
    EXPECT_EQ(wrong, 0) << "buffers with wrong sound";
}

// Single-planar: the sound as the ALSA device played it, by stream position,
// cut into runs of consecutive ramp samples (16-bit sample indexes). Silence
// between two samples that follow on (a pause) does not cut a run: a run is
// sound with no sample lost and none twice.
struct ramp_run {
    std::int64_t from;    // first sample index (mod 65536)
    std::uint64_t count;  // samples in the run
};

std::vector<ramp_run> alsa_runs(const std::string& pcm)
{
    std::vector<ramp_run> runs;
    std::int64_t last = -2;
    for (const auto& rec : vtemu::read_records(pcm)) {
        const auto it = rec.blobs.find(vtemu::blob_type::pcm);
        if (it == rec.blobs.end())
            continue;
        for (std::size_t i = 0; i < it->second.size() / 4; ++i) {
            std::int16_t x[2];
            std::memcpy(x, it->second.data() + i * 4, 4);
            const std::int64_t s = playout::ramp_index(x, 1);
            if (s < 0)
                continue;
            if (last >= 0 && s == ((last + 1) & 0xFFFF))
                ++runs.back().count;
            else
                runs.push_back({s, 1});
            last = s;
        }
    }
    return runs;
}

class PlayoutControl : public ::testing::TestWithParam<control_case> {};

TEST_P(PlayoutControl, EveryPictureAirsOnceInOrderAndTheStreamEndsOnce)
{
    const control_case& c = GetParam();
    playout::board b;
    ASSERT_TRUE(c.mplane ? b.multi_planar(kMode, 1) : b.single_planar(kMode, 1));
    const std::string pcm = b.file("alsa.rec");
    std::string element =
        "vtkrrenderer name=r v4l2=" + b.path + " mode=0 latency=200 hw-buffers=" + std::to_string(kHwBuffers);
    if (!c.mplane) {
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        setenv("VT_ALSA_RECORD", pcm.c_str(), 1);
        element += " alsa=vt_paced";
    }
    const control_run r = run_case(c, filesrc::file_pipeline(kMode, c.pictures, 1, element), b.path);
    if (!c.mplane)
        unsetenv("VT_ALSA_RECORD");
    EXPECT_TRUE(r.acted) << act_name(c.what) << " refused\n" << r.console;
    EXPECT_FALSE(r.error) << r.console;
    EXPECT_EQ(r.eos, 1) << "end-of-stream messages\n" << r.console;
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.resets, 0u) << "restarts of the output\n" << r.console;
    // A pause lets the device play what it holds; on the way to READY or
    // NULL (through PAUSED) it does not.
    EXPECT_EQ(r.drains, is_pause(c.what) ? 1u : 0u) << "stops that let the device play what it held";

    const int per = playout::buffers_per_picture(b, kMode);
    const auto all = vtemu::read_records(b.rec);
    std::size_t gaps = 0;
    const std::vector<aired> pictures = aired_pictures(all, gaps);
    ASSERT_FALSE(pictures.empty()) << r.console;
    const int last = static_cast<int>(r.last);
    EXPECT_EQ(last, c.pictures - 1) << "the source did not reach the media's end";
    std::vector<std::pair<int, int>> segments;
    const bool cut = c.what == act::ready || is_seek(c.what);
    if (cut) {
        // The first run up to where the action cut it, then the new one.
        const std::uint32_t from = c.what == act::ready ? 0u : static_cast<std::uint32_t>(seek_picture(c.what));
        std::size_t k = 1;
        while (k < pictures.size() && pictures[k].picture == pictures[k - 1].picture + 1)
            ++k;
        ASSERT_LT(k, pictures.size()) << "the stream was never cut\n" << r.console;
        EXPECT_GE(pictures[k - 1].picture, static_cast<std::uint32_t>(c.at_picture - 1));
        segments = {{0, static_cast<int>(pictures[k - 1].picture)}, {static_cast<int>(from), last}};
    } else {
        segments = {{0, last}};
    }
    expect_segments(pictures, segments, per, r.console);
    // The pace: every slot of a stream showed a new picture up to the last.
    EXPECT_EQ(gaps, 0u) << "slots without a new picture\n" << r.console;
    // The end-of-stream came once the last picture had aired.
    EXPECT_GE(r.eos_at, static_cast<long>(pictures.back().first + 1)) << "posted before the last picture aired\n"
                                                                      << r.console;

    if (c.mplane) {
        check_embedded_sound(all, pictures, cut && c.what != act::ready, r.sound_back_at, r.console);
    } else {
        // The sound through ALSA: the first start of the node loses the
        // sound of its first pictures, which is placed once the node has
        // played two slots; a resume goes on with the next sample, a restart
        // from the new run's first and a seek from the new position's, so
        // every sample from there airs in order to the end, none lost, none
        // twice.
        std::vector<ramp_run> runs = alsa_runs(pcm);
        std::string text;
        for (const ramp_run& run : runs)
            text += " " + std::to_string(run.from) + " x " + std::to_string(run.count);
        // The node's first start places its sound once it has seen two
        // played slots: the pictures that air before lose theirs, about two,
        // more on a busy machine, where the placement may also still move
        // once (a short run cut off within those first pictures).
        constexpr std::int64_t kFirstStartLoss = 10 * 1920;
        while (runs.size() > 1 && runs.front().from + static_cast<std::int64_t>(runs.front().count) <= kFirstStartLoss)
            runs.erase(runs.begin());
        const std::size_t want = cut ? 2u : 1u;
        ASSERT_EQ(runs.size(), want) << "runs of sound (a resume must lose and repeat no sample):" << text << "\n"
                                     << r.console;
        const std::uint64_t total = playout::frame_sample(static_cast<std::uint64_t>(c.pictures), 25, 1);
        const ramp_run& end = runs.back();
        EXPECT_EQ((end.from + static_cast<std::int64_t>(end.count)) & 0xFFFF, static_cast<std::int64_t>(total & 0xFFFF))
            << "the sound does not reach the end:" << text;
        EXPECT_LT(runs.front().from, kFirstStartLoss) << "the sound of more than the first pictures is lost:" << text;
        if (c.what == act::ready) {
            EXPECT_EQ(end.from, 0) << "the restarted run's sound does not start with its first sample:" << text << "\n"
                                   << r.console;
        }
        if (is_seek(c.what)) {
            // From the first picture of the new position; its first
            // pictures may go silent only while its sound has not come: half
            // a second, or up to the pictures the device held when the wire
            // shows the sound's source came back late.
            const int to = seek_picture(c.what);
            int allowed = to + 12;
            if (r.sound_back_at >= 0) {
                const std::size_t until = static_cast<std::size_t>(r.sound_back_at + kHeld);
                // Past the first run: a seek back shows its pictures again.
                bool cut_seen = false;
                for (std::size_t i = 0; i < pictures.size(); ++i) {
                    const aired& a = pictures[i];
                    cut_seen = cut_seen || (i > 0 && a.picture != pictures[i - 1].picture + 1);
                    if (cut_seen && a.first + a.buffers > until) {
                        allowed = std::max(allowed, static_cast<int>(a.picture));
                        break;
                    }
                }
            }
            const std::int64_t from =
                static_cast<std::int64_t>(playout::frame_sample(static_cast<std::uint64_t>(to), 25, 1));
            const std::int64_t late = (end.from - from) & 0xFFFF;
            EXPECT_LE(late,
                      static_cast<std::int64_t>(playout::frame_sample(static_cast<std::uint64_t>(allowed), 25, 1)) -
                          from)
                << "the new position's sound begins " << late << " samples after its first picture's:" << text << "\n"
                << r.console;
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<control_case>& info)
{
    static const char* names[] = {"Pause",        "PauseAfterEos", "PauseAfterEosMessage", "Ready",
                                  "SeekPipeline", "SeekSources",   "SeekSoundFirst",       "SeekSoundFirstBack"};
    return std::string(info.param.mplane ? "MultiPlanar" : "SinglePlanar") + names[static_cast<int>(info.param.what)];
}

// 4 s of pictures; the action 1.2 s into the wire (a pause after the end of
// the stream: once the element has it, which the fifo of a second and the
// latency let come early; after the end-of-stream message, once all of it
// has aired: 2 s of pictures there, to keep the case short). A seek goes to
// 2 s, or back to 0.4 s: the sound's new position is then due already on the
// pictures' old time base, and only a moment's wait for their flush keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayoutControl,
    ::testing::Values(
        control_case{true, act::pause, 100, 30}, control_case{true, act::pause_after_eos, 100, 0},
        control_case{true, act::pause_after_eos_message, 50, 0}, control_case{true, act::ready, 100, 30},
        control_case{true, act::seek_pipeline, 100, 30}, control_case{true, act::seek_sources, 100, 30},
        control_case{true, act::seek_sound_first, 100, 30}, control_case{true, act::seek_sound_first_back, 100, 30},
        control_case{false, act::pause, 100, 30}, control_case{false, act::pause_after_eos, 100, 0},
        control_case{false, act::pause_after_eos_message, 50, 0}, control_case{false, act::ready, 100, 30},
        control_case{false, act::seek_pipeline, 100, 30}, control_case{false, act::seek_sources, 100, 30},
        control_case{false, act::seek_sound_first, 100, 30}, control_case{false, act::seek_sound_first_back, 100, 30}),
    case_name);

// A pause lets the device play what it holds, for up to its bound; the
// streaming threads go on queueing meanwhile (a non-live source pushes in
// PAUSED too), so the drain holds no lock they take. The device stalled
// keeps the drain going until the test lets it end.
TEST(PlayoutPause, TheDrainKeepsNoStreamingThreadWaiting)
{
    playout::board b;
    ASSERT_TRUE(b.multi_planar(kMode, 1));
    const std::string element =
        "vtkrrenderer name=r v4l2=" + b.path + " mode=0 latency=200 hw-buffers=" + std::to_string(kHwBuffers);
    GstElement* pipeline = filesrc::launch(filesrc::file_pipeline(kMode, 100, 1, element));
    ASSERT_NE(pipeline, nullptr);
    GstElement* r = gst_bin_get_by_name(GST_BIN(pipeline), "r");
    vt_renderer* engine = vttest::engine_of(r);
    engine->set_drain_bound(std::chrono::seconds(30));
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(vttest::wait_for([&] { return vtemu_stat(b.path.c_str(), "played") >= 10; }, std::chrono::seconds(30)))
        << "the output playing";
    EXPECT_EQ(vtemu_set(b.path.c_str(), "stalled", "1"), 0);
    std::atomic<bool> paused{false};
    vttest::scoped_thread pause([&](std::atomic<bool>&) {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        paused = true;
    });
    EXPECT_TRUE(vttest::wait_for([&] { return engine->draining(); }, std::chrono::seconds(10))) << "the pause's drain";
    // What a streaming thread does with a buffer (here a SCTE-35 section
    // too short to queue) takes the engine lock.
    std::atomic<bool> queued{false};
    vttest::scoped_thread section([&](std::atomic<bool>&) {
        engine->add_scte35_frame(nullptr, 0);
        queued = true;
    });
    EXPECT_TRUE(vttest::wait_for([&] { return queued.load(); }, std::chrono::seconds(10)))
        << "a streaming thread's call waited for the drain";
    EXPECT_TRUE(engine->draining()) << "the drain ended before the test let it";
    EXPECT_EQ(vtemu_set(b.path.c_str(), "stalled", "0"), 0);
    section.stop();
    pause.stop();
    EXPECT_TRUE(paused.load());
    EXPECT_EQ(engine->drains(), 1u);
    EXPECT_EQ(vttest::set_state_bounded(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(r);
    gst_object_unref(pipeline);
}

}  // namespace
