// End to end: transport streams played on the emulated ASI input and
// captured through real pipelines.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "tests/common/fake_alarm_host.h"
#include "tests/common/network_clock.h"
#include "tests/common/pipeline_clock.h"
#include "tests/common/test_util.h"
#include "tests/vt_asi_capture/asi_pipeline.h"
#include "tests/vt_asi_capture/asi_test_util.h"
#include "tests/emulator/vtemu_wire.h"

namespace {

using namespace asitest;

const std::string kNode = "/dev/video300";
constexpr std::uint64_t kBlock = 20000000;  // ns

// An ffmpeg-made programme (MPEG-2 video and audio), made once per process.
const Bytes& ffmpeg_stream()
{
    static const Bytes ts =
        vttest::make_ffmpeg_ts("-map 0:v -map 1:a -c:v mpeg2video -b:v 2M -c:a mp2", "320x240", 2.0);
    return ts;
}

// The emulator plays `file` at `packets` 188-byte units a block and stops
// after `blocks` blocks (sequences 3 on: no warm-up block is lost).
std::string asi_node(const std::string& file, unsigned packets, unsigned blocks)
{
    return "[node " + kNode + "]\nkind = asi-in\nsequence_base = 3\nts_file = " + file +
           "\nts_bitrate = " + std::to_string(bitrate_for(packets)) + "\nstall_after = " + std::to_string(blocks) +
           "\nstall_for = 0\n";
}

// The node of asi_node stops after its blocks on purpose: the element must
// not restart it (which plays the file again from its start) while a test
// waits for what it captured, however slow the machine.
void keep_stopped_node(GstElement* src)
{
    engine_of(src)->device_watch().set_dead_for(std::chrono::minutes(10));
}

// The element capturing `file` (40 packets a block, 1000 blocks) into a
// fakesink, with what it pushes recorded.
struct file_capture {
    explicit file_capture(const Bytes& file)
    {
        write_file(dir.file("in.ts"), file);
        load_emulator(dir, asi_node(dir.file("in.ts"), 40, 1000));
    }
    temp_dir dir;
    pipeline p{"vtasicapture name=src v4l2=" + kNode + " ! fakesink"};
    GstElement* src = p.element("src");
    pad_recorder rec{src};
};

// Counts the buffers that reach a sink pad.
class byte_counter {
public:
    explicit byte_counter(GstElement* sink)
    {
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, this, nullptr);
        gst_object_unref(pad);
    }
    std::size_t bytes() const { return m_bytes.load(); }

private:
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        static_cast<byte_counter*>(data)->m_bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    std::atomic<std::size_t> m_bytes{0};
};

// Links every pad tsdemux exposes to a fakesink and counts what arrives.
struct demux_sinks {
    std::atomic<int> pads{0};
    std::atomic<int> buffers{0};
    GstElement* bin = nullptr;

    static void on_pad(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<demux_sinks*>(data);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), self);
        gst_bin_add(GST_BIN(self->bin), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
        if (gst_pad_link(pad, sinkpad) == GST_PAD_LINK_OK)
            ++self->pads;
        gst_object_unref(sinkpad);
    }
    static void on_handoff(GstElement*, GstBuffer*, GstPad*, gpointer data)
    {
        ++static_cast<demux_sinks*>(data)->buffers;
    }
};

struct GridCase {
    const char* name;
    std::size_t stride;  // 188 or 204
};

class AsiCaptureGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(AsiCaptureGrid, PacketsFromTheFirstLockedOneInOrder)
{
    const Bytes& ts = ffmpeg_stream();
    ASSERT_GT(ts.size(), 200000u) << "ffmpeg made no stream";
    const std::size_t stride = GetParam().stride;
    constexpr std::size_t kGarbage = 1000;
    constexpr unsigned kPackets = 40;  // 7520 bytes a block
    Bytes file = garbage(kGarbage);
    append(file, stride == 204 ? to_204(ts) : ts);
    // Less than the file, so its garbage never comes round again.
    const unsigned blocks = std::min<unsigned>(50, static_cast<unsigned>(file.size() * 9 / 10 / (kPackets * 188)));

    temp_dir dir;
    write_file(dir.file("in.ts"), file);
    load_emulator(dir, asi_node(dir.file("in.ts"), kPackets, blocks));

    pipeline p("vtasicapture name=src v4l2=" + kNode +
               " ! tee name=t ! queue ! tsparse ! tsdemux name=d "
               "t. ! queue ! filesink name=fs location=" +
               dir.file("out.ts"));
    demux_sinks demux;
    demux.bin = p.get();
    g_signal_connect(p.element("d"), "pad-added", G_CALLBACK(demux_sinks::on_pad), &demux);
    GstElement* src = p.element("src");
    keep_stopped_node(src);
    pad_recorder rec(src);
    byte_counter written(p.element("fs"));

    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") == blocks; }))
        << stat_number(src, "Asi capture frames") << " of " << blocks;
    ASSERT_TRUE(wait_for([&] { return written.bytes() == rec.bytes().size(); }));
    EXPECT_EQ(stat_number(src, "Bad bytes"), kGarbage);
    const std::uint64_t raw = stat_number(src, "Raw data counter");
    EXPECT_EQ(raw, std::uint64_t{blocks} * kPackets * 188);
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(p.errors(), "");

    // What reached the file: whole buffers of the file's packets, from its
    // first packet on, none lost but the few still held at the stop.
    const Bytes out = vttest::read_file(dir.file("out.ts"));
    EXPECT_EQ(out, rec.bytes());
    ASSERT_GT(out.size(), 0u);
    EXPECT_EQ(out.size() % 1316, 0u);
    ASSERT_LE(out.size(), ts.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ts.begin()));
    const std::size_t whole = (raw - kGarbage) / stride;
    EXPECT_GE(out.size() / 188 + 8, whole);

    // tsparse and tsdemux took the stream and found its programme.
    EXPECT_GE(demux.pads.load(), 1);
    EXPECT_GT(demux.buffers.load(), 0);

    // Each buffer carries the time of its place in the blocks: the blocks
    // follow each other 20 ms apart on the pipeline clock, their bytes
    // spread evenly over them (a packet begun in the block before counts
    // from the block's start).
    const auto buffers = rec.buffers();
    const double bytes_per_block = kPackets * 188.0;
    ASSERT_FALSE(buffers.empty());
    const double x0 = static_cast<double>(kGarbage);
    for (std::size_t k = 0; k < buffers.size(); ++k) {
        const double x = static_cast<double>(kGarbage + stride * 7 * k);
        const double expect = (x - x0) / bytes_per_block * kBlock;
        EXPECT_NEAR(static_cast<double>(buffers[k].pts - buffers[0].pts), expect, 1.0e6) << "buffer " << k;
        EXPECT_EQ(buffers[k].dts, buffers[k].pts);
        if (k) {
            EXPECT_GE(buffers[k].pts, buffers[k - 1].pts);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strides, AsiCaptureGrid, ::testing::Values(GridCase{"ts188", 188}, GridCase{"ts204", 204}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- stamps against the blocks the board delivered

using vttest::test_clock;

struct RateCase {
    const char* name;
    unsigned packets;  // a block
    test_clock clock = test_clock::system;
};

class AsiCaptureStamps : public ::testing::TestWithParam<RateCase> {};

TEST_P(AsiCaptureStamps, EachBufferCarriesItsFirstPacketsTime)
{
    // The emulator records every block it delivers with the monotonic time
    // at which it ended. The element spreads a block's packets evenly over
    // the block's span on the pipeline clock, from the end of the block
    // before (20 ms before its own end for the first) to its end; the lock
    // takes 15 packets, so at a low rate the first block's packets wait for
    // the next block and are spread with its own over its span. A buffer
    // carries the time of its first packet, from the very first buffer of a
    // run on. On a network clock only what holds whatever its estimate of
    // its provider does is judged: the buffers flow, and every stamp is on
    // that clock within the estimate's movement (a stamp on any other clock
    // would be off by years).
    const unsigned P = GetParam().packets;
    constexpr unsigned kBlocks = 4;
    constexpr unsigned kLock = 15;
    Bytes file;
    for (unsigned i = 0; i < kBlocks * P + 100; ++i) {
        packet_spec s;
        s.cc = static_cast<std::uint8_t>(i);
        s.fill = static_cast<std::uint8_t>(i);
        append(file, make_packet(s));
    }
    temp_dir dir;
    write_file(dir.file("in.ts"), file);
    load_emulator(dir,
                  asi_node(dir.file("in.ts"), P, kBlocks) + "record_input = 1\nrecord = " + dir.file("in.rec") + "\n");
    const test_clock kind = GetParam().clock;
    const vttest::pipeline_clock chosen(kind);
    ASSERT_TRUE(chosen.ready()) << "the pipeline's clock could not be made";
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink sync=false");
    chosen.use_in(p.get());
    GstElement* src = p.element("src");
    keep_stopped_node(src);
    pad_recorder rec(src);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") == kBlocks; }));
    // Where the pipeline clock stands against the monotonic clock: known
    // for the clock years ahead; else read between two monotonic readings
    // 10 us apart at most, as a reading the thread was interrupted in on a
    // busy machine would be off by as much (a network clock's, once: its
    // estimate moves more than that anyway).
    GstClock* clock = gst_element_get_clock(src);
    ASSERT_NE(clock, nullptr);
    const GstClockTime base = gst_element_get_base_time(src);
    std::int64_t offset = vttest::kYearsAhead;
    const std::int64_t within = kind == test_clock::network ? 1000000 : 10000;
    const bool close = kind == test_clock::years_ahead || vttest::close_clock_offset(clock, offset, within);
    gst_object_unref(clock);
    ASSERT_TRUE(close) << "no reading of the clock " << within / 1000 << " us close in 1000 tries";
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    // Each packet's time from the blocks' ends (in running time; the driver
    // stamps in microseconds), and how far apart the packets of its block
    // lie.
    const auto blocks = vtemu::read_records(dir.file("in.rec"));
    ASSERT_EQ(blocks.size(), kBlocks);
    std::vector<double> packet_time, spacing;
    std::int64_t from = 0;
    unsigned kept = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        ASSERT_EQ(blocks[b].blobs.at(vtemu::blob_type::ts).size(), P * 188u);
        const std::int64_t end = static_cast<std::int64_t>(blocks[b].header.time_ns / 1000 * 1000) + offset -
                                 static_cast<std::int64_t>(base);
        if (b == 0)
            from = end - static_cast<std::int64_t>(kBlock);
        const unsigned n = kept + P;
        if (packet_time.size() + n >= kLock) {
            for (unsigned j = 0; j < n; ++j) {
                packet_time.push_back(static_cast<double>(from) + static_cast<double>(end - from) * j / n);
                spacing.push_back(static_cast<double>(end - from) / n);
            }
            kept = 0;
        } else {
            kept = n;
        }
        from = end;
    }
    const auto buffers = rec.buffers();
    ASSERT_EQ(buffers.size(), kBlocks * P / 7);
    EXPECT_EQ(rec.bytes(), Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(buffers.size() * 1316)));
    // The element reads a clock other than the system clock between two
    // monotonic readings at most 20 us apart, off by 10 us at most, well
    // within a quarter of a packet's spacing; a network clock's estimate
    // moves by its exchanges, by milliseconds on a busy machine.
    for (std::size_t k = 0; k < buffers.size(); ++k) {
        const std::size_t first = 7 * k;  // buffer k's first packet
        const double within = kind == test_clock::network ? 50e6 : spacing[first] / 4;
        EXPECT_NEAR(static_cast<double>(buffers[k].pts), packet_time[first], within) << "buffer " << k;
        EXPECT_EQ(buffers[k].dts, buffers[k].pts);
    }
    // The segment starts at the first packet's time, and so does the first
    // buffer, to the nanosecond.
    std::vector<GstClockTime> segments;
    for (const auto& e : rec.events())
        if (e.type == GST_EVENT_SEGMENT)
            segments.push_back(e.segment_start);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(buffers[0].pts, segments[0]);
}

INSTANTIATE_TEST_SUITE_P(Rates, AsiCaptureStamps,
                         ::testing::Values(RateCase{"kbit977", 13}, RateCase{"kbit7520", 100},
                                           RateCase{"kbit7520OnAClockYearsAhead", 100, test_clock::years_ahead},
                                           RateCase{"kbit7520OnANetworkClock", 100, test_clock::network}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsiCaptureRestart, EveryRunLocksAfresh)
{
    // The stream starts 100 bytes off the block grid, so every block ends in
    // the middle of a packet. A run must not join the piece kept at the end
    // of the run before to the new run's first bytes: each run's output is
    // the file's packets from its first one on.
    const Bytes& ts = ffmpeg_stream();
    ASSERT_GT(ts.size(), 200000u) << "ffmpeg made no stream";
    constexpr std::size_t kGarbage = 100;
    Bytes file = garbage(kGarbage);
    append(file, ts);
    file_capture cap(file);
    pipeline& p = cap.p;
    GstElement* src = cap.src;
    pad_recorder& rec = cap.rec;
    for (int run = 0; run < 2; ++run) {
        ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 8; }));
        ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    }
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    const Bytes out = rec.bytes();
    const auto buffers = rec.buffers();
    std::vector<std::size_t> run_start;  // byte offset of each run's first buffer
    for (const auto& e : rec.events()) {
        if (e.type != GST_EVENT_SEGMENT)
            continue;
        std::size_t at = 0;
        for (std::size_t b = 0; b < e.buffers_before; ++b)
            at += buffers[b].size;
        run_start.push_back(at);
    }
    ASSERT_EQ(run_start.size(), 2u);
    run_start.push_back(out.size());
    for (std::size_t r = 0; r < 2; ++r) {
        const std::size_t n = run_start[r + 1] - run_start[r];
        EXPECT_GE(n, 20u * 1316) << "run " << r;
        EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(run_start[r]),
                               out.begin() + static_cast<std::ptrdiff_t>(run_start[r + 1]), ts.begin()))
            << "run " << r;
    }
}

TEST(AsiCaptureT2mi, ExtractsThePlpOfTheRealFeed)
{
    const std::string feed = shared_data_file("t2mi/t2mi-capture.ts");
    const std::string extracted = shared_data_file("t2mi/t2mi-capture.extracted.ts");
    if (!std::filesystem::exists(feed) || !std::filesystem::exists(extracted))
        GTEST_SKIP() << "no " << feed;
    const Bytes ref = vttest::read_file(extracted);
    ASSERT_EQ(ref.size() % 188, 0u);

    // 250 packets a block: 50 blocks play the feed once and a little more,
    // enough to push out what the converter and the packing still hold.
    temp_dir dir;
    load_emulator(dir, asi_node(feed, 250, 50));
    pipeline p("vtasicapture name=src input_type=1 plp=102 v4l2=" + kNode + " ! fakesink");
    GstElement* src = p.element("src");
    keep_stopped_node(src);
    pad_recorder rec(src);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") == 50; }));
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    const Bytes out = rec.bytes();
    EXPECT_EQ(out.size() % 1316, 0u);
    ASSERT_GE(out.size(), ref.size());
    for (std::size_t i = 0; i < ref.size() / 188; ++i)
        ASSERT_EQ(0, std::memcmp(out.data() + i * 188, ref.data() + i * 188, 188)) << "packet " << i;
}

// ---- continuity through the whole element

TEST(AsiCaptureContinuity, OneCounterPerPidWithErrors)
{
    // Errors, all in the first half: PID 0x100 two gaps, 0x101 one
    // duplicate (allowed) and one triple, 0x102 adaptation-only packets
    // (counter kept), 0x103 a flagged jump and then a real one, the null PID
    // anything. PID 0x104 runs clean all along.
    std::map<std::uint16_t, std::uint8_t> cc = {{0x100, 0}, {0x101, 0}, {0x102, 0}, {0x103, 0}, {0x104, 0}};
    Bytes file;
    auto put = [&](std::uint16_t pid, std::uint8_t afc = 1, bool disc = false) {
        packet_spec s;
        s.pid = pid;
        s.afc = afc;
        s.discontinuity = disc;
        // Packets without payload repeat the counter of the one before.
        s.cc = pid == 0x1FFF ? static_cast<std::uint8_t>(file.size() / 188 * 7)
               : (afc & 1)   ? cc[pid]
                             : static_cast<std::uint8_t>((cc[pid] + 15) & 15);
        append(file, make_packet(s));
        if (pid != 0x1FFF && (afc & 1))
            cc[pid] = static_cast<std::uint8_t>((cc[pid] + 1) & 15);
    };
    for (unsigned i = 0; i < 1500; ++i) {
        const std::uint16_t pid = static_cast<std::uint16_t>(0x100 + i % 5);
        if (i == 200 || i == 400)
            cc[0x100] = static_cast<std::uint8_t>(cc[0x100] + 3);  // gaps on 0x100
        if (pid == 0x101 && (i == 301 || i == 501)) {
            put(0x101);
            cc[0x101] = static_cast<std::uint8_t>((cc[0x101] + 15) & 15);  // repeat once...
            if (i == 501) {
                put(0x101);
                cc[0x101] = static_cast<std::uint8_t>((cc[0x101] + 15) & 15);  // ...and, here, twice
            }
        }
        if (pid == 0x102 && i % 50 == 2)
            put(0x102, 2);  // adaptation only: keeps the counter
        if (pid == 0x103 && i == 303) {
            cc[0x103] = static_cast<std::uint8_t>(cc[0x103] + 5);
            put(0x103, 1, true);  // flagged: not an error
            continue;
        }
        if (pid == 0x103 && i == 603)
            cc[0x103] = static_cast<std::uint8_t>(cc[0x103] + 9);
        put(pid);
        if (i % 10 == 0)
            put(0x1FFF);
    }
    const std::map<std::uint16_t, std::uint32_t> expect = {{0x100, 2}, {0x101, 1}, {0x103, 1}};

    temp_dir dir;
    write_file(dir.file("cc.ts"), file);
    // 40 blocks of 40 packets: 1600 of the file's 1700-odd packets.
    load_emulator(dir, asi_node(dir.file("cc.ts"), 40, 40));
    vttest::fake_alarm_manager host;
    pipeline p("vtasicapture name=src alarm-source-name=asi1 v4l2=" + kNode + " ! fakesink");
    GstElement* src = p.element("src");
    keep_stopped_node(src);
    g_object_set(src, "alarm-manager", static_cast<gpointer>(static_cast<vt_i_alarm_manager*>(&host)), nullptr);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") == 40; }));

    std::map<std::uint16_t, std::uint32_t> counted;
    std::set<VTAlarmCode> codes;
    for (const auto& a : host.held()) {
        const vt_alarm_data d = a->get_data();
        codes.insert(d.code);
        if (d.code != eAlarmRemuxerInputCC)
            continue;
        EXPECT_EQ(d.level, vt_error_alarm);
        EXPECT_EQ(d.source, "asi1");
        EXPECT_EQ(d.description, "CC error on PID " + std::to_string(d.stream_pid));
        EXPECT_EQ(counted.count(static_cast<std::uint16_t>(d.stream_pid)), 0u);
        counted[static_cast<std::uint16_t>(d.stream_pid)] = d.count;
    }
    EXPECT_EQ(counted, expect);
    EXPECT_EQ(codes, (std::set<VTAlarmCode>{eAlarmRemuxerInputCC, eAlarmASIInputSyncLost, eAlarmASIInputRawNoInputData,
                                            eAlarmASIInputNoInputData}));
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Stopping gave every alarm back, the counters included.
    EXPECT_TRUE(host.held().empty());
    g_object_set(src, "alarm-manager", nullptr, nullptr);
}

TEST(AsiCaptureContinuity, StopTakesBackTheCountersOfTheThreadsLastBlock)
{
    // A continuity error on a new PID every 40 packets, 200 packets a block.
    Bytes file;
    for (unsigned i = 0; i < 8000; ++i) {
        packet_spec s;
        s.pid = static_cast<std::uint16_t>(0x100 + (i / 40) % 200);
        s.cc = static_cast<std::uint8_t>(i % 40 == 20 ? i + 5 : i);
        append(file, make_packet(s));
    }
    temp_dir dir;
    write_file(dir.file("cc.ts"), file);
    load_emulator(dir, "[node " + kNode + "]\nkind = asi-in\nts_file = " + dir.file("cc.ts") +
                           "\nts_bitrate = " + std::to_string(bitrate_for(200)) + "\n");
    vttest::fake_alarm_manager host;
    pipeline p("vtasicapture name=src alarm-source-name=asi1 v4l2=" + kNode + " ! fakesink");
    GstElement* src = p.element("src");
    g_object_set(src, "alarm-manager", static_cast<gpointer>(static_cast<vt_i_alarm_manager*>(&host)), nullptr);

    // Holds the capture thread inside one push while the element stops: the
    // rest of that block, errors and all, is parsed after the stop began.
    struct hold {
        std::atomic<bool> armed{false};
        std::atomic<bool> holding{false};
    } h;
    GstPad* pad = gst_element_get_static_pad(src, "src_asi");
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* self = static_cast<hold*>(data);
            if (self->armed.exchange(false)) {
                self->holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return GST_PAD_PROBE_OK;
        },
        &h, nullptr);

    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 5; }));
    h.armed = true;
    ASSERT_TRUE(wait_for([&] { return h.holding.load(); }));
    ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(host.held().empty());
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    g_object_set(src, "alarm-manager", nullptr, nullptr);
}

// ---- stopping never hangs

struct StopCase {
    const char* name;
    std::string node;  // extra node keys
    std::string downstream;
};

class AsiCaptureStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(AsiCaptureStop, PlayingToNullIsQuick)
{
    temp_dir dir;
    load_emulator(dir, "[node " + kNode + "]\nkind = asi-in\n" + GetParam().node);
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! " + GetParam().downstream);
    GstElement* src = p.element("src");
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Raw data counter") > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gst_element_set_state(p.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_FALSE(engine_of(src)->thread_running());
}

INSTANTIATE_TEST_SUITE_P(Cases, AsiCaptureStop,
                         ::testing::Values(StopCase{"stalled_device", "stall_after = 5\nstall_for = 0\n", "fakesink"},
                                           StopCase{"sink_that_prerolls", "", "fakesink"},
                                           StopCase{"pool_exhausted_downstream", "ts_bitrate = 40000000\n",
                                                    "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! "
                                                    "identity sleep-time=200000 ! fakesink"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsiCaptureRestart, DataFlowsAgainAfterPause)
{
    temp_dir dir;
    load_emulator(dir, "[node " + kNode + "]\nkind = asi-in\n");
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink name=sink");
    GstElement* src = p.element("src");
    byte_counter seen(p.element("sink"));
    for (int run = 0; run < 3; ++run) {
        const std::size_t before = seen.bytes();
        ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << run;
        ASSERT_TRUE(wait_for([&] { return seen.bytes() > before + 20 * 1316; })) << run;
        ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE) << run;
    }
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(p.errors(), "");
    (void)src;
}

void mark_gone(gpointer flag, GObject*)
{
    *static_cast<bool*>(flag) = true;
}

// A stopped element holds no clock: a network clock the application drops
// must stop polling its provider, and it does only once nothing holds it.
TEST(AsiCaptureClock, TheRunsClockIsLetGoWhenTheCaptureStops)
{
    temp_dir dir;
    load_emulator(dir, "[node " + kNode + "]\nkind = asi-in\n");
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink name=sink");
    GstElement* src = p.element("src");
    GstClock* clock = vttest::make_years_ahead_clock();
    bool gone = false;
    g_object_weak_ref(G_OBJECT(clock), mark_gone, &gone);
    gst_pipeline_use_clock(GST_PIPELINE(p.get()), clock);
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= 4; }))
        << "no blocks captured on the clock";
    // A pause stops the capture.
    ASSERT_NE(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // GStreamer keeps the clock it gave the elements until it gives them
    // another, and in the pipeline's messages: the test takes it back from
    // them, drops the messages, and lets go of its own.
    gst_pipeline_auto_clock(GST_PIPELINE(p.get()));
    gst_element_set_clock(p.get(), nullptr);
    GstBus* bus = gst_element_get_bus(p.get());
    while (GstMessage* m = gst_bus_pop(bus))
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_object_unref(clock);
    EXPECT_TRUE(gone) << "the clock is still held after the capture stopped";
    if (!gone)
        g_object_weak_unref(G_OBJECT(clock), mark_gone, &gone);
}

}  // namespace

TEST(AsiCaptureEos, AnApplicationsEosEndsTheStreamAfterWholeBlocks)
{
    // gst-launch-1.0 -e sends EOS to the pipeline on Ctrl-C and waits for it
    // to reach the sinks; a source that drops it leaves the pipeline running.
    const Bytes& ts = ffmpeg_stream();
    ASSERT_GT(ts.size(), 200000u) << "ffmpeg made no stream";
    file_capture cap(ts);
    pipeline& p = cap.p;
    GstElement* src = cap.src;
    pad_recorder& rec = cap.rec;
    for (int run = 0; run < 2; ++run) {
        ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        const std::uint64_t before = stat_number(src, "Asi capture frames");
        ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") >= before + 4; }));
        ASSERT_TRUE(gst_element_send_event(p.get(), gst_event_new_eos()));
        GstBus* bus = gst_element_get_bus(p.get());
        GstMessage* m =
            gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        ASSERT_NE(m, nullptr) << "run " << run << ": no EOS reached the sink";
        EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS) << "run " << run;
        gst_message_unref(m);
        // Nothing follows the EOS.
        const std::size_t buffers = rec.buffers().size();
        g_usleep(200000);
        EXPECT_EQ(rec.buffers().size(), buffers) << "run " << run;
        // A new run from READY streams again.
        ASSERT_EQ(p.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    }
    ASSERT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);

    std::size_t eos = 0;
    for (const auto& e : rec.events())
        if (e.type == GST_EVENT_EOS)
            ++eos;
    EXPECT_EQ(eos, 2u);
    // What came before the first EOS is the file's start, whole packets.
    const Bytes out = rec.bytes();
    ASSERT_GE(out.size(), 4u * 1316);
    EXPECT_EQ(out.size() % 188, 0u);
}

struct EosStopCase {
    const char* name;
    GstState state;
};

class AsiCaptureEosThenStop : public ::testing::TestWithParam<EosStopCase> {};

TEST_P(AsiCaptureEosThenStop, ReturnsWhileTheSinkHoldsTheEos)
{
    // An application sends end-of-stream and pauses or stops the pipeline
    // at once: the sink goes to PAUSED first and holds what reaches it until
    // PLAYING, which never comes. When the capture thread's end-of-stream
    // reaches the sink only then, the thread is inside that push as the
    // element stops, and stopping must release it as it releases a buffer's.
    temp_dir dir;
    // Five blocks, then nothing: the thread pushes no buffer of its own
    // while the end-of-stream waits.
    load_emulator(dir, "[node " + kNode + "]\nkind = asi-in\nstall_after = 5\nstall_for = 0\n");
    pipeline p("vtasicapture name=src v4l2=" + kNode + " ! fakesink name=sink");
    GstElement* src = p.element("src");
    GstElement* sink = p.element("sink");
    ASSERT_NE(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(wait_for([&] { return stat_number(src, "Asi capture frames") == 2; }));
    // The end-of-stream goes on once the pipeline has taken the sink to
    // PAUSED (its preroll pending) and begun to stop the source.
    struct gate {
        GstElement* src;
        std::atomic<bool> entered{false};
        std::atomic<bool> passed{false};
    } g{src};
    GstPad* pad = gst_element_get_static_pad(src, "src_asi");
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* self = static_cast<gate*>(data);
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
                return GST_PAD_PROBE_OK;
            self->entered = true;
            self->passed = wait_for([&] {
                GST_OBJECT_LOCK(self->src);
                const bool stopping = GST_STATE_TARGET(self->src) <= GST_STATE_PAUSED;
                GST_OBJECT_UNLOCK(self->src);
                return stopping;
            });
            return GST_PAD_PROBE_OK;
        },
        &g, nullptr);

    ASSERT_TRUE(gst_element_send_event(p.get(), gst_event_new_eos()));
    ASSERT_TRUE(wait_for([&] { return g.entered.load(); }));
    auto change = std::async(std::launch::async, [&] { return gst_element_set_state(p.get(), GetParam().state); });
    const bool returned = change.wait_for(std::chrono::seconds(4)) == std::future_status::ready;
    EXPECT_TRUE(g.passed.load()) << "the source was never stopped";
    EXPECT_TRUE(returned) << "the state change still waits for the end-of-stream the sink holds";
    if (!returned) {
        // Let the sink go, so that the test ends.
        GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
        gst_pad_send_event(sinkpad, gst_event_new_flush_start());
        gst_object_unref(sinkpad);
    }
    EXPECT_NE(change.get(), GST_STATE_CHANGE_FAILURE);
    EXPECT_FALSE(engine_of(src)->thread_running());
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    EXPECT_EQ(p.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(States, AsiCaptureEosThenStop,
                         ::testing::Values(EosStopCase{"paused", GST_STATE_PAUSED},
                                           EosStopCase{"null", GST_STATE_NULL}),
                         [](const auto& info) { return std::string(info.param.name); });
