// What the board's vertical blanking carries, end to end: the time code on
// the VBI buffers' meta, the VBI lines under their caps, SCTE-104 messages on
// their pad and in the host's log, and SD teletext lines as DVB data units.
#include "capture_fixture.h"
#include "common/fake_alarm_host.h"
#include "common/sdi_media.h"
#include "common/test_util.h"
#include "test_sink_pad.h"
#include "test_teletext_dec_lines.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;

constexpr const char* kVbiNode = "/dev/vtcap-vbi200";

// One capture run with the pads given linked to sinks; back in NULL when it
// returns.
struct run {
    element el;
    std::map<std::string, std::unique_ptr<test_sink>> sinks;

    run(const char* node, int mode, bool use_vbi)
    {
        captest::stdout_capture quiet;
        g_object_set(el.e, "v4l2", node, "mode", static_cast<guint>(mode), "use_vbi", use_vbi ? TRUE : FALSE, nullptr);
    }
    test_sink& link(const std::string& pad)
    {
        auto& s = sinks[pad];
        s = std::make_unique<test_sink>();
        if (pad == "src_video")
            s->inspect([](const uint8_t*, size_t, test_sink::kept&) {});
        else
            s->keep_data();
        EXPECT_TRUE(s->link_from(el.e, pad.c_str())) << pad;
        return *s;
    }
    // Plays until `pad` has `n` buffers; the console of the run.
    std::string play(const std::string& pad, size_t n)
    {
        captest::stdout_capture console;
        EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(captest::wait_for([&] { return sinks[pad]->buffers() >= n; }, captest::kMediaBound))
            << sinks[pad]->buffers() << " buffers on " << pad;
        gst_element_set_state(el.e, GST_STATE_NULL);
        return console.take();
    }
};

// Bytes as the emulator's configuration writes them: hex digits, no blanks.
std::string config_hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (char ch : vttest::to_hex(bytes))
        if (ch != ' ')
            out += ch;
    return out;
}

std::string tc_text(const v4l2_timecode& tc, const char* fps)
{
    char s[64];
    std::snprintf(s, sizeof s, "%02u:%02u:%02u:%02u %s", tc.hours, tc.minutes, tc.seconds, tc.frames, fps);
    return s;
}

TEST(CaptureAncillary, VbiLinesUnderTheirCapsWithTheTimeCode)
{
    struct vbi_case {
        const char* name;
        vtemu::kind kind;
        int mode;
        const char* fps;  // of the time code meta
    };
    const vbi_case cases[] = {
        {"multi-planar 1080i25, time code from the ancillary plane", vtemu::kind::sdi_in_mplane, 2, "25/1"},
        {"multi-planar 1080p50, a time code of 50 frames", vtemu::kind::sdi_in_mplane, 4, "50/1"},
        {"multi-planar 1080p23.98, a time code of 24 frames a 1001 ms", vtemu::kind::sdi_in_mplane, 9, "24000/1001"},
        {"separate nodes 1080i25, time code on the buffer", vtemu::kind::sdi_in, 2, "25/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mplane = c.kind == vtemu::kind::sdi_in_mplane;
        const char* node = mplane ? captest::kMplaneNode : captest::kSeparateNode;
        harness::temp_dir dir;
        harness::board_config cfg;
        // Two audio groups: sixteen channels of a slow progressive mode
        // would fill the board's ancillary plane before the time code.
        cfg.node(node, c.kind).mode(c.mode).set("timecode", mplane ? "anc" : "flag").set("audio_channels", 8);
        if (!mplane)
            cfg.node(kVbiNode, vtemu::kind::sdi_in_vbi).video(node);
        ASSERT_TRUE(cfg.load(dir));

        run r(node, c.mode, true);
        g_object_set(r.el.e, "timecode_type", 3u, nullptr);  // any kind of time code
        r.link("src_video");
        test_sink& vbi = r.link("src_vbi");
        const std::string console = r.play("src_vbi", 8);
        EXPECT_EQ(console.find("gst_video_time_code_is_valid() == false"), std::string::npos) << console;

        const vt_board_format_full& row = vt_board_formats_full[c.mode];
        int fps_n = 0, fps_d = 1;
        sdimedia::exact_rate(c.mode, fps_n, fps_d);
        EXPECT_EQ(vbi.caps(), "application/x-vbi, format=(string)Y10, width=(int)" + std::to_string(row.width) +
                                  ", height=(int)" + std::to_string(row.height) + ", framerate=(fraction)" +
                                  std::to_string(fps_n) + "/" + std::to_string(fps_d) + ", interlace-mode=(string)" +
                                  (row.bInterlace ? "interleaved" : "progressive") + ", count-0=(int)" +
                                  std::to_string(row.vbi_count[0]) + ", count-1=(int)" +
                                  std::to_string(row.vbi_count[1]) + ", start-0=(int)" +
                                  std::to_string(row.vbi_start[0]) + ", start-1=(int)" +
                                  std::to_string(row.vbi_start[1]) + ", sample-per-line=(int)" +
                                  std::to_string(row.vbi_sample_per_line));
        // The lines of both fields as 16-bit samples: on the multi-planar
        // node those the timing puts before each field's picture, on the
        // VBI node its whole buffer.
        const v4l2_bt_timings bt = vtemu::mode_timings(c.mode).bt;
        const size_t lines = mplane ? vtemu::vbi_lines(bt, 0) + vtemu::vbi_lines(bt, 1)
                                    : static_cast<size_t>(row.vbi_count[0] + row.vbi_count[1]);
        const size_t payload = lines * static_cast<size_t>(row.vbi_sample_per_line) * 2;
        const auto got = vbi.data();
        ASSERT_GE(got.size(), 8u);
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            const auto& b = got[k];
            EXPECT_EQ(b.bytes.size(), payload);
            // The board's frame number from the offsets; its time code.
            const uint32_t seq = static_cast<uint32_t>(mplane ? b.offset + 1 : b.offset);
            const v4l2_timecode tc =
                vtemu::frame_timecode(seq, static_cast<uint32_t>(row.fps_r.num), static_cast<uint32_t>(row.fps_r.den));
            EXPECT_EQ(b.timecode, tc_text(tc, c.fps));
            // The board time in its meta, the DTS in the stream's time.
            EXPECT_EQ(b.has_board_time, mplane);
            EXPECT_EQ(b.flags & 0x200000u, 0u);
            EXPECT_EQ(b.dts, b.pts);
            // The emulator's own packet on row 8 of the first field, its
            // user words naming the frame.
            const uint16_t* words = reinterpret_cast<const uint16_t*>(b.bytes.data());
            const size_t spl = static_cast<size_t>(row.vbi_sample_per_line);
            const bool sd = c.mode <= 1;
            const auto packets = vtemu::find_anc_packets(words + 8 * spl, spl, sd ? 1 : 2, sd ? 0 : 1);
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].did, vtemu::test_packet_did);
            ASSERT_GE(packets[0].udw.size(), 4u);
            const uint32_t frame = (packets[0].udw[0] & 0xFF) << 24 | (packets[0].udw[1] & 0xFF) << 16 |
                                   (packets[0].udw[2] & 0xFF) << 8 | (packets[0].udw[3] & 0xFF);
            EXPECT_EQ(frame, seq);
        }
    }
}

// A splice request (insert type 1, event 12345, program 7, pre-roll 4000 ms,
// break 30 s, auto return) as SCTE-104 message bytes.
std::vector<uint8_t> splice_message()
{
    return vttest::hex("FFFF 001E 00 00 01 0000 00 00 01 0101 000E 01 00003039 0007 0FA0 012C 00 00 01");
}

TEST(CaptureAncillary, Scte104MessagesReachTheirPadAndTheHostsLog)
{
    struct scte_case {
        const char* name;
        vtemu::kind kind;
        int mode;
    };
    const scte_case cases[] = {
        {"multi-planar 1080i25", vtemu::kind::sdi_in_mplane, 2},
        {"multi-planar 576i25", vtemu::kind::sdi_in_mplane, 0},
        {"separate nodes 1080p25", vtemu::kind::sdi_in, 11},
    };
    const std::vector<uint8_t> message = splice_message();
    const std::string hex = "08" + config_hex(message);  // single-packet payload descriptor
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mplane = c.kind == vtemu::kind::sdi_in_mplane;
        const char* node = mplane ? captest::kMplaneNode : captest::kSeparateNode;
        harness::temp_dir dir;
        harness::board_config cfg;
        // Row 9 of the first field: line 10, counted from 1 on the
        // multi-planar node, from the VBI node's first line on the other.
        cfg.node(node, c.kind).mode(c.mode);
        if (mplane)
            cfg.set("vanc", "9, 0x41, 0x07, " + hex);
        if (!mplane)
            cfg.node(kVbiNode, vtemu::kind::sdi_in_vbi).video(node).set("vanc", "9, 0x41, 0x07, " + hex);
        ASSERT_TRUE(cfg.load(dir));

        vttest::fake_alarm_manager host;
        run r(node, c.mode, false);
        g_object_set(r.el.e, "alarm-source-name", "SDI 1", "alarm-manager", static_cast<vt_i_alarm_manager*>(&host),
                     nullptr);
        r.link("src_video");
        test_sink& scte = r.link("src_scte104");
        r.play("src_scte104", 5);

        EXPECT_EQ(scte.caps(), "application/x-scte104");
        const auto got = scte.data();
        ASSERT_GE(got.size(), 5u);
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(vttest::to_hex(got[k].bytes), vttest::to_hex(message));
            EXPECT_EQ(got[k].offset, 0u);
            EXPECT_EQ(got[k].offset_end, 0u);
            EXPECT_EQ(got[k].dts, got[k].pts);
            if (k > 0) {
                EXPECT_EQ(got[k].pts - got[k - 1].pts, 40 * GST_MSECOND);
            }
        }
        const std::string line =
            "SCTE-104: [line=10], [num_ops=1],  splice_request_data splice_insert_type=1, splice_event_id=12345, "
            "unique_program_id=7, pre_roll_time=4000, brk_duration=300, avail_num=0, avails_expected=0, "
            "auto_return_flag=1";
        const auto log = host.log()->lines();
        ASSERT_GE(log.size(), got.size());
        for (const auto& l : log)
            EXPECT_EQ(l, line);
        g_object_set(r.el.e, "alarm-manager", nullptr, nullptr);
    }
}

// The board's SCTE-104 message from a message file, as a user tries it with
// gst-launch-1.0 and the emulator preloaded: the process starts, and every
// frame's message reaches the pad (fakesink's dump of each buffer).
TEST(CaptureAncillary, Scte104FromAMessageFileUnderGstLaunch)
{
    harness::temp_dir dir;
    const std::vector<uint8_t> message = splice_message();
    std::vector<uint8_t> file{0x08};  // single-packet payload descriptor
    file.insert(file.end(), message.begin(), message.end());
    std::ofstream(dir.file("scte104.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    harness::board_config cfg;
    cfg.node("/dev/video300", vtemu::kind::sdi_in_mplane)
        .mode(2)
        .set("vanc_file", "1, 9, 0x41, 0x07, " + dir.file("scte104.bin"));
    const std::string conf = cfg.write(dir);
    const auto r =
        harness::run_command("exec gst-launch-1.0 vtkrcapture name=c v4l2=/dev/video300 mode=2 "
                             "c.src_video ! queue ! fakesink c.src_scte104 ! queue ! fakesink dump=true",
                             harness::emulator_env(conf, true, VT_PLUGIN_DIR), std::chrono::milliseconds(6000));
    EXPECT_TRUE(r.timed_out) << r.output;  // a live source: it ran until interrupted
    // fakesink dumps 16 bytes a line.
    for (size_t at = 0; at < message.size(); at += 16) {
        const std::string line = vttest::to_hex(message.data() + at, std::min<size_t>(16, message.size() - at));
        size_t n = 0;
        for (size_t hit = r.output.find(line); hit != std::string::npos; hit = r.output.find(line, hit + 1))
            ++n;
        EXPECT_GE(n, 3u) << line << "\n" << r.output;
    }
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(CaptureAncillary, SdTeletextLinesBecomeDvbDataUnits)
{
    struct ttx_case {
        const char* name;
        vtemu::kind kind;
    };
    const ttx_case cases[] = {{"multi-planar 576i25", vtemu::kind::sdi_in_mplane},
                              {"separate nodes 576i25", vtemu::kind::sdi_in}};
    const auto first = ttx_test::packet_bytes(5), second = ttx_test::packet_bytes(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mplane = c.kind == vtemu::kind::sdi_in_mplane;
        const char* node = mplane ? captest::kMplaneNode : captest::kSeparateNode;
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(node, c.kind).mode(0);
        harness::board_config& lines_on = mplane ? cfg : cfg.node(kVbiNode, vtemu::kind::sdi_in_vbi).video(node);
        // Wire lines 7 (first field) and 320 (second field).
        lines_on.set("teletext", "7, " + config_hex(first));
        lines_on.set("teletext", "320, " + config_hex(second));
        ASSERT_TRUE(cfg.load(dir));

        run r(node, 0, false);
        r.link("src_video");
        test_sink& ttx = r.link("src_teletext");
        r.play("src_teletext", 5);

        EXPECT_EQ(ttx.caps(), "application/x-teletext");
        // The data identifier, the unit of each line (field 1 first, each
        // numbered by its row from 1), then stuffing to 139 bytes.
        std::vector<uint8_t> want{0x10};
        for (const auto& u : {ttx_test::dvb_unit(0x02, true, 7, 0xE4, ttx_test::reversed(first)),
                              ttx_test::dvb_unit(0x02, false, 8, 0xE4, ttx_test::reversed(second))})
            want.insert(want.end(), u.begin(), u.end());
        want.push_back(0xFF);
        want.push_back(want[2]);
        want.resize(139, 0xFF);
        const auto got = ttx.data();
        ASSERT_GE(got.size(), 5u);
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(vttest::to_hex(got[k].bytes), vttest::to_hex(want));
            EXPECT_EQ(got[k].offset_end, got[k].offset + 1);
        }
    }
}

}  // namespace
