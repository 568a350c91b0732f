// The vt_asi_renderer element as GStreamer loads it, on the emulated board:
// registration and gst-inspect, properties, state changes and their
// failures (the node's faults at the start of a run and while it plays),
// and real playout decoded from the emulator's recording (PCR and stamp
// pacing, flush, pause and resume, a stalled device, the overflow alarm).
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asi_streams.h"
#include "asi_test_env.h"
#include "common/bus_error.h"
#include "common/fake_alarm_host.h"
#include "vt_asi_renderer/vt_asi_renderer.h"
#include "vt_common/vt_base_statistics.h"

namespace {

const char* kNode = "/dev/vtemu-asi-play0";

// Registers the plug-in from its shared object, as GStreamer would load it.
bool plugin_ready()
{
    static const bool ok = [] {
        gst_init(nullptr, nullptr);
        void* so = dlopen(VT_ASI_RENDERER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!so)
            return false;
        auto reg = reinterpret_cast<void (*)()>(dlsym(so, "gst_plugin_vt_asi_renderer_register"));
        auto desc = dlsym(so, "gst_plugin_vt_asi_renderer_get_desc");
        if (!reg || !desc)
            return false;
        reg();
        return true;
    }();
    return ok;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> stats_of(GstElement* e)
{
    gpointer p = nullptr;
    g_object_get(e, "statistics", &p, nullptr);
    if (!p)
        return {};
    return static_cast<vt_base_statistics*>(p)->get_items();
}

std::string stat(GstElement* e, const std::string& name)
{
    for (const auto& kv : stats_of(e))
        if (kv.first == name)
            return kv.second;
    return "?";
}

// The engine of an element the loaded plug-in made. Only what is inline in
// its headers is used on it (the test hooks), so the test's own copy of the
// classes reaches the plug-in's object as it is.
vt_asi_process_renderer& engine_of(GstElement* element)
{
    return reinterpret_cast<_gstVTASIRenderer*>(element)->pRenderer->engine();
}

class AsiRendererElement : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_ready()); }
    void TearDown() override
    {
        if (m_h)
            gst_harness_teardown(m_h);
        m_h = nullptr;
        if (m_bus)
            gst_object_unref(m_bus);
        m_bus = nullptr;
    }

    void board(const std::string& extra = "")
    {
        // A new recording for every attempt: the recorder appends.
        std::remove(record().c_str());
        asitest::load_board(m_dir,
                            std::string("[node ") + kNode + "]\nkind = asi-out\nrecord = " + record() + "\n" + extra);
    }
    std::string record() const { return m_dir.path() + "/out.rec"; }

    GstElement* make(const std::string& node = kNode)
    {
        GstElement* e = gst_element_factory_make("vt_asi_renderer", nullptr);
        EXPECT_NE(e, nullptr);
        if (e)
            g_object_set(e, "v4l2", node.c_str(), nullptr);
        return e;
    }
    // A harness around an element made and configured by `setup`, playing.
    GstElement* play(const std::function<void(GstElement*)>& setup)
    {
        GstElement* e = paused(setup);
        gst_harness_play(m_h);
        return e;
    }
    // The same, left in PAUSED: the element takes data but plays nothing yet,
    // so a whole stream can be handed over before playout starts and the
    // pushing never competes with it.
    GstElement* paused(const std::function<void(GstElement*)>& setup)
    {
        GstElement* e = make();
        setup(e);
        m_h = gst_harness_new_with_element(e, "sink", nullptr);
        gst_object_unref(e);
        EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        gst_harness_set_src_caps_str(m_h, "video/mpegts");
        return m_h->element;
    }
    // Buffers of `per_buffer` packets; `stamp` gives each buffer's PTS and DTS.
    void push(const std::vector<std::uint8_t>& bytes, std::size_t per_buffer,
              const std::function<std::pair<GstClockTime, GstClockTime>(std::size_t)>& stamp = nullptr)
    {
        const std::size_t chunk = per_buffer * 188;
        for (std::size_t off = 0, k = 0; off < bytes.size(); off += chunk, ++k) {
            GstBuffer* b = gst_buffer_new_memdup(bytes.data() + off, std::min(chunk, bytes.size() - off));
            if (stamp) {
                const auto t = stamp(k);
                GST_BUFFER_PTS(b) = t.first;
                GST_BUFFER_DTS(b) = t.second;
            }
            ASSERT_EQ(gst_harness_push(m_h, b), GST_FLOW_OK);
        }
    }
    // The element's messages go to a bus of the test's own.
    void watch_bus()
    {
        m_bus = gst_bus_new();
        gst_element_set_bus(m_h->element, m_bus);
    }
    // Waits up to `limit` for the element's next end-of-stream message.
    bool eos_posted(std::chrono::milliseconds limit)
    {
        GstMessage* m =
            gst_bus_timed_pop_filtered(m_bus, static_cast<GstClockTime>(limit.count()) * GST_MSECOND, GST_MESSAGE_EOS);
        if (!m)
            return false;
        gst_message_unref(m);
        return true;
    }
    bool wait_played(long frames, int seconds = 30)
    {
        return wait_for([&] { return vtemu_stat(kNode, "played") >= frames; }, std::chrono::seconds(seconds));
    }
    std::vector<asitest::wire_packet> wire(std::size_t& bad, std::size_t& broken)
    {
        const auto played = asitest::read_played(record());
        return asitest::wire_packets(played, 540000, bad, broken);
    }
    // What the wire held once the board had played `frames` buffers.
    std::vector<asitest::wire_packet> wire_until(long frames, std::size_t& bad, std::size_t& broken)
    {
        auto played = asitest::read_played(record());
        long fresh = 0;
        std::size_t n = 0;
        while (n < played.size() && fresh < frames)
            fresh += played[n++].repeat ? 0 : 1;
        played.resize(n);
        return asitest::wire_packets(played, 540000, bad, broken);
    }
    // Once the board had played `frames` buffers, the wire held a stream of
    // `packets` packets whole: every one, undamaged and in order.
    void expect_whole_stream_on_wire(long frames, std::size_t packets);

    asitest::temp_folder m_dir;
    GstHarness* m_h = nullptr;
    GstBus* m_bus = nullptr;
};

// Serials of the packets on the wire that are not `first`, `first` + 1, ...
// in turn; empty when they all are.
std::string out_of_order(const std::vector<asitest::wire_packet>& packets, std::size_t from, std::size_t to,
                         std::uint32_t first)
{
    std::string wrong;
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < packets.size(); ++i) {
        const std::uint32_t serial = vttest::ts_serial(packets[i].bytes.data());
        if (serial != first + (i - from) && ++n <= 5)
            wrong += " [" + std::to_string(i) + "]=" + std::to_string(serial);
    }
    return wrong;
}

void AsiRendererElement::expect_whole_stream_on_wire(long frames, std::size_t packets)
{
    std::size_t bad = 0, broken = 0;
    const auto wire = wire_until(frames, bad, broken);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(wire.size(), packets);
    EXPECT_EQ(out_of_order(wire, 0, wire.size(), 0), "");
}

// ---------------------------------------------------------------- registration

std::string run_inspect(const std::string& registry)
{
    std::string cmd = "env GST_REGISTRY=" + registry + " GST_PLUGIN_SYSTEM_PATH_1_0= GST_PLUGIN_PATH=" VT_PLUGIN_DIR;
#ifdef VT_SANITIZER_RUNTIME
    cmd += " LD_PRELOAD=" VT_SANITIZER_RUNTIME " ASAN_OPTIONS=detect_leaks=0";
#endif
    cmd += " gst-inspect-1.0 vt_asi_renderer 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(AsiRendererElement, InspectShowsTheElementAsDeclared)
{
    const std::string out = run_inspect(m_dir.path() + "/registry.bin");
    const std::string expected =
        std::string("Factory Details:\n"
                    "  Rank                     none (0)\n"
                    "  Long-name                Vantrel-Kesta KRXXX ASI Renderer\n"
                    "  Klass                    Vantrel-Kesta Corvane\n"
                    "  Description              Renderer for vantrel board\n"
                    "  Author                   Vantrel-Kesta broadcast engineering <support@vantrel-kesta.invalid>\n"
                    "\n"
                    "Plugin Details:\n"
                    "  Name                     vt_asi_renderer\n"
                    "  Description              Vantrel-Kesta KRXXX ASI Renderer\n"
                    "  Filename                 ") +
        VT_ASI_RENDERER_PLUGIN +
        "\n"
        "  Version                  1.20.1\n"
        "  License                  LGPL\n"
        "  Source module            vt_asi_renderer\n"
        "  Binary package           KR-A/KR-B/KR-C.. Gst ASI Renderer\n"
        "  Origin URL               VanTrel-Kesta\n"
        "\n"
        "GObject\n"
        " +----GInitiallyUnowned\n"
        "       +----GstObject\n"
        "             +----GstElement\n"
        "                   +----GstVtASIRendererType\n"
        "\n"
        "Pad Templates:\n"
        "  SINK template: 'sink'\n"
        "    Availability: Always\n"
        "    Capabilities:\n"
        "      ANY\n"
        "\n"
        "Element has no clocking capabilities.\n"
        "Element has no URI handling capabilities.\n"
        "\n"
        "Pads:\n"
        "  SINK: 'sink'\n"
        "    Pad Template: 'sink'\n"
        "\n"
        "Element Properties:\n"
        "  alarm-manager       : Manager of alarms\n"
        "                        flags: writable\n"
        "                        Pointer. Write only\n"
        "  alarm-source-name   : Name of source alarm for alarm manager\n"
        "                        flags: readable, writable\n"
        "                        String. Default: \"\"\n"
        "  buffer-size         : Buffer size [byte]\n"
        "                        flags: readable, writable\n"
        "                        Unsigned Integer. Range: 0 - 4294967295 Default: 38797312 \n"
        "  latency             : Latency [ms]\n"
        "                        flags: readable, writable\n"
        "                        Unsigned Integer. Range: 0 - 10000 Default: 1000 \n"
        "  name                : The name of the object\n"
        "                        flags: readable, writable\n"
        "                        String. Default: \"vtasirenderertype0\"\n"
        "  parent              : The parent of the object\n"
        "                        flags: readable, writable\n"
        "                        Object of type \"GstObject\"\n"
        // The declared default is TRUE; gst-inspect shows a new element's
        // own value, and a new element plays without the PLL.
        "  pll                 : Pll\n"
        "                        flags: readable, writable\n"
        "                        Boolean. Default: false\n"
        "  reset-when-empty    : Reset fifo when empty, no = 0, yes = 1\n"
        "                        flags: readable, writable\n"
        "                        Boolean. Default: false\n"
        "  statistics          : ASI renderer statistics\n"
        "                        flags: readable\n"
        "                        Pointer.\n"
        "  time-control        : Use time stamp or pcr, pcr = 0, timestamp = 1\n"
        "                        flags: readable, writable\n"
        "                        Unsigned Integer. Range: 0 - 1 Default: 0 \n"
        "  v4l2                : Video for linux 2 asi device, example v4l2=/dev/video0\n"
        "                        flags: readable, writable\n"
        "                        String. Default: \"\"\n";
    EXPECT_EQ(out, expected);
}

TEST_F(AsiRendererElement, PluginExportsOnlyItsEntryPoints)
{
    std::string out;
    FILE* p = popen("nm -D --defined-only " VT_ASI_RENDERER_PLUGIN " 2>&1", "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        const size_t sp = line.rfind(' ');
        if (sp != std::string::npos &&
            (line.find(" T ") != std::string::npos || line.find(" D ") != std::string::npos ||
             line.find(" B ") != std::string::npos || line.find(" W ") != std::string::npos))
            names.push_back(line.substr(sp + 1));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    const std::vector<std::string> want = {"gst_plugin_vt_asi_renderer_get_desc",
                                           "gst_plugin_vt_asi_renderer_register"};
    EXPECT_EQ(names, want) << out;
}

TEST_F(AsiRendererElement, PropertiesStartAsDeclaredAndRoundTrip)
{
    GstElement* e = make("");
    ASSERT_NE(e, nullptr);
    gchar* v4l2 = nullptr;
    gchar* source = nullptr;
    guint size = 0, latency = 0, tc = 9;
    gboolean pll = TRUE, rwe = TRUE;
    g_object_get(e, "v4l2", &v4l2, "buffer-size", &size, "latency", &latency, "pll", &pll, "time-control", &tc,
                 "reset-when-empty", &rwe, "alarm-source-name", &source, nullptr);
    EXPECT_STREQ(v4l2, "");
    EXPECT_EQ(size, 38797312u);
    EXPECT_EQ(latency, 1000u);
    EXPECT_FALSE(pll);  // declared TRUE, but a new element plays without the PLL
    EXPECT_EQ(tc, 0u);
    EXPECT_FALSE(rwe);
    EXPECT_STREQ(source, "");
    g_free(v4l2);
    g_free(source);
    GParamSpec* pll_param = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "pll");
    ASSERT_NE(pll_param, nullptr);
    EXPECT_TRUE(G_PARAM_SPEC_BOOLEAN(pll_param)->default_value);

    g_object_set(e, "v4l2", "/dev/x", "buffer-size", 1000u, "latency", 0u, "pll", TRUE, "time-control", 1u,
                 "reset-when-empty", TRUE, "alarm-source-name", "asi-7", nullptr);
    g_object_set(e, "v4l2", nullptr, nullptr);  // a null string is kept as an empty one
    g_object_get(e, "v4l2", &v4l2, "buffer-size", &size, "latency", &latency, "pll", &pll, "time-control", &tc,
                 "reset-when-empty", &rwe, "alarm-source-name", &source, nullptr);
    EXPECT_STREQ(v4l2, "");
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(latency, 0u);
    EXPECT_TRUE(pll);
    EXPECT_EQ(tc, 1u);
    EXPECT_TRUE(rwe);
    EXPECT_STREQ(source, "asi-7");
    g_free(v4l2);
    g_free(source);

    // Statistics: one object for the element's life, as a new one reads.
    gpointer s1 = nullptr, s2 = nullptr;
    g_object_get(e, "statistics", &s1, nullptr);
    g_object_get(e, "statistics", &s2, nullptr);
    EXPECT_NE(s1, nullptr);
    EXPECT_EQ(s1, s2);
    const std::vector<std::pair<std::string, std::string>> want = {{"Device time", "000:00:00.100"},
                                                                   {"Stream time", "000:00:00.100"},
                                                                   {"Fullness fifo", "000:00:00.100"},
                                                                   {"Skip HW frames", "0"},
                                                                   {"Skip TS packets", "0"},
                                                                   {"Reset", "0"},
                                                                   {"Last error", ""}};
    EXPECT_EQ(stats_of(e), want);

    GstPad* pad = gst_element_get_static_pad(e, "sink");
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(GST_PAD_IS_PROXY_CAPS(pad));
    gst_object_unref(pad);
    gst_object_unref(e);
}

TEST_F(AsiRendererElement, MissingNodeFailsReadyWithItsMessages)
{
    board();
    GstElement* e = make("/dev/vtemu-asi-missing");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vt_asi_renderer: Can't open asi device: /dev/vtemu-asi-missing\n"
                                                      "vt_asi_renderer: Can't open device, /dev/vtemu-asi-missing\n");
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
}

TEST_F(AsiRendererElement, StateChangesOpenStartStopAndClose)
{
    board();
    GstElement* e = make();
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(vtemu_stat(kNode, "opens"), 1);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    EXPECT_NE(gst_element_set_state(e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_NE(gst_element_set_state(e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // A path set while playing waits for the next NULL to READY.
    g_object_set(e, "v4l2", "/dev/vtemu-asi-missing", nullptr);
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(vtemu_stat(kNode, "opens"), 1);
    EXPECT_GE(vtemu_reload(), 0) << "the node was left open";
    gst_object_unref(e);
}

TEST_F(AsiRendererElement, EveryEventIsTakenAndDropped)
{
    board();
    play([](GstElement*) {});
    GstSegment seg;
    gst_segment_init(&seg, GST_FORMAT_TIME);
    EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_segment(&seg)));
    EXPECT_TRUE(gst_harness_push_event(
        m_h, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, gst_structure_new_empty("vt-test"))));
    EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_flush_start()));
    EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_flush_stop(TRUE)));
    EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
}

// ---------------------------------------------------------------- playout

// Real-time runs on a loaded machine: a stall long enough for the board to
// play a frame without a fresh buffer voids the positions (packets are then
// dropped as late). Such a run is repeated.
template <typename Run>
void with_retries(const Run& run, int attempts = 3)
{
    for (int attempt = 1;; ++attempt) {
        const bool clean = run();
        if (clean || attempt == attempts) {
            EXPECT_TRUE(clean) << "the board missed buffers in every attempt";
            return;
        }
    }
}

TEST_F(AsiRendererElement, PcrPacedStreamLeavesEachPcrPacketAtItsSymbol)
{
    // PCRs every 2000 ticks for 0.4 s, 0 to 3 packets between them: about
    // 50 Mbit/s.
    const auto s = asitest::make_pcr_stream(27000000ULL * 40000 + 777, 2000, 5400);
    with_retries([&] {
        TearDown();
        board();
        GstElement* e = paused([](GstElement* el) { g_object_set(el, "latency", 100u, nullptr); });
        push(s.ts.bytes(), 7);
        gst_harness_play(m_h);
        EXPECT_TRUE(wait_played(20 + 8));
        const bool clean = stat(e, "Skip HW frames") == "0";
        EXPECT_EQ(stat(e, "Reset"), "0");
        TearDown();
        if (!clean)
            return false;
        std::size_t bad = 0, broken = 0;
        const auto packets = wire(bad, broken);
        const std::size_t n = asitest::check_pcr_playout(s, packets, bad, broken, asitest::last_pcr_index(s));
        EXPECT_EQ(n, asitest::last_pcr_index(s));
        if (!packets.empty()) {
            EXPECT_EQ(packets.front().symbol, 0u);
        }
        return true;
    });
}

TEST_F(AsiRendererElement, StampedBuffersTwentyMillisecondsApartComeOutOneBufferApart)
{
    with_retries(
        [&] {
            TearDown();
            board();
            GstElement* e =
                paused([](GstElement* el) { g_object_set(el, "latency", 60u, "time-control", 1u, nullptr); });
            std::uint32_t serial = 0;
            vttest::ts_stream ts;
            for (int b = 0; b < 25; ++b)
                for (int i = 0; i < 7; ++i)
                    ts.add(0x100, serial++);
            // DTS rules over PTS.
            push(ts.bytes(), 7, [](std::size_t k) {
                const GstClockTime dts = 3 * GST_SECOND + k * 20 * GST_MSECOND;
                return std::make_pair(dts + 500 * GST_MSECOND * (k % 2), dts);
            });
            gst_harness_play(m_h);
            EXPECT_TRUE(wait_played(25 + 8));
            const bool renderer_clean = stat(e, "Skip HW frames") == "0";
            TearDown();
            // Every packet but the last buffer's (it waits for a next stamp), in
            // order and whole, however the machine's load ran the board.
            std::size_t bad = 0, broken = 0;
            const auto packets = wire(bad, broken);
            EXPECT_EQ(bad, 0u);
            EXPECT_EQ(broken, 0u);
            EXPECT_EQ(packets.size(), 24u * 7);
            for (std::size_t i = 0; i < packets.size(); ++i)
                EXPECT_EQ(vttest::ts_serial(packets[i].bytes.data()), i) << "packet " << i;
            // The positions hold only while the board never ran dry during the
            // stream: the renderer's count of skipped frames and the recording's
            // repeated slots must both say so; a run on a loaded machine that
            // ran dry is repeated.
            const auto played = asitest::read_played(record());
            bool board_clean = !played.empty();
            for (const auto& b : played)
                if (b.repeat && b.slot <= played.front().slot + 24)
                    board_clean = false;
            if (!renderer_clean || !board_clean)
                return false;
            for (std::size_t i = 7; i < packets.size(); i += 7)
                EXPECT_EQ(packets[i].symbol, i / 7 * 540000) << "buffer " << i / 7;
            return true;
        },
        5);
}

TEST_F(AsiRendererElement, FlushDropsWhatWasQueuedBeforeItAndPlayoutStartsOver)
{
    with_retries([&] {
        TearDown();
        board();
        GstElement* e = play([](GstElement* el) { g_object_set(el, "latency", 60u, nullptr); });
        // One second of a first stream, flushed while it plays.
        const auto a = asitest::make_pcr_stream(0, 270000, 100);
        push(a.ts.bytes(), 7);
        EXPECT_TRUE(wait_played(10));
        EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_flush_start()));
        EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_flush_stop(TRUE)));
        // Long enough for the board to run dry, then another stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long played_at_flush = vtemu_stat(kNode, "played");
        const auto b = asitest::make_pcr_stream(27000000ULL * 100, 54000, 200, 5000);
        push(b.ts.bytes(), 7);
        EXPECT_TRUE(wait_played(played_at_flush + 8));
        const std::string skipped = stat(e, "Skip HW frames");
        EXPECT_TRUE(wait_played(played_at_flush + 20 + 8));
        const bool clean = stat(e, "Skip HW frames") == skipped;
        EXPECT_EQ(stat(e, "Reset"), "0");
        TearDown();
        std::size_t bad = 0, broken = 0;
        const auto packets = wire(bad, broken);
        std::size_t first_b = packets.size();
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (vttest::ts_serial(packets[i].bytes.data()) >= 5000) {
                first_b = i;
                break;
            }
        EXPECT_LT(first_b, packets.size());
        EXPECT_LT(first_b, a.ts.packets() - 1);  // the rest of the first stream never went out
        if (first_b < packets.size()) {
            const std::vector<asitest::wire_packet> rest(packets.begin() + static_cast<std::ptrdiff_t>(first_b),
                                                         packets.end());
            EXPECT_EQ(vttest::ts_serial(rest.front().bytes.data()), 5000u);
            asitest::check_pcr_playout(b, rest, bad, broken, asitest::last_pcr_index(b));
        }
        return clean;
    });
}

TEST_F(AsiRendererElement, PauseAndPlayAgainTakesANewTimeBaseOnTheSameDevice)
{
    with_retries([&] {
        TearDown();
        board();
        GstElement* e = play([](GstElement* el) { g_object_set(el, "latency", 60u, nullptr); });
        // PCRs 2 ms apart: 120 ms before the pause, 400 ms after it (longer
        // than the six buffers the board holds).
        const auto s = asitest::make_pcr_stream(27000000ULL * 10, 54000, 260);
        const std::size_t half = 60;
        std::size_t cut = 0;
        for (std::size_t i = 0, k = 0; i < s.pcr.size(); ++i)
            if (s.pcr[i] != UINT64_MAX && k++ == half) {
                cut = i;
                break;
            }
        const auto& all = s.ts.bytes();
        push(std::vector<std::uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut * 188)), 7);
        EXPECT_TRUE(wait_played(10 + 8));
        gst_element_set_state(e, GST_STATE_PAUSED);
        // Long enough for the board to play all it holds and run dry.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long played_at_pause = vtemu_stat(kNode, "played");
        push(std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(cut * 188), all.end()), 7);
        gst_element_set_state(e, GST_STATE_PLAYING);
        // The frames played during the pause count as passed over; none may
        // be added once playout runs again.
        EXPECT_TRUE(wait_played(played_at_pause + 8));
        const std::string skipped_at_resume = stat(e, "Skip HW frames");
        EXPECT_TRUE(wait_played(played_at_pause + 20 + 8));
        const bool clean = stat(e, "Skip HW frames") == skipped_at_resume;
        EXPECT_EQ(vtemu_stat(kNode, "opens"), 1);  // not reopened
        TearDown();
        std::size_t bad = 0, broken = 0;
        const auto packets = wire(bad, broken);
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(broken, 0u);
        // Every packet before the last PCR went out, in order.
        EXPECT_GE(packets.size(), asitest::last_pcr_index(s));
        std::size_t second = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(vttest::ts_serial(packets[i].bytes.data()), i);
            if (vttest::ts_serial(packets[i].bytes.data()) == cut)
                second = i;
        }
        // The second part is paced by its PCRs again, not sent at once.
        EXPECT_GT(second, 0u);
        if (second && packets.size() > second + 20) {
            std::vector<asitest::wire_packet> rest(packets.begin() + static_cast<std::ptrdiff_t>(second),
                                                   packets.end());
            asitest::pcr_stream tail;
            tail.pcr.assign(s.pcr.begin() + static_cast<std::ptrdiff_t>(cut), s.pcr.end());
            asitest::check_pcr_playout(tail, rest, 0, 0, asitest::last_pcr_index(s) - cut);
        }
        return clean;
    });
}

TEST_F(AsiRendererElement, StalledDeviceNeverHoldsUpTheWayToNull)
{
    board("stall_after = 3\n");
    GstElement* e = play([](GstElement* el) { g_object_set(el, "latency", 0u, nullptr); });
    push(asitest::make_pcr_stream(0, 270000, 200).ts.bytes(), 7);
    // The board takes three buffers and then nothing: the worker waits on it.
    EXPECT_TRUE(wait_played(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Well within a second on an idle machine; a loaded one gets slack.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_GE(vtemu_reload(), 0) << "the node was left open";
}

TEST_F(AsiRendererElement, FullFifoRaisesTheOverflowAlarmAndResets)
{
    board();
    vttest::fake_alarm_manager host;
    GstElement* e = play([&](GstElement* el) {
        g_object_set(el, "latency", 100u, "buffer-size", 188u * 100, "alarm-source-name", "asi-out-3", "alarm-manager",
                     static_cast<gpointer>(&host), nullptr);
    });
    EXPECT_EQ(host.held().size(), 2u);
    testing::internal::CaptureStdout();
    push(asitest::make_pcr_stream(0, 270000, 100).ts.bytes(), 7);
    EXPECT_TRUE(wait_for([&] { return stat(e, "Reset") != "0"; }, std::chrono::seconds(10)));
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("vt_asi_renderer: There is not enough memory in fifo\n"), std::string::npos) << printed;
    EXPECT_EQ(stat(e, "Last error"), "There is not enough memory in fifo");
    std::uint32_t overflows = 0, underflows = 0;
    for (const auto& a : host.held()) {
        const auto d = a->get_data();
        if (d.code == eAlarmRemuxerOutputOverflow)
            overflows = d.count;
        if (d.code == eAlarmRemuxerOutputUnderflow)
            underflows = d.count;
    }
    EXPECT_EQ(overflows, 1u);
    EXPECT_EQ(underflows, 0u);
    TearDown();
    EXPECT_TRUE(host.held().empty());  // the stop unregistered them
}

// An end of stream plays what is queued and is then posted, once, whether it
// arrives before the element plays (an application that prerolls), just
// before a pause and resume, or was posted before them. The stream has a
// packet every 2.5 ms, one due at the start of every buffer: a pause cuts
// no packet at a buffer's end, and always finds one waiting to begin.
TEST_F(AsiRendererElement, EndOfStreamIsPlayedOutAndPostedOnceInWhateverStateItArrives)
{
    enum class arrives { while_paused, before_pause, posted_before_pause };
    struct eos_case {
        const char* name;
        arrives at;
    };
    const eos_case cases[] = {
        {"while paused, the application plays a moment later", arrives::while_paused},
        {"while playing, a pause and resume before it has played", arrives::before_pause},
        {"posted, then a pause and resume", arrives::posted_before_pause},
    };
    asitest::cbr_stream cbr;
    cbr.packets = 400;  // one second
    const auto s = cbr.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        board();
        const auto setup = [](GstElement* el) { g_object_set(el, "latency", 100u, nullptr); };
        if (c.at == arrives::while_paused)
            paused(setup);
        else
            play(setup);
        watch_bus();
        push(s.ts.bytes(), 7);
        EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
        long played_at_eos = -1;
        if (c.at == arrives::posted_before_pause) {
            EXPECT_TRUE(eos_posted(std::chrono::seconds(15)));
            played_at_eos = vtemu_stat(kNode, "played");
        }
        if (c.at == arrives::while_paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gst_harness_play(m_h);
        } else {
            // Paused while the board plays: the packet due at the start of
            // the next buffer waits in the element, not yet begun.
            EXPECT_TRUE(wait_played(3, 10));
            gst_element_set_state(m_h->element, GST_STATE_PAUSED);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gst_element_set_state(m_h->element, GST_STATE_PLAYING);
        }
        if (played_at_eos < 0) {
            EXPECT_TRUE(eos_posted(std::chrono::seconds(15))) << "no end-of-stream";
            played_at_eos = vtemu_stat(kNode, "played");
        }
        EXPECT_FALSE(eos_posted(std::chrono::milliseconds(500))) << "end-of-stream posted twice";
        TearDown();
        // The whole stream was on the wire when the end of stream was posted.
        expect_whole_stream_on_wire(played_at_eos, s.ts.packets());
    }
}

// The end of a stream airs every packet, the last one too when it carries a
// PCR, and the packets after a PCR PID that ended seconds before the others
// (timed at the stream's last rate); it never resets the output.
TEST_F(AsiRendererElement, EndOfAStreamAirsEveryPacketAndNeverResetsTheOutput)
{
    struct end_case {
        const char* name;
        std::size_t packets;
        std::size_t pcr_ends;
        bool reset_when_empty;
    };
    const end_case cases[] = {
        {"ends on a PCR packet", 121, SIZE_MAX, false},
        {"one packet after the last PCR", 122, SIZE_MAX, true},
        {"PCR PID ends 2.5 s before the others", 1120, 121, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        board();
        asitest::cbr_stream cbr;
        cbr.packets = c.packets;
        cbr.pcr_ends = c.pcr_ends;
        const auto s = cbr.make();
        GstElement* e = play([&](GstElement* el) {
            g_object_set(el, "latency", 100u, "reset-when-empty", c.reset_when_empty, nullptr);
        });
        watch_bus();
        push(s.ts.bytes(), 7);
        EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
        EXPECT_TRUE(eos_posted(std::chrono::seconds(15))) << "no end-of-stream";
        const long played_at_eos = vtemu_stat(kNode, "played");
        EXPECT_EQ(stat(e, "Reset"), "0");
        EXPECT_EQ(stat(e, "Skip TS packets"), "0");
        EXPECT_EQ(stat(e, "Last error"), "");
        TearDown();
        expect_whole_stream_on_wire(played_at_eos, s.ts.packets());
    }
}

// A PCR that steps at packet 4000 of 8000 (a PCR every ten packets, 30
// Mbit/s). Flagged as a discontinuity it starts a new time base that goes on
// where the old one would have: nothing is lost, nothing reset, every PCR
// packet where the stream's unbroken time line puts it. An unflagged jump of
// 3 s resets the output: the packets from the jump on all air, and those
// before it either aired or were dropped by the reset and counted.
TEST_F(AsiRendererElement, PcrDiscontinuityStartsANewTimeBaseAndAJumpLosesNothingAfterIt)
{
    struct step_case {
        const char* name;
        std::int64_t step;  // 27 MHz ticks
        bool flagged;
    };
    const step_case cases[] = {
        {"flagged step back by 5 s", -27000000LL * 5, true},
        {"unflagged jump by 3 s", 27000000LL * 3, false},
    };
    asitest::cbr_stream cbr;
    cbr.interval = 13500;  // 0.5 ms
    cbr.per_pcr = 10;
    cbr.packets = 8000;
    cbr.step_at = 4000;
    const auto unbroken = cbr.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cbr.step = c.step;
        cbr.flagged = c.flagged;
        const auto s = cbr.make();
        with_retries([&] {
            TearDown();
            board();
            GstElement* e = play([](GstElement* el) { g_object_set(el, "latency", 100u, nullptr); });
            watch_bus();
            // The step arrives once the board plays the stream before it:
            // part of that has aired, part waits in the board's buffers and
            // part in the fifo.
            const auto& all = s.ts.bytes();
            const auto step = all.begin() + static_cast<std::ptrdiff_t>(cbr.step_at * 188);
            push(std::vector<std::uint8_t>(all.begin(), step), 7);
            EXPECT_TRUE(wait_played(1, 10));
            push(std::vector<std::uint8_t>(step, all.end()), 7);
            EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
            EXPECT_TRUE(eos_posted(std::chrono::seconds(15))) << "no end-of-stream";
            const long played_at_eos = vtemu_stat(kNode, "played");
            const bool clean = stat(e, "Skip HW frames") == "0";
            const std::string resets = stat(e, "Reset");
            const std::string skipped = stat(e, "Skip TS packets");
            const std::string error = stat(e, "Last error");
            TearDown();
            std::size_t bad = 0, broken = 0;
            const auto packets = wire_until(played_at_eos, bad, broken);
            EXPECT_EQ(bad, 0u);
            EXPECT_EQ(broken, 0u);
            if (c.flagged) {
                EXPECT_EQ(resets, "0");
                EXPECT_EQ(skipped, "0");
                EXPECT_EQ(error, "");
                EXPECT_EQ(packets.size(), s.ts.packets());
                EXPECT_EQ(out_of_order(packets, 0, packets.size(), 0), "");
                if (clean)
                    asitest::check_pcr_playout(unbroken, packets, bad, broken, s.ts.packets());
                return clean;
            }
            EXPECT_EQ(resets, "1");
            EXPECT_EQ(error, "Large gap in flow time");
            std::size_t jump = packets.size();
            for (std::size_t i = 0; i < packets.size(); ++i)
                if (vttest::ts_serial(packets[i].bytes.data()) == cbr.step_at) {
                    jump = i;
                    break;
                }
            EXPECT_EQ(packets.size() - std::min(jump, packets.size()), s.ts.packets() - cbr.step_at);
            EXPECT_EQ(out_of_order(packets, jump, packets.size(), static_cast<std::uint32_t>(cbr.step_at)), "");
            // Before the jump: in order, and every packet that did not air
            // counted as dropped.
            EXPECT_EQ(out_of_order(packets, 0, jump, 0), "");
            EXPECT_EQ(std::to_string(cbr.step_at - std::min(jump, cbr.step_at)), skipped);
            return true;
        });
    }
}

}  // namespace

// ---------------------------------------------------------------- failures at the start

namespace start_faults {

// Mappings of the emulated nodes' memory in this process: the element's
// buffers, and the emulator's own while a node is open.
int node_mappings()
{
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f)
        return -1;
    int n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "/memfd:vtemu (deleted)"))
            ++n;
    std::fclose(f);
    return n;
}

// What the console said during a row, also when the row ends early. The
// failures reported meanwhile went there too: they are shown again.
class stdout_capture {
public:
    stdout_capture() : m_nParts(parts()) { testing::internal::CaptureStdout(); }
    ~stdout_capture() { take(); }
    std::string take()
    {
        if (!m_open)
            return m_text;
        m_open = false;
        fflush(stdout);
        m_text = testing::internal::GetCapturedStdout();
        if (parts() != m_nParts)
            std::fprintf(stderr, "%s", m_text.c_str());
        return m_text;
    }

private:
    static int parts() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

    int m_nParts;
    bool m_open = true;
    std::string m_text;
};

// True when `got` is `want`, where each "{n}" of `want` stands for a whole
// number (seconds a device played nothing, which the machine's load moves).
bool same_text(const std::string& want, const std::string& got)
{
    std::size_t w = 0, g = 0;
    for (;;) {
        const std::size_t n = want.find("{n}", w);
        const std::string piece = want.substr(w, n == std::string::npos ? std::string::npos : n - w);
        if (got.compare(g, piece.size(), piece) != 0)
            return false;
        g += piece.size();
        if (n == std::string::npos)
            return g == got.size();
        const std::size_t digits = g;
        while (g < got.size() && got[g] >= '0' && got[g] <= '9')
            ++g;
        if (g == digits)
            return false;
        w = n + 3;
    }
}

// The element's one error message on `bus`: domain, code, text, and the
// device's console line as the end of its detail.
void expect_one_error(GstBus* bus, GstResourceError code, const std::string& text, const std::string& console)
{
    const vttest::bus_error error = vttest::pop_bus_errors(bus, 10 * GST_SECOND);
    ASSERT_GT(error.count, 0) << "no error message within 10 s";
    EXPECT_EQ(error.count, 1) << "more than one error";
    EXPECT_TRUE(error.is(GST_RESOURCE_ERROR, code)) << error.text;
    EXPECT_TRUE(same_text(text, error.text)) << error.text << "\n  wanted: " << text;
    const std::size_t last_line = error.debug.rfind('\n');
    EXPECT_TRUE(last_line != std::string::npos && same_text(console, error.debug.substr(last_line + 1)))
        << error.debug << "\n  wanted as its last line: " << console;
}

enum class ends {
    ready_fails,      // NULL to READY fails with the error
    start_fails,      // the worker's first start fails: the error, the chain refuses data, a new run fails alike
    plays,            // the stream airs whole, with no error
    resumes,          // plays, and again after each of two pauses (PLAYING to PAUSED to PLAYING)
    restarts,         // plays, and again after each of two restarts through READY
    lost,             // plays; PLAYING again after a pause: the node, set up again, fails that run with the error
    lost_at_restart,  // the same after a restart through READY
    // Plays; the fault, come while it plays, ends the run with the error once
    // the element's restarts cannot get over it: the chain refuses data, the
    // worker ends, and no end-of-stream is posted.
    fails_playing,
    // Plays; the node refuses to be set up again at a reset until the test
    // clears the fault: the element's next restart gets over it and the
    // stream after the reset airs whole, to its end.
    gets_over,
};

// What resets the output while it plays (fails_playing, gets_over).
enum class upset {
    none,      // nothing: the fault alone
    emptied,   // the fifo runs empty, with reset-when-empty
    jump,      // the PCR jumps by 3 s, unflagged, halfway through the stream
    overflow,  // the board stalls and more comes than the fifo holds
};

// How the application tries again once the fault is gone: from NULL, or
// (a lost run) PAUSED to PLAYING at once or through READY.
enum class retry { from_null, at_once, through_ready };

const char* name_of(ends e)
{
    switch (e) {
    case ends::resumes:
    case ends::lost:
        return " (paused and resumed)";
    case ends::restarts:
    case ends::lost_at_restart:
        return " (restarted through READY)";
    default:
        return "";
    }
}

struct start_case {
    const char* fault;  // the node's keys
    ends outcome;
    // The error's text, or nothing for a row that plays.
    const char* text;
    // The device's console line: the error's detail, or what the failed
    // call printed in a row that plays.
    const char* console;
    const char* kind = "asi-out";
    const char* node = kNode;
    bool pll = false;
    // The node's fault ("key = value") set once it is open: before PLAYING
    // for a start that fails, once the first part has aired for a run that
    // is lost. Cleared again for a run from NULL, or a start without it,
    // which then plays; a passing fault (gets_over) is cleared once the
    // reset has met it.
    const char* later = "";
    // The error of each PAUSED to PLAYING (at once, then through READY)
    // while the fault stays, on a node the failure left closed: the node is
    // set up again by that start, and fails with that attempt's own step.
    const char* next = nullptr;
    const char* next_console = nullptr;
    retry again = retry::from_null;
    upset by = upset::none;
    // The code of a failure while playing: a node that could not be set up
    // again, or one that could not stream.
    GstResourceError code = GST_RESOURCE_ERROR_FAILED;
};

}  // namespace start_faults

// Every fault of a node at the start of a run, one at a time: an error that
// names the node, a failed state change (or a run that ends) and nothing left
// open, and a node left closed plays again once the fault is gone, from NULL
// or at the next PAUSED to PLAYING; or, for a call the element can do
// without, a run that plays as before, also when it plays again after a
// pause or a restart through READY. And the faults that come while it plays:
// got over, or the run ends with the error naming the node and the step, no
// end-of-stream posted for what never aired. (The element sets no DV
// timings: no timing rows.)
TEST_F(AsiRendererElement, FaultsAtTheStartEndInAnErrorNamingTheNodeOrPlayOn)
{
    using namespace start_faults;
    // A node that refuses its stream-off, and its buffers when it is set up
    // again at the next start.
    const char* kRefusedAtReopen = "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_REQBUFS";
    const char* kNoBuffers =
        "Output device /dev/vtemu-asi-play0 cannot allocate buffers (VIDIOC_REQBUFS: Input/output error)";
    const char* kNoBuffersLine = "vt_asi_renderer: Can't request asi buffers";
    const char* kNoFormat =
        "Output device /dev/vtemu-asi-play0 refuses the ASI symbol format (VIDIOC_S_FMT: Input/output error)";
    const char* kNoFormatLine = "vt_asi_renderer: Can't get VIDIOC_S_FMT";
    const auto open_write = GST_RESOURCE_ERROR_OPEN_WRITE;
    const start_case cases[] = {
        {"", ends::ready_fails, "Output device /dev/vtemu-asi-missing cannot be opened: No such file or directory",
         "vt_asi_renderer: Can't open asi device: /dev/vtemu-asi-missing", "asi-out", "/dev/vtemu-asi-missing"},
        // As before, the element needs its node; now it says so.
        {"", ends::ready_fails, "No output device is named (the v4l2 property is empty)",
         "vt_asi_renderer: Can't open asi device: ", "asi-out", ""},
        {"", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 is no ASI output (VIDIOC_S_FMT: pixel format UYVY in place of VTRA)",
         "vt_asi_renderer: Can't get VIDIOC_S_FMT", "sdi-out"},
        {"fail_ioctl = VIDIOC_G_FMT:EINVAL", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 is no ASI output (VIDIOC_G_FMT: Invalid argument)",
         "vt_asi_renderer: Can't get VIDIOC_G_FMT #1"},
        {"fail_ioctl = VIDIOC_S_FMT", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 refuses the ASI symbol format (VIDIOC_S_FMT: Input/output error)",
         "vt_asi_renderer: Can't get VIDIOC_S_FMT"},
        {"fail_ioctl = VIDIOC_REQBUFS:ENOMEM", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 cannot allocate buffers (VIDIOC_REQBUFS: Cannot allocate memory)",
         "vt_asi_renderer: Can't request asi buffers"},
        {"fail_ioctl = VIDIOC_QUERYBUF\nmplane = 1", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 cannot query buffer 0 (VIDIOC_QUERYBUF: Input/output error)",
         "vt_asi_renderer: Can't map asi mplane buffer #1/6"},
        {"fail_mmap = 0", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 cannot map buffer 0 (Cannot allocate memory)",
         "vt_asi_renderer: Can't map field[0] for bufer[0<6]"},
        {"fail_mmap = all\nmplane = 1", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 cannot map buffer 0 (Cannot allocate memory)",
         "vt_asi_renderer: Can't map field[0] for bufer[0<6]"},
        // Buffers 0 to 2 were mapped: they are unmapped again.
        {"fail_mmap = 3", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 cannot map buffer 3 (Cannot allocate memory)",
         "vt_asi_renderer: Can't map field[0] for bufer[3<6]"},
        {"buffer_size = 600000", ends::ready_fails,
         "Output device /dev/vtemu-asi-play0 has a buffer too small for 20 ms of symbols (buffer 0: 600000 bytes, "
         "675000 needed)",
         "vt_asi_renderer: buffer[0] has size 600000 < 675000=limit !!!!!"},
        {"fail_ioctl = VIDIOC_QBUF", ends::start_fails,
         "Output device /dev/vtemu-asi-play0 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         "vt_asi_renderer: -1 == ::xioctl(m_hASI, VIDIOC_QBUF, &m_cur_buffer)"},
        {"fail_ioctl = VIDIOC_STREAMON", ends::start_fails,
         "Output device /dev/vtemu-asi-play0 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         "vt_asi_renderer: Can't stream on, device = /dev/vtemu-asi-play0"},
        // ... on a node that refuses its stream-off too: it is closed to
        // let go of its queue, and one that refuses its buffers when it is
        // set up again stays closed; each later start sets it up again,
        // and fails as that set-up does.
        {"", ends::start_fails,
         "Output device /dev/vtemu-asi-play0 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         "vt_asi_renderer: Can't stream on, device = /dev/vtemu-asi-play0", "asi-out", kNode, false,
         "fail_ioctl = VIDIOC_STREAMON,VIDIOC_STREAMOFF,VIDIOC_REQBUFS", kNoBuffers, kNoBuffersLine},
        // While it plays, the node refuses from slot 2 on what a reset (the
        // fifo ran empty, or the PCR jumped) needs to open it again: it is
        // tried again at each restart, then the run ends with that step's
        // error; a later start tries again, and fails as its own set-up.
        {"at = 2, fail_ioctl = VIDIOC_S_FMT", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 could not be reopened: "
         "refuses the ASI symbol format (VIDIOC_S_FMT: Input/output error)",
         kNoFormatLine, "asi-out", kNode, false, "", kNoFormat, kNoFormatLine, retry::from_null, upset::emptied,
         open_write},
        {"at = 2, fail_ioctl = VIDIOC_REQBUFS\nmplane = 1", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 could not be reopened: "
         "cannot allocate buffers (VIDIOC_REQBUFS: Input/output error)",
         kNoBuffersLine, "asi-out", kNode, false, "", nullptr, nullptr, retry::from_null, upset::jump, open_write},
        {"at = 2, fail_mmap = all\nmplane = 1", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 could not be reopened: "
         "cannot map buffer 0 (Cannot allocate memory)",
         "vt_asi_renderer: Can't map field[0] for bufer[0<6]", "asi-out", kNode, false, "", nullptr, nullptr,
         retry::from_null, upset::emptied, open_write},
        // ... or opens it again, but refuses to stream.
        {"at = 2, fail_ioctl = VIDIOC_STREAMON", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 cannot start streaming (VIDIOC_STREAMON: Input/output error)",
         "vt_asi_renderer: Can't stream on, device = /dev/vtemu-asi-play0", "asi-out", kNode, false, "", nullptr,
         nullptr, retry::from_null, upset::jump},
        // Buffers refused, or none dequeued, from slot 5 on: restarted in
        // vain.
        {"at = 5, fail_ioctl = VIDIOC_QBUF\nmplane = 1", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 cannot queue its first buffer (VIDIOC_QBUF: Input/output error)",
         "vt_asi_renderer: -1 == ::xioctl(m_hASI, VIDIOC_QBUF, &m_cur_buffer)"},
        {"at = 5, fail_ioctl = VIDIOC_DQBUF", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 cannot dequeue a buffer (VIDIOC_DQBUF: Input/output error)",
         "vt_asi_renderer: Can't DQBUF"},
        // The board stalls from slot 3 on and the fifo overflows: the reset
        // drops what it held, and the stream's end, with nothing left to
        // play, is not taken for a stream that aired.
        {"at = 3, stalled = 1", ends::fails_playing,
         "Output device /dev/vtemu-asi-play0 has played nothing for {n} s, through 3 restarts",
         "vt_asi_renderer: Output device /dev/vtemu-asi-play0 has played nothing for {n} s, through 3 restarts",
         "asi-out", kNode, false, "", nullptr, nullptr, retry::from_null, upset::overflow},
        // A refusal that ends before the restarts do is got over.
        {"at = 2, fail_ioctl = VIDIOC_REQBUFS", ends::gets_over, nullptr, kNoBuffersLine, "asi-out", kNode, false,
         "fail_ioctl = VIDIOC_REQBUFS", nullptr, nullptr, retry::from_null, upset::jump},
        // One buffer is enough to play.
        {"grant_buffers = 1", ends::plays, nullptr, nullptr},
        // Calls the element can do without.
        {"fail_ioctl = VIDIOC_STREAMOFF", ends::plays, nullptr,
         "vt_asi_renderer: Can't stream off, device = /dev/vtemu-asi-play0"},
        // ... also when it plays again: the buffers the node kept queued
        // cost nothing.
        {"fail_ioctl = VIDIOC_STREAMOFF", ends::resumes, nullptr,
         "vt_asi_renderer: Can't stream off, device = /dev/vtemu-asi-play0"},
        {"fail_ioctl = VIDIOC_STREAMOFF", ends::restarts, nullptr,
         "vt_asi_renderer: Can't stream off, device = /dev/vtemu-asi-play0"},
        {"fail_ioctl = VIDIOC_STREAMOFF\nmplane = 1", ends::resumes, nullptr,
         "vt_asi_renderer: Can't stream off, device = /dev/vtemu-asi-play0"},
        {"fail_ioctl = VIDIOC_STREAMOFF\nmplane = 1", ends::restarts, nullptr,
         "vt_asi_renderer: Can't stream off, device = /dev/vtemu-asi-play0"},
        // ... but one that refuses its format or its buffers then, when it
        // is set up again, ends the run, and stays closed until NULL.
        {"fail_ioctl = VIDIOC_STREAMOFF", ends::lost,
         "Output device /dev/vtemu-asi-play0 refuses the ASI symbol format (VIDIOC_S_FMT: Input/output error)",
         "vt_asi_renderer: Can't get VIDIOC_S_FMT", "asi-out", kNode, false,
         "fail_ioctl = VIDIOC_STREAMOFF,VIDIOC_S_FMT"},
        // The application tries again without going through NULL: while
        // the fault stays, each start fails with its own set-up's error;
        // once it is gone, the node is set up again and the stream airs
        // whole.
        {"", ends::lost, kNoBuffers, kNoBuffersLine, "asi-out", kNode, false, kRefusedAtReopen, kNoBuffers,
         kNoBuffersLine, retry::at_once},
        {"", ends::lost_at_restart, kNoBuffers, kNoBuffersLine, "asi-out", kNode, false, kRefusedAtReopen, nullptr,
         nullptr, retry::through_ready},
        {"mplane = 1", ends::lost, kNoBuffers, kNoBuffersLine, "asi-out", kNode, false, kRefusedAtReopen, nullptr,
         nullptr, retry::through_ready},
        {"mplane = 1", ends::lost_at_restart, kNoBuffers, kNoBuffersLine, "asi-out", kNode, false, kRefusedAtReopen,
         kNoBuffers, kNoBuffersLine, retry::at_once},
        {"refuse_controls = all", ends::plays, nullptr, "vt_asi_renderer: -1 == nErr", "asi-out", kNode, true},
        // Dequeueing fails while streaming (slots 3 to 5): retried.
        {"at = 3, fail_ioctl = VIDIOC_DQBUF\nat = 6, fail_ioctl = ", ends::plays, nullptr,
         "vt_asi_renderer: Can't DQBUF"},
    };
    // 0.3 s of stream: it still plays when the DQBUF fault comes. The rows
    // that play again play it in three parts of 40 packets (0.1 s), one a
    // run; each part's packets before its last PCR air in its own run (the
    // last PCR's packet and the ones after it are timed by the next part's
    // first PCR).
    asitest::cbr_stream cbr;
    cbr.packets = 120;
    const auto s = cbr.make();
    constexpr std::size_t kPart = 40;
    const auto part = [&](std::size_t k) {
        const auto from = s.ts.bytes().begin() + static_cast<std::ptrdiff_t>(k * kPart * 188);
        return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(kPart * 188));
    };
    // Waits until packet `serial` is on the wire, reading the recording
    // every 200 ms (it grows by 675 KB a slot); an error posted meanwhile
    // ends the wait. False, with the reason, when it is not there. (Other
    // messages are dropped: none is awaited before the end of stream.)
    const auto airs = [&](std::uint32_t serial) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            const vttest::bus_error error = vttest::pop_bus_errors(m_bus, 200 * GST_MSECOND);
            if (error.count) {
                ADD_FAILURE() << "an error before packet " << serial << " aired: " << error.text;
                return false;
            }
            std::size_t bad = 0, broken = 0;
            const auto packets = wire(bad, broken);
            for (const auto& p : packets)
                if (vttest::ts_serial(p.bytes.data()) == serial)
                    return true;
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "waited 15 s for packet " << serial << " on the wire; " << packets.size() << " aired";
                return false;
            }
        }
    };
    // Waits for the end of stream, or an error in its place.
    const auto stream_ends = [&] {
        GstMessage* m = gst_bus_timed_pop_filtered(m_bus, 15 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!m) {
            ADD_FAILURE() << "waited 15 s for the end-of-stream";
            return false;
        }
        const bool eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (!eos) {
            GError* err = nullptr;
            gst_message_parse_error(m, &err, nullptr);
            ADD_FAILURE() << "an error before the end-of-stream: " << err->message;
            g_error_free(err);
        }
        gst_message_unref(m);
        return eos;
    };
    // The chain refuses data once a run ended on its error, which is once
    // its worker has ended (the element says so before it ends). Probed
    // only then, with a packet that carries no PCR. After an end-of-stream
    // event the pad itself answers EOS: the chain function is then called
    // as the pad would call it.
    const auto refuses_data = [&](bool after_eos = false) {
        EXPECT_TRUE(wait_for([&] { return !engine_of(m_h->element).worker_running(); }, std::chrono::seconds(5)))
            << "the worker still ran 5 s after the error";
        GstPad* pad = gst_element_get_static_pad(m_h->element, "sink");
        GstFlowReturn flow = GST_FLOW_OK;
        wait_for(
            [&] {
                GstBuffer* probe = gst_buffer_new_memdup(s.ts.bytes().data() + 188, 188);
                flow = after_eos ? GST_PAD_CHAINFUNC(pad)(pad, GST_OBJECT(m_h->element), probe)
                                 : gst_harness_push(m_h, probe);
                return flow != GST_FLOW_OK;
            },
            std::chrono::seconds(5));
        gst_object_unref(pad);
        EXPECT_EQ(flow, GST_FLOW_ERROR) << "the chain took data for 5 s after the error";
    };
    // Sets the node's key ("key = value"), or clears it.
    const auto set_fault = [&](const std::string& line, bool clear) {
        const std::size_t at = line.find(" = ");
        const std::string value = clear ? "" : line.substr(at + 3);
        EXPECT_EQ(vtemu_set(kNode, line.substr(0, at).c_str(), value.c_str()), 0) << line;
    };
    // The same 0.3 s, its PCR jumping by 3 s at packet 60 (a PCR packet),
    // unflagged: the reset waits until the board has played what it holds
    // from before the jump, and the packets from the jump on air after it.
    asitest::cbr_stream jumping = cbr;
    jumping.step_at = 60;
    jumping.step = 27000000LL * 3;
    const auto jumped = jumping.make();
    const auto jump_at = jumped.ts.bytes().begin() + static_cast<std::ptrdiff_t>(jumping.step_at * 188);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.node + ": " + c.fault + name_of(c.outcome));
        const bool lost = c.outcome == ends::lost || c.outcome == ends::lost_at_restart;
        const bool cycles = c.outcome == ends::resumes || c.outcome == ends::restarts || lost;
        const bool while_playing = c.outcome == ends::fails_playing || c.outcome == ends::gets_over;
        TearDown();
        std::remove(record().c_str());
        asitest::load_board(m_dir, std::string("[node ") + kNode + "]\nkind = " + c.kind + "\nrecord = " + record() +
                                       "\n" + c.fault + "\n");
        const int mappings = node_mappings();
        stdout_capture console;
        const auto setup = [&](GstElement* el) {
            g_object_set(el, "v4l2", c.node, "latency", 20u, "pll", c.pll, "reset-when-empty", c.by == upset::emptied,
                         nullptr);
            // 60 packets: the 80 pushed after the stall overflow it.
            if (c.by == upset::overflow)
                g_object_set(el, "buffer-size", 188u * 60, nullptr);
        };
        if (c.outcome == ends::ready_fails) {
            GstElement* e = make();
            ASSERT_NE(e, nullptr);
            setup(e);
            m_bus = gst_bus_new();
            gst_element_set_bus(e, m_bus);
            EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
            expect_one_error(m_bus, GST_RESOURCE_ERROR_OPEN_WRITE, c.text, c.console);
            EXPECT_GE(vtemu_reload(), 0) << "the node was left open";
            EXPECT_EQ(node_mappings(), mappings) << "a buffer was left mapped";
            gst_element_set_state(e, GST_STATE_NULL);
            gst_object_unref(e);
        } else {
            paused(setup);
            watch_bus();
            if (while_playing) {
                // The device watch's bound, shortened: a fault for good ends
                // the run within about a second; the passing one is cleared
                // well within three of them.
                engine_of(m_h->element)
                    .device_watch()
                    .set_dead_for(std::chrono::milliseconds(c.outcome == ends::gets_over ? 1000 : 150));
            }
            if (c.by == upset::jump)
                push(std::vector<std::uint8_t>(jumped.ts.bytes().begin(), jump_at), 7);
            else
                push(cycles || c.by == upset::overflow ? part(0) : s.ts.bytes(), 7);
            if (c.outcome == ends::plays || (while_playing && c.by == upset::none)) {
                EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
            }
            if (c.outcome == ends::start_fails && c.later[0])
                set_fault(c.later, false);
            gst_harness_play(m_h);
            if (c.outcome == ends::start_fails) {
                expect_one_error(m_bus, GST_RESOURCE_ERROR_FAILED, c.text, c.console);
                refuses_data();
                EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                if (c.next) {
                    EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                    expect_one_error(m_bus, GST_RESOURCE_ERROR_OPEN_WRITE, c.next, c.next_console);
                } else {
                    // The node took its buffers back: a new run starts from
                    // the beginning and meets the same fault (not one of its
                    // own leftovers), with what the fifo still holds.
                    EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                    expect_one_error(m_bus, GST_RESOURCE_ERROR_FAILED, c.text, c.console);
                }
                EXPECT_EQ(vtemu_stat(kNode, "played"), 0);
            } else if (while_playing) {
                // What resets the output comes once it plays.
                if (c.by == upset::jump && airs(40)) {
                    push(std::vector<std::uint8_t>(jump_at, jumped.ts.bytes().end()), 7);
                    EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
                } else if (c.by == upset::overflow && wait_played(2, 10)) {
                    push(part(1), 7);
                    push(part(2), 7);
                    EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
                }
                if (c.outcome == ends::gets_over) {
                    // Cleared once the reset has met it.
                    EXPECT_TRUE(wait_for([&] { return stat(m_h->element, "Reset") != "0"; }, std::chrono::seconds(10)))
                        << "no reset within 10 s";
                    set_fault(c.later, true);
                    if (stream_ends()) {
                        const long played_at_eos = vtemu_stat(kNode, "played");
                        const vttest::bus_error error = vttest::pop_bus_errors(m_bus);
                        EXPECT_EQ(error.count, 0) << error.text;
                        EXPECT_EQ(stat(m_h->element, "Reset"), "1");
                        EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
                        // Everything from the jump on, whole and in order.
                        std::size_t bad = 0, broken = 0;
                        const auto packets = wire_until(played_at_eos, bad, broken);
                        EXPECT_EQ(bad, 0u);
                        EXPECT_EQ(broken, 0u);
                        std::size_t from = 0;
                        while (from < packets.size() && vttest::ts_serial(packets[from].bytes.data()) < jumping.step_at)
                            ++from;
                        EXPECT_EQ(packets.size() - from, jumped.ts.packets() - jumping.step_at);
                        EXPECT_EQ(
                            out_of_order(packets, from, packets.size(), static_cast<std::uint32_t>(jumping.step_at)),
                            "");
                    }
                } else {
                    expect_one_error(m_bus, c.code, c.text, c.console);
                    refuses_data(c.by != upset::emptied);
                    GstMessage* eos = gst_bus_pop_filtered(m_bus, GST_MESSAGE_EOS);
                    EXPECT_EQ(eos, nullptr) << "an end-of-stream was posted for what never aired";
                    if (eos)
                        gst_message_unref(eos);
                    if (c.next) {
                        // A later start tries again, and fails as its own
                        // set-up does.
                        EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                        EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                        expect_one_error(m_bus, GST_RESOURCE_ERROR_OPEN_WRITE, c.next, c.next_console);
                    }
                }
            } else if (lost) {
                if (airs(kPart - 5)) {
                    set_fault(c.later, false);
                    EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                    if (c.outcome == ends::lost_at_restart) {
                        EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
                        EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                    }
                    push(part(1), 7);
                    EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                    expect_one_error(m_bus, GST_RESOURCE_ERROR_OPEN_WRITE, c.text, c.console);
                    // The node was closed before the error was posted:
                    // nothing of it stays mapped, and the board plays
                    // nothing more.
                    EXPECT_EQ(node_mappings(), mappings) << "the node was left open";
                    const long played_at_error = vtemu_stat(kNode, "played");
                    refuses_data();
                    if (c.next) {
                        // Each start sets the node up again, and fails as
                        // that set-up does: at once, and through READY.
                        for (const bool ready : {false, true}) {
                            SCOPED_TRACE(ready ? "tried again through READY" : "tried again at once");
                            EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                            if (ready) {
                                EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_READY),
                                          GST_STATE_CHANGE_SUCCESS);
                                EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED),
                                          GST_STATE_CHANGE_FAILURE);
                            }
                            EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                            expect_one_error(m_bus, GST_RESOURCE_ERROR_OPEN_WRITE, c.next, c.next_console);
                            EXPECT_EQ(node_mappings(), mappings) << "the node was left open";
                        }
                    }
                    EXPECT_EQ(vtemu_stat(kNode, "played"), played_at_error) << "the board played after the error";
                }
            } else if (cycles) {
                // Twice (a refusal dealt with only once shows at the
                // second): stopped, the next part, PLAYING again; the part
                // airs at once, with no error. The last one ends the stream,
                // which is then on the wire whole.
                bool on = airs(kPart - 5);
                for (std::size_t run = 1; on && run <= 2; ++run) {
                    SCOPED_TRACE((c.outcome == ends::restarts ? "restart " : "resume ") + std::to_string(run));
                    EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                    if (c.outcome == ends::restarts) {
                        EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
                        EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                    }
                    push(part(run), 7);
                    if (run == 2) {
                        EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
                    }
                    EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                    on = run < 2 ? airs(static_cast<std::uint32_t>(run * kPart + kPart - 5)) : stream_ends();
                }
                if (on) {
                    const long played_at_eos = vtemu_stat(kNode, "played");
                    const vttest::bus_error error = vttest::pop_bus_errors(m_bus);
                    EXPECT_EQ(error.count, 0) << error.text;
                    EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
                    expect_whole_stream_on_wire(played_at_eos, s.ts.packets());
                }
            } else {
                EXPECT_TRUE(eos_posted(std::chrono::seconds(15))) << "no end-of-stream";
                const long played_at_eos = vtemu_stat(kNode, "played");
                GstMessage* error = gst_bus_pop_filtered(m_bus, GST_MESSAGE_ERROR);
                EXPECT_EQ(error, nullptr) << "an error was posted";
                if (error)
                    gst_message_unref(error);
                EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
                expect_whole_stream_on_wire(played_at_eos, s.ts.packets());
            }
            if (c.later[0] && c.outcome != ends::gets_over && c.again != retry::from_null) {
                // The fault gone, the application tries again without
                // NULL: the node is set up again and plays as from NULL.
                // What the failed run left in the fifo (the second part)
                // airs, then the last part, to the end of the stream: the
                // whole stream is on the wire.
                set_fault(c.later, true);
                EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                if (c.again == retry::through_ready) {
                    EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
                    EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                }
                EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                // The chain takes data again once the run has begun.
                push(part(2), 7);
                EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
                if (stream_ends()) {
                    const long played_at_eos = vtemu_stat(kNode, "played");
                    const vttest::bus_error error = vttest::pop_bus_errors(m_bus);
                    EXPECT_EQ(error.count, 0) << error.text;
                    EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
                    expect_whole_stream_on_wire(played_at_eos, s.ts.packets());
                }
            } else if (c.later[0] && c.outcome != ends::gets_over) {
                // The fault gone, a run from NULL plays: the last part airs
                // whole and ends the stream, with no error, and nothing of
                // the failed run aired before it.
                set_fault(c.later, true);
                EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
                EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
                push(part(2), 7);
                EXPECT_TRUE(gst_harness_push_event(m_h, gst_event_new_eos()));
                EXPECT_NE(gst_element_set_state(m_h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
                if (stream_ends()) {
                    const long played_at_eos = vtemu_stat(kNode, "played");
                    const vttest::bus_error error = vttest::pop_bus_errors(m_bus);
                    EXPECT_EQ(error.count, 0) << error.text;
                    EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
                    std::size_t bad = 0, broken = 0;
                    const auto packets = wire_until(played_at_eos, bad, broken);
                    EXPECT_EQ(bad, 0u);
                    EXPECT_EQ(broken, 0u);
                    // What aired of the first part, then the last part.
                    std::size_t from = 0;
                    while (from < packets.size() && vttest::ts_serial(packets[from].bytes.data()) < kPart)
                        ++from;
                    EXPECT_EQ(packets.size() - from, kPart);
                    EXPECT_EQ(out_of_order(packets, from, packets.size(), static_cast<std::uint32_t>(2 * kPart)), "");
                }
            }
            EXPECT_EQ(gst_element_set_state(m_h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            EXPECT_GE(vtemu_reload(), 0) << "the node was left open";
            EXPECT_EQ(node_mappings(), mappings) << "a buffer was left mapped";
        }
        const std::string printed = console.take();
        if (c.console) {
            bool found = false;
            for (std::size_t at = 0; !found && at < printed.size();) {
                const std::size_t end = printed.find('\n', at);
                if (end == std::string::npos)
                    break;
                found = same_text(c.console, printed.substr(at, end - at));
                at = end + 1;
            }
            EXPECT_TRUE(found) << "no line \"" << c.console << "\" in:\n" << printed;
        }
    }
}
