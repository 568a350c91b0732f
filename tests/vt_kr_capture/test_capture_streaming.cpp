// The element running on the emulated board with its audio from alsa-lib's
// file and null plugins: AC-3 pairs pushed frame for frame as ffmpeg made
// them beside a PCM pair, and state changes that return promptly however
// often they come and wherever the buffers are held downstream.
#include "alsa_file.h"
#include "capture_fixture.h"
#include "test_sink_pad.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using captest::element;
using captest::test_sink;
using clock_type = std::chrono::steady_clock;

template <typename Pred>
bool wait_for(Pred pred, std::chrono::seconds limit)
{
    const auto end = clock_type::now() + limit;
    while (!pred()) {
        if (clock_type::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CaptureStreaming, Ac3PairFrameForFrameBesideAPcmPair)
{
    const auto s = ac3_test::make("5.1", 384, 0.5);
    ASSERT_FALSE(s.spdif.empty());
    const auto frames = s.frames();
    ASSERT_GE(frames.size(), 10u);
    emutest::load_config(captest::board_config(0));
    // The detection reads 16-bit samples, the capture 32-bit ones: the same
    // audio at both widths.
    alsa_test::raw_file narrow(alsa_test::ac3_beside_pcm(s, 16));
    alsa_test::raw_file wide(alsa_test::ac3_beside_pcm(s, 32));

    element el;
    testing::internal::CaptureStdout();
    narrow.use();
    g_object_set(el.e, "v4l2", captest::kSeparateNode, "alsa", "vt_in_file", "number_of_audio_lines", 2u, nullptr);
    const std::string detected = testing::internal::GetCapturedStdout();
    EXPECT_NE(detected.find("vt_capture: audio type = AC-3 48000 6 384000\nvt_capture: audio type = PCM\n"),
              std::string::npos)
        << detected;

    test_sink ac3, pcm;
    ac3.keep_data();
    pcm.keep_data();
    GstPad* pad0 = el.pad("src_audio0");
    GstPad* pad1 = el.pad("src_audio1");
    ASSERT_TRUE(ac3.link_from(pad0));
    ASSERT_TRUE(pcm.link_from(pad1));

    wide.use();
    bool all = false;
    GstClockTime ac3_latency = 0, pcm_latency = 0;
    {
        captest::stdout_capture quiet;
        ASSERT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        all = wait_for([&] { return ac3.buffers() >= frames.size() && pcm.buffers() > 0; }, std::chrono::seconds(20));
        // An AC-3 buffer is stamped with its burst's first sample but goes
        // once the burst's last was read: its pad's latency covers a burst
        // (preamble and 1536 bytes: 386 sample frames) more than PCM's.
        for (auto& [pad, latency] : {std::make_pair(pad0, &ac3_latency), std::make_pair(pad1, &pcm_latency)}) {
            GstQuery* q = gst_query_new_latency();
            gboolean live = FALSE;
            GstClockTime max = 0;
            if (gst_pad_query(pad, q))
                gst_query_parse_latency(q, &live, latency, &max);
            gst_query_unref(q);
        }
        gst_element_set_state(el.e, GST_STATE_NULL);
    }
    ASSERT_TRUE(all) << ac3.buffers() << " AC-3 buffers, " << pcm.buffers() << " PCM buffers";
    EXPECT_GE(ac3_latency, pcm_latency + gst_util_uint64_scale_int_ceil(386, GST_SECOND, 48000))
        << "AC-3 pad answers " << ac3_latency << " ns, PCM pad " << pcm_latency << " ns";

    EXPECT_EQ(ac3.caps(), "audio/x-ac3, rate=(int)48000, channels=(int)6, nominal-bitrate=(uint)384000");
    const auto got = ac3.data();
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(got[k].bytes == frames[k]);
        // 1536 sample frames per burst at 48 kHz: 32 ms apart from the start.
        EXPECT_EQ(got[k].pts, k * 32 * GST_MSECOND);
    }
    // The PCM pair: the peer takes anything, so the pad carries the default
    // 16 bits, caps and buffers alike, each sample the top of the board's.
    EXPECT_EQ(pcm.caps(), "audio/x-raw, format=(string)S16LE, rate=(int)48000, channels=(int)2, "
                          "layout=(string)interleaved, channel-mask=(bitmask)0x0000000000000003");
    const auto pcm_data = pcm.data();
    ASSERT_FALSE(pcm_data.empty());
    EXPECT_EQ(pcm_data[0].pts, 0u);
    const auto& first = pcm_data[0].bytes;
    ASSERT_GE(first.size(), 4u * 480);
    for (size_t f = 0; f < 480; ++f) {
        const int16_t l = static_cast<int16_t>(first[4 * f] | first[4 * f + 1] << 8);
        const int16_t r = static_cast<int16_t>(first[4 * f + 2] | first[4 * f + 3] << 8);
        ASSERT_EQ(l, alsa_test::tone_at(f)) << f;
        ASSERT_EQ(r, alsa_test::tone_at(f)) << f;
    }
    // Offsets count the pair's own bytes at the width it carries.
    EXPECT_EQ(pcm_data[0].offset, 0u);
    EXPECT_EQ(pcm_data[0].offset_end, first.size());
    if (pcm_data.size() > 1) {
        EXPECT_EQ(pcm_data[1].offset, pcm_data[0].offset_end);
    }
    // Each pad's first buffer comes after its stream-start, caps and segment.
    for (const test_sink* t : {&ac3, &pcm}) {
        const auto seq = t->sequence();
        ASSERT_GE(seq.size(), 4u);
        EXPECT_EQ(seq[0], "stream-start");
        EXPECT_EQ(seq[1], "caps");
        EXPECT_EQ(seq[2], "segment");
        EXPECT_EQ(seq[3], "B");
    }
    gst_object_unref(pad0);
    gst_object_unref(pad1);
}

// A pipeline whose audio flows from the null plugin into sinks that hold
// buffers when paused (a prerolling sink, a full queue).
struct audio_pipeline {
    GstElement* pipe = nullptr;
    GstElement* cap = nullptr;
    explicit audio_pipeline(bool link_video)
    {
        captest::init();
        std::string desc = std::string("vtkrcapture name=c v4l2=") + captest::kSeparateNode +
                           " alsa=vt_in_null number_of_audio_lines=2"
                           " c.src_audio0 ! queue max-size-buffers=2 ! fakesink"
                           " c.src_audio1 ! fakesink";
        if (link_video)
            desc += " c.src_video ! fakesink";
        pipe = gst_parse_launch(desc.c_str(), nullptr);
        if (pipe)
            cap = gst_bin_get_by_name(GST_BIN(pipe), "c");
    }
    ~audio_pipeline()
    {
        if (!pipe)
            return;
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(cap);
        gst_object_unref(pipe);
    }
    audio_pipeline(const audio_pipeline&) = delete;
    audio_pipeline& operator=(const audio_pipeline&) = delete;
};

// The bound for one state change on a loaded machine; the element itself
// waits at most a 10 ms turn per thread.
constexpr auto kStateBound = std::chrono::seconds(3);

TEST(CaptureStreaming, PauseAndResumeWhileBuffersAreHeldDownstream)
{
    emutest::load_config(captest::board_config(0));
    captest::stdout_capture quiet;
    audio_pipeline p(false);
    ASSERT_NE(p.pipe, nullptr);
    ASSERT_NE(gst_element_set_state(p.pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    auto* stats = &captest::engine(p.cap)->statistics();
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        // Let audio reach the sinks, so that pausing finds buffers in flight.
        ASSERT_TRUE(wait_for([&] { return stats->m_audio.nSamplsFromStrat.load() > 0; }, std::chrono::seconds(10)));
        auto t0 = clock_type::now();
        EXPECT_EQ(gst_element_set_state(p.pipe, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        EXPECT_LT(clock_type::now() - t0, kStateBound);
        EXPECT_FALSE(captest::engine(p.cap)->audio_thread_running());
        EXPECT_FALSE(captest::engine(p.cap)->audio_sender_running());
        t0 = clock_type::now();
        EXPECT_NE(gst_element_set_state(p.pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_LT(clock_type::now() - t0, kStateBound);
        EXPECT_TRUE(captest::engine(p.cap)->audio_thread_running());
    }
    const auto t0 = clock_type::now();
    EXPECT_EQ(gst_element_set_state(p.pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_LT(clock_type::now() - t0, kStateBound);
    EXPECT_GE(vtemu_reload(), 0);
}

TEST(CaptureStreaming, NullToPlayingToNullLoops)
{
    struct loop_case {
        const char* what;
        bool link_video;
        bool device;
    };
    const loop_case cases[] = {{"audio linked, video not", false, true},
                               {"audio and video linked", true, true},
                               {"device missing", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emutest::load_config(c.device ? captest::board_config(0)
                                      : std::string("[node /dev/vtcap-other]\nkind = sdi-in\n"));
        captest::stdout_capture console;
        audio_pipeline p(c.link_video);
        ASSERT_NE(p.pipe, nullptr);
        std::string out;
        for (int i = 0; i < 10; ++i) {
            const auto t0 = clock_type::now();
            const GstStateChangeReturn r = gst_element_set_state(p.pipe, GST_STATE_PLAYING);
            if (c.device) {
                EXPECT_NE(r, GST_STATE_CHANGE_FAILURE);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            } else {
                EXPECT_EQ(r, GST_STATE_CHANGE_FAILURE);
            }
            EXPECT_EQ(gst_element_set_state(p.pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            EXPECT_LT(clock_type::now() - t0, 2 * kStateBound);
            EXPECT_GE(vtemu_reload(), 0);
        }
        out = console.take();
        if (!c.device) {
            // Each attempt fails with the one line that says why.
            const std::string line =
                std::string("vtkrcapture: Can't open video device, device=") + captest::kSeparateNode + "\n";
            size_t n = 0;
            for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                ++n;
            EXPECT_EQ(n, 10u) << out;
        }
    }
}

}  // namespace

namespace {

// Per sink pad: buffers seen, an EOS seen, buffers after it.
struct eos_watch {
    std::atomic<int> buffers{0}, eos{0}, after{0};
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* w = static_cast<eos_watch*>(self);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            ++w->buffers;
            if (w->eos)
                ++w->after;
        } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
            ++w->eos;
        }
        return GST_PAD_PROBE_OK;
    }
};

}  // namespace

TEST(CaptureStreaming, AnApplicationsEosEndsEveryLinkedPad)
{
    // gst-launch-1.0 -e sends EOS to the pipeline on Ctrl-C and waits for
    // every sink to have it; a source that drops it leaves the pipeline
    // running for ever.
    struct eos_case {
        const char* what;
        std::string pads;  // the element's part of the pipeline
    };
    const eos_case cases[] = {
        {"multi-planar, embedded audio",
         std::string("vtkrcapture name=c v4l2=") + captest::kMplaneNode +
             " number_of_audio_lines=2 c.src_video ! queue ! fakesink name=s0 c.src_audio0 ! queue ! fakesink name=s1"
             " c.src_audio1 ! fakesink name=s2"},
        {"separate nodes, ALSA audio", std::string("vtkrcapture name=c v4l2=") + captest::kSeparateNode +
                                           " alsa=vt_in_null number_of_audio_lines=2 c.src_video ! fakesink name=s0"
                                           " c.src_audio0 ! queue ! fakesink name=s1 c.src_audio1 ! fakesink name=s2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emutest::load_config(captest::board_config(0));
        captest::init();
        captest::stdout_capture quiet;
        GstElement* pipe = gst_parse_launch(c.pads.c_str(), nullptr);
        ASSERT_NE(pipe, nullptr);
        eos_watch watch[3];
        for (int i = 0; i < 3; ++i) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), ("s" + std::to_string(i)).c_str());
            GstPad* pad = gst_element_get_static_pad(sink, "sink");
            gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                              eos_watch::probe, &watch[i], nullptr);
            gst_object_unref(pad);
            gst_object_unref(sink);
        }
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const int before[3] = {watch[0].buffers, watch[1].buffers, watch[2].buffers};
            for (auto& w : watch)
                w.eos = 0;
            ASSERT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            ASSERT_TRUE(wait_for(
                [&] {
                    for (int i = 0; i < 3; ++i)
                        if (watch[i].buffers < before[i] + 3)
                            return false;
                    return true;
                },
                std::chrono::seconds(20)));
            ASSERT_TRUE(gst_element_send_event(pipe, gst_event_new_eos()));
            GstBus* bus = gst_element_get_bus(pipe);
            GstMessage* m =
                gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            gst_object_unref(bus);
            ASSERT_NE(m, nullptr) << "no EOS reached the sinks";
            EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
            gst_message_unref(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(watch[i].eos, 1) << "sink " << i;
                EXPECT_EQ(watch[i].after, 0) << "sink " << i;
            }
            // Back in READY, the next run streams again.
            ASSERT_EQ(gst_element_set_state(pipe, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        }
        EXPECT_EQ(gst_element_set_state(pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        gst_object_unref(pipe);
    }
    EXPECT_GE(vtemu_reload(), 0);
}
