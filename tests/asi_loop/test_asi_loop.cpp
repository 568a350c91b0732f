// vt_asi_renderer -> emulated ASI cable -> vtasicapture: the captured
// packets are the played file's, in order, none lost, none repeated, paced
// as the stream's PCRs (or the buffers' stamps) say; the playing pipeline
// ends by itself once its stream has played.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "asi_loop.h"

using namespace asiloop;

namespace {

struct loop_case {
    const char* name;
    unsigned time_control;  // 0 PCR, 1 buffer stamps
    bool pll;
    std::size_t per_pcr;  // packets every 20 ms: the stream's rate
};

class AsiLoop : public ::testing::TestWithParam<loop_case> {
protected:
    void SetUp() override { ASSERT_TRUE(load_plugins()); }
    // A new board for every run: the cable starts empty, as after power-on.
    bool board()
    {
        vtemu::harness::board_config cfg;
        cfg.node(kOut, vtemu::kind::asi_out);
        cfg.node(kIn, vtemu::kind::asi_in).set("loop", kOut);
        return cfg.load(m_dir);
    }
    vtemu::harness::temp_dir m_dir{"vt-asi-loop"};
};

// Pushes the stream through an appsrc, seven packets a buffer, each stamped
// with its first packet's time on the stream's constant rate.
void push_stamped(GstElement* appsrc, const stream& s)
{
    const std::size_t chunk = 7 * 188;
    for (std::size_t at = 0; at < s.bytes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, s.bytes.size() - at);
        GstBuffer* b = gst_buffer_new_allocate(nullptr, n, nullptr);
        gst_buffer_fill(b, 0, &s.bytes[at], n);
        GST_BUFFER_PTS(b) = GST_SECOND + s.packet_ns(at / 188);
        GstFlowReturn ret = GST_FLOW_OK;
        g_signal_emit_by_name(appsrc, "push-buffer", b, &ret);
        gst_buffer_unref(b);
        ASSERT_EQ(ret, GST_FLOW_OK);
    }
    GstFlowReturn ret = GST_FLOW_OK;
    g_signal_emit_by_name(appsrc, "end-of-stream", &ret);
}

// One play of the stream through the loop. Returns false when the machine's
// load left a board queue without a buffer in time (the output played a slot
// idle, or the input had no buffer to fill): packets may then be lost as
// late, as on a real board. What was captured is checked either way: every
// packet whole, in order, never twice; on a clean run also all of them, and
// paced as the stream says.
bool play_once(const loop_case& c, const stream& s, const std::string& file)
{
    const long repeats_before = vtemu_stat(kOut, "repeats");
    const long lost_before = vtemu_stat(kIn, "lost");

    // The receiving end first, so that it hears everything that is played.
    pipeline capture(std::string("vtasicapture name=cap v4l2=") + kIn + " ! fakesink name=sink sync=false");
    EXPECT_NE(capture.get(), nullptr);
    if (!capture.get())
        return true;
    capture_log got;
    got.attach(capture.element("sink"));
    EXPECT_TRUE(capture.play());
    const long delivered = vtemu_stat(kIn, "delivered");
    EXPECT_TRUE(wait_delivered(kIn, delivered + 4, std::chrono::seconds(10))) << "the input never streamed";

    const std::string sink = std::string("vt_asi_renderer name=play v4l2=") + kOut +
                             " latency=200 time-control=" + std::to_string(c.time_control) +
                             (c.pll ? " pll=true" : " pll=false");
    const std::string source = c.time_control == 0
                                   ? "filesrc location=" + file
                                   : std::string("appsrc name=src format=time caps=video/mpegts,systemstream=true");
    pipeline play(source + " ! " + sink);
    EXPECT_NE(play.get(), nullptr);
    if (!play.get())
        return true;
    EXPECT_TRUE(play.play());
    if (c.time_control == 1)
        push_stamped(play.element("src"), s);

    // The playing pipeline ends by itself, once everything has played.
    std::string error;
    EXPECT_TRUE(play.wait_eos(std::chrono::seconds(30), &error)) << "no end-of-stream; " << error;
    const auto played = statistics(play.element("play"));
    // Idle slots once the stream has played do not count.
    const long repeats = vtemu_stat(kOut, "repeats") - repeats_before;
    const bool all = got.wait_bytes(s.bytes.size(), std::chrono::seconds(10));
    // Nothing more arrives: the wire went idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto captured = statistics(capture.element("cap"));
    gst_element_set_state(play.get(), GST_STATE_NULL);
    gst_element_set_state(capture.get(), GST_STATE_NULL);
    const long lost = vtemu_stat(kIn, "lost") - lost_before;
    const std::string dropped = captured.count("Asi dropped frames") ? captured.at("Asi dropped frames") : "?";
    const bool clean = played.at("Skip HW frames") == "0" && repeats == 0 && lost == 0 && dropped == "0";
    if (!clean)
        std::fprintf(stderr,
                     "starved run: output slots idle %ld, renderer frames skipped %s, input blocks lost %ld, "
                     "capture frames dropped %s\n",
                     repeats, played.at("Skip HW frames").c_str(), lost, dropped.c_str());

    // Whole packets of the stream, in order, none twice.
    const std::vector<std::uint8_t> bytes = got.bytes();
    EXPECT_EQ(bytes.size() % 188, 0u);
    std::size_t wrong = 0;
    std::int64_t last = -1;
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const std::uint32_t serial = serial_of(&bytes[at]);
        const bool ok = serial < s.packets() && static_cast<std::int64_t>(serial) > last &&
                        std::memcmp(&bytes[at], &s.bytes[188 * serial], 188) == 0;
        if (!ok && ++wrong <= 3)
            ADD_FAILURE() << "captured packet " << at / 188 << " (serial " << serial << ") after serial " << last
                          << " is not the played one in its order";
        last = std::max<std::int64_t>(last, serial);
    }
    EXPECT_EQ(wrong, 0u);
    if (!clean)
        return false;

    EXPECT_TRUE(all) << got.size() / 188 << " of " << s.packets() << " packets captured";
    EXPECT_EQ(bytes.size(), s.bytes.size()) << "captured " << bytes.size() / 188 << " packets of " << s.packets();
    const std::size_t diff = first_difference(bytes, s.bytes);
    EXPECT_EQ(diff, std::min(bytes.size(), s.bytes.size()) / 188) << "packet " << diff << " differs";
    EXPECT_EQ(played.at("Reset"), "0");
    EXPECT_EQ(played.at("Skip TS packets"), "0");

    // Paced as the stream says: the captured stamps advance as the packets'
    // times do, within one 20 ms block.
    const auto stamps = got.stamps();
    EXPECT_FALSE(stamps.empty());
    if (stamps.empty())
        return true;
    const GstClockTime first = stamps.front().second;
    std::size_t off = 0;
    for (const auto& st : stamps) {
        const double want_ms = static_cast<double>(s.packet_ns(st.first / 188)) / 1e6;
        const double got_ms = static_cast<double>(st.second - first) / 1e6;
        if (std::abs(got_ms - want_ms) > 25.0 && ++off <= 3)
            ADD_FAILURE() << "packet " << st.first / 188 << " captured at " << got_ms << " ms, due at " << want_ms
                          << " ms";
    }
    EXPECT_EQ(off, 0u);
    return true;
}

TEST_P(AsiLoop, CapturedPacketsAreThePlayedFilesInOrderNoneLost)
{
    const loop_case& c = GetParam();
    // Three seconds of stream: 150 PCRs, 4200 packets (99 750 at 50 Mbit/s).
    const stream s = make_stream(150, c.per_pcr);
    const std::string file = m_dir.file("played.ts");
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    }
    // A run that a loaded machine starved is played again.
    bool clean = false;
    for (int attempt = 0; attempt < 3 && !clean && !HasFailure(); ++attempt) {
        ASSERT_TRUE(board());
        clean = play_once(c, s, file);
    }
    EXPECT_TRUE(clean) << "a board queue ran dry in every run";
}

INSTANTIATE_TEST_SUITE_P(Modes, AsiLoop,
                         ::testing::Values(loop_case{"Pcr", 0, false, stream::kPerPcr},
                                           loop_case{"Stamp", 1, false, stream::kPerPcr},
                                           loop_case{"PcrWithPll", 0, true, stream::kPerPcr},
                                           loop_case{"Pcr50Mbit", 0, false, stream::kPerPcr50Mbit},
                                           loop_case{"Stamp50Mbit", 1, false, stream::kPerPcr50Mbit}),
                         [](const ::testing::TestParamInfo<loop_case>& i) { return std::string(i.param.name); });

}  // namespace
