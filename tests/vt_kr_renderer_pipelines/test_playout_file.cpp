// A source faster than real time (a file, a non-live test source) played
// into the element: its pads hold the upstream back while their fifos are
// full, so every picture and every sample airs once, in order, at the
// board's pace, with no overflow and no restart of the output; a stop lets a
// held upstream go at once.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/gst_wait.h"
#include "file_source.h"
#include "vt_kr_renderer/playout_run.h"
#include "vt_kr_renderer/renderer_test_util.h"

namespace {

using filesrc::file_pipeline;
using filesrc::kMaxLines;
using filesrc::ramp_sound;

// The board's slowdown for the runs that need the source to keep pace,
// and how long such a run may take before its end-of-stream.
constexpr int kSlowdown = 2;
constexpr std::chrono::seconds kEosLimit{150};

// What the probes write into the sources' buffers: the picture number in
// the first row of each field, as the recorder reads it back, and each
// line's ramp at the sample the buffer starts with.
struct numbering {
    int width = 0;
    std::atomic<std::uint32_t> next_picture{0};
    int line[kMaxLines] = {0, 1};
};

GstPadProbeReturn number_picture(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* n = static_cast<numbering*>(data);
    GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
        const std::uint32_t k = n->next_picture.load();
        vtemu::draw_marker(map.data, n->width, k);
        vtemu::draw_marker(map.data + static_cast<std::size_t>(n->width) * 2, n->width, k);
        gst_buffer_unmap(buf, &map);
    }
    n->next_picture.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

struct file_run {
    bool eos = false;
    double seconds = 0;  // PLAYING to the element's end-of-stream
    // The board's time at the end-of-stream, in the node's slots counted
    // from the board's start (just before PLAYING), as its records count.
    long ticks_at_eos = -1;
    // With a stop once the output played: the pictures the source had made
    // by then, and the buffers played.
    std::uint32_t made = 0;
    long played = 0;
    bool stopped = false;
    std::uint64_t resets = 0;
    // After the stop: whether it let the devices play what they held (a
    // pause's only), and whether the pictures' pad was let go by its hold
    // giving up rather than by the stop's flush.
    std::uint64_t drains = 0;
    bool gave_up = false;
    std::string console;
};

// Plays the pipeline until the element posts end-of-stream (or `timeout`);
// with `stop_after` buffers, instead sets it to NULL once the board's node
// `path` has played that many.
file_run play_file(const std::string& description, int mode, int lines, const std::string& path = "",
                   long stop_after = 0, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    file_run out;
    GstElement* pipeline = filesrc::launch(description);
    if (!pipeline)
        return out;
    numbering n;
    n.width = vt_board_formats_full[mode].width;
    auto probe = [&](const char* name, GstPadProbeCallback f, gpointer data) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        GstPad* pad = gst_element_get_static_pad(e, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, f, data, nullptr);
        gst_object_unref(pad);
        gst_object_unref(e);
    };
    probe("v", number_picture, &n);
    for (int l = 0; l < lines; ++l)
        probe(("a" + std::to_string(l)).c_str(), ramp_sound, &n.line[l]);
    GstElement* r = gst_bin_get_by_name(GST_BIN(pipeline), "r");
    vt_renderer* engine = vttest::engine_of(r);
    GstBus* bus = gst_element_get_bus(pipeline);

    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (stop_after > 0) {
        while (std::chrono::steady_clock::now() - t0 < timeout && vtemu_stat(path.c_str(), "played") < stop_after)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        out.made = n.next_picture.load();
        out.played = vtemu_stat(path.c_str(), "played");
    } else {
        GstMessage* m = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeout.count()) * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        out.eos = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (!path.empty())
            out.ticks_at_eos = vtemu_stat(path.c_str(), "ticks");
        if (m)
            gst_message_unref(m);
    }
    out.resets = engine->get_statistics()->m_nFifoResetCount.get();
    out.stopped = filesrc::stop_run(pipeline, out.console);
    out.drains = engine->drains();
    out.gave_up = engine->video_pad().hold.bGaveUp;
    gst_object_unref(bus);
    gst_object_unref(r);
    gst_object_unref(pipeline);
    return out;
}

void expect_no_restart(const file_run& r)
{
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.resets, 0u) << r.console;
    EXPECT_EQ(r.console.find("fifo overflow"), std::string::npos);
    EXPECT_EQ(r.console.find("fifo underflow"), std::string::npos);
}

// The played buffers of the run from the first: pictures 0 to n - 1 in
// order, `per` buffers each (the fields of an interlaced frame in their
// parity), in consecutive slots. The index of the first in `all`, or -1.
long expect_pictures_in_order(const std::vector<vtemu::record>& all, int n, int per, const std::string& console)
{
    std::size_t at = 0;
    while (at < all.size() && all[at].header.buffer < 0)
        ++at;
    const long first = static_cast<long>(at);
    for (int i = 0; i < n * per; ++i, ++at) {
        if (at >= all.size()) {
            ADD_FAILURE() << "the records end at buffer " << i << "\n" << console;
            return -1;
        }
        const vtemu::record_header& h = all[at].header;
        if (h.buffer < 0 || (h.flags & vtemu::record_repeat)) {
            ADD_FAILURE() << "slot " << h.slot << " repeated before picture " << i / per << "\n" << console;
            return -1;
        }
        if (h.marker != static_cast<std::uint32_t>(i / per)) {
            ADD_FAILURE() << "buffer " << i << " carries picture " << h.marker << ", not " << i / per << "\n"
                          << console;
            return -1;
        }
        if (per == 2 && h.field != (i % 2 == 0 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM)) {
            ADD_FAILURE() << "buffer " << i << " in the wrong field";
            return -1;
        }
    }
    return first;
}

// The end-of-stream came once the wire had played the last of `buffers`
// from record `first`, and, from the board's start, within the media's own
// length, the latency and a second of board time.
void expect_eos_after_the_wire(const std::vector<vtemu::record>& all, long first, int buffers, long ticks_at_eos,
                               std::uint32_t latency_ms, int slots_per_s, const std::string& console)
{
    const std::uint64_t last_slot = all[static_cast<std::size_t>(first + buffers - 1)].header.slot;
    EXPECT_GE(ticks_at_eos, static_cast<long>(last_slot)) << "end-of-stream before the last picture aired\n" << console;
    EXPECT_LE(ticks_at_eos, buffers + static_cast<long>((latency_ms + 1000) * slots_per_s / 1000))
        << "end-of-stream late, in the board's slots\n"
        << console;
}

}  // namespace

// The pipeline, with two sound lines: 20 s of 1080i25 pictures from a
// non-live source on the multi-planar node, with the element's own latency
// and capacity. Every picture airs in order in consecutive slots, with its
// sound embedded sample for sample, and the element ends when the wire has
// played it all: 20 s of pictures, plus the latency at most, within a second.
// The pace is the board's: its slots, counted in its recording, not the
// wall clock; the board runs at half speed, so that the source and the
// recorder keep up on a loaded machine.
TEST(PlayoutFile, NonLiveSourceAirsEveryPictureAndSampleInRealTime)
{
    const int mode = 2, pictures = 500, lines = 2, per = 2, slots_per_s = 50;
    playout::board b;
    ASSERT_TRUE(b.multi_planar(mode, kSlowdown));
    const std::uint32_t latency_ms = 2000;  // the element's default
    const file_run r =
        play_file(file_pipeline(mode, pictures, lines, "vtkrrenderer name=r v4l2=" + b.path + " mode=2 hw-buffers=8"),
                  mode, lines, b.path, 0, kEosLimit);
    ASSERT_TRUE(r.eos) << "no end-of-stream within " << r.seconds << " s\n" << r.console;
    expect_no_restart(r);

    const auto all = vtemu::read_records(b.rec);
    const long first = expect_pictures_in_order(all, pictures, per, r.console);
    ASSERT_GE(first, 0);
    expect_eos_after_the_wire(all, first, pictures * per, r.ticks_at_eos, latency_ms, slots_per_s, r.console);
    // The words of every buffer in order: both ramps from sample 0 to the
    // last, without a gap or a repeat.
    std::uint64_t sample = 0;
    for (int i = 0; i < pictures * 2; ++i) {
        const auto& blobs = all[static_cast<std::size_t>(first + i)].blobs;
        const auto it = blobs.find(vtemu::blob_type::audio);
        ASSERT_NE(it, blobs.end()) << "buffer " << i;
        const std::vector<std::uint32_t> words = vtemu::audio_words(it->second);
        ASSERT_EQ(words.size() % 4, 0u);
        for (std::size_t k = 0; k < words.size() / 4; ++k, ++sample)
            for (int ch = 0; ch < 4; ++ch) {
                const std::uint32_t want =
                    static_cast<std::uint32_t>(static_cast<std::uint16_t>(playout::ramp(sample, ch / 2, ch % 2))) << 8;
                ASSERT_EQ(words[k * 4 + static_cast<std::size_t>(ch)], want)
                    << "buffer " << i << " sample " << k << " channel " << ch;
            }
    }
    EXPECT_EQ(sample, playout::frame_sample(pictures, 25, 1));
}

// The single-planar node with its sound through ALSA is held likewise: a
// short non-live stream with a fifo of two seconds plays every picture in
// order and, from the first sample that aired (the sound of the first
// pictures, queued before the slot timing is known, does not play), every
// sample of both lines to the end, in real time.
TEST(PlayoutFile, SinglePlanarWithAlsaIsHeldLikewise)
{
    const int mode = 0, pictures = 100, lines = 2, slots_per_s = 25;
    playout::board b;
    ASSERT_TRUE(b.single_planar(mode, kSlowdown));
    const std::string pcm = b.file("alsa.rec");
    setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
    setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
    setenv("VT_ALSA_RECORD", pcm.c_str(), 1);
    const std::uint32_t latency_ms = 500;
    const file_run r = play_file(file_pipeline(mode, pictures, lines,
                                               "vtkrrenderer name=r v4l2=" + b.path +
                                                   " mode=0 alsa=vt_paced hw-buffers=8 latency=500 "
                                                   "buffer_capacity=2000"),
                                 mode, lines, b.path, 0, kEosLimit);
    unsetenv("VT_ALSA_RECORD");
    ASSERT_TRUE(r.eos) << "no end-of-stream within " << r.seconds << " s\n" << r.console;
    expect_no_restart(r);
    const auto all = vtemu::read_records(b.rec);
    const long first = expect_pictures_in_order(all, pictures, 1, r.console);
    ASSERT_GE(first, 0);
    expect_eos_after_the_wire(all, first, pictures, r.ticks_at_eos, latency_ms, slots_per_s, r.console);

    // The wire by stream position: the ramp index of each frame, -1 where
    // it is not a ramp frame (silence).
    std::vector<std::int64_t> wire;
    for (const auto& rec : vtemu::read_records(pcm)) {
        ASSERT_GE(rec.header.slot, wire.size());
        wire.resize(rec.header.slot, -1);
        const auto it = rec.blobs.find(vtemu::blob_type::pcm);
        ASSERT_NE(it, rec.blobs.end());
        for (std::size_t i = 0; i < it->second.size() / (4 * lines); ++i) {
            std::int16_t x[2 * kMaxLines];
            std::memcpy(x, it->second.data() + i * 4 * lines, 4 * lines);
            wire.push_back(playout::ramp_index(x, lines));
        }
    }
    std::size_t w0 = 0;
    while (w0 < wire.size() && wire[w0] < 0)
        ++w0;
    ASSERT_LT(w0, wire.size()) << "no sound aired\n" << r.console;
    const std::uint64_t s0 = static_cast<std::uint64_t>(wire[w0]);
    ASSERT_LT(s0, 8u * 1920) << "the sound of more than the first pictures is lost\n" << r.console;
    const std::uint64_t total = playout::frame_sample(pictures, 25, 1);
    ASSERT_GE(wire.size() - w0, total - s0) << r.console;
    for (std::uint64_t i = 0; i < total - s0; ++i)
        ASSERT_EQ(wire[w0 + i], static_cast<std::int64_t>((s0 + i) & 0xFFFF)) << "stream position " << w0 + i;
}

// A state change to NULL while the element holds its upstream back returns
// at once, on both kinds of node. Held: a second into the output, with a
// fifo of a second, the source has made no more pictures than have played
// and fit in the fifo and the device's queue, and nothing overflowed.
TEST(PlayoutFile, StopWhileHeldReturnsAtOnce)
{
    for (bool mplane : {false, true}) {
        SCOPED_TRACE(mplane ? "multi-planar" : "single-planar");
        const int mode = 0, capacity = 25, hw_buffers = 3;
        playout::board b;
        ASSERT_TRUE(mplane ? b.multi_planar(mode, 1) : b.single_planar(mode, 1));
        const int per = playout::buffers_per_picture(b, mode);
        const file_run r = play_file(file_pipeline(mode, 2000, 1,
                                                   "vtkrrenderer name=r v4l2=" + b.path +
                                                       " mode=0 latency=200 buffer_capacity=1000 hw-buffers=3"),
                                     mode, 1, b.path, 25L * per);
        expect_no_restart(r);
        EXPECT_LE(r.made, r.played / per + capacity + hw_buffers + 4) << "the source was not held";
        // At once: the stop's flush let the held pad go (a stop that
        // blocked would have ended the program), not the hold's own time-out,
        // and no device played out what it held first.
        EXPECT_FALSE(r.gave_up) << "the held pad was let go by its time-out";
        EXPECT_EQ(r.drains, 0u) << "the stop let the device play what it held";
    }
}

// The harness's source pads say they are live; a file's say they are not.
GstPadProbeReturn answer_not_live(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_PAD_PROBE_OK;
    gst_query_set_latency(query, FALSE, 0, GST_CLOCK_TIME_NONE);
    return GST_PAD_PROBE_HANDLED;
}

// One streaming thread of a non-live upstream feeding a sound line far ahead
// of the pictures (a demuxer without queues): its sound is held while no
// picture comes, but not for good, or the pictures behind it would never
// arrive. The stream then plays.
TEST(PlayoutFile, SoundAheadOfThePicturesOnOneThreadIsNotHeldForGood)
{
    const int mode = 0;
    playout::board b;
    ASSERT_TRUE(b.multi_planar(mode, 1));
    vttest::register_renderer();
    GstElement* e = vttest::make_renderer();
    // The fifo holds all of the sound: once let go, it fits however late
    // the output trims it.
    g_object_set(e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(mode), "latency", 200ul, "buffer_capacity",
                 5000ul, "number_of_audio_lines", 1ul, nullptr);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    GstHarness* v = gst_harness_new_with_element(e, "sink_video", nullptr);
    gst_harness_set_src_caps_str(v, "video/x-raw, format=UYVY, width=720, height=576, framerate=25/1, "
                                    "pixel-aspect-ratio=1/1, interlace-mode=interleaved");
    GstHarness* a = gst_harness_new_with_element(e, "src_audio0", nullptr);
    gst_harness_set_src_caps_str(a, "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved");
    for (GstHarness* h : {v, a})
        gst_pad_add_probe(h->srcpad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, answer_not_live, nullptr, nullptr);
    gst_harness_play(v);
    gst_harness_play(a);
    const int frames = 75;  // 3 s
    std::atomic<bool> fed{false};
    std::thread upstream([&] {
        for (int k = 0; k < frames; ++k)
            gst_harness_push(a, playout::bytes_buffer(std::vector<std::uint8_t>(1920 * 4), playout::frame_pts(k, 25, 1),
                                                      GST_SECOND / 25));
        for (int k = 0; k < frames; ++k)
            gst_harness_push(v, playout::bytes_buffer(playout::picture(720, 576, static_cast<std::uint32_t>(k)),
                                                      playout::frame_pts(k, 25, 1), GST_SECOND / 25));
        fed = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!fed || vtemu_stat(b.path.c_str(), "played") < 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool all_fed = fed;
    const long played = vtemu_stat(b.path.c_str(), "played");
    // NULL lets a chain still held go.
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    upstream.join();
    gst_harness_teardown(a);
    gst_harness_teardown(v);
    gst_object_unref(e);
    std::fflush(stdout);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(all_fed) << "the upstream was held for good\n" << console;
    EXPECT_GE(played, 20) << console;
}
