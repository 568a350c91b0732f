// Ancillary data through the SDI loop: a SCTE-35 splice_insert given to the
// playout element comes out of the capture element as the SCTE-104 message
// the playout side's conversion made of it, once, with the picture it went
// out with, and the host's log shows that message.
#define GST_USE_UNSTABLE_API 1
#include <gst/mpegts/mpegts.h>

#include <algorithm>

#include "common/scte35_section.h"
#include "mpegcore/scte/scte_convert.h"
#include "platform/vt_board_formats.h"
#include "sdi_loop.h"
#include "tests/common/fake_alarm_host.h"

namespace {

using namespace sdiloop;

using vttest::splice_insert_section;

TEST(SdiLoop, Scte35InBecomesTheConvertedScte104MessageOutAndInTheLog)
{
    ASSERT_TRUE(load_plugins());
    struct scte_case {
        const char* name;
        int mode;
        std::size_t line;
    };
    const scte_case cases[] = {{"multi-planar 1080i25, line 10", 2, 10}, {"multi-planar 720p50, line 12", 6, 12}};
    for (const scte_case& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(b.multi_planar(c.mode));
        const output_report report(b);
        int fps_n = 0, fps_d = 0;
        exact_rate(c.mode, fps_n, fps_d);
        feed f;
        f.mode = c.mode;
        f.audio_lines = 0;
        f.vbi_lines[c.line - 1] = 2;
        const int at = 6;
        const std::uint64_t now = frame_pts(at, fps_n, fps_d);
        const std::uint64_t now90k = gst_util_uint64_scale(now, 9, 100000);
        const std::uint32_t event = 4321;
        const std::vector<std::uint8_t> section = splice_insert_section(event, now90k + 3 * 90000);
        f.scte35[at] = section;
        // The message the playout side's conversion makes of the section,
        // with picture `at` as now.
        mpegcore::splice_info_section parsed(nullptr, 1024);
        ASSERT_TRUE(parsed.read(section.data() + 1, section.size() - 1));
        const auto message = mpegcore::to_scte104(static_cast<std::int64_t>(now90k),
                                                  static_cast<double>(vt_board_formats_short[c.mode].fps), parsed);
        ASSERT_TRUE(message);
        std::vector<std::uint8_t> msg(4096);
        ASSERT_TRUE(message->write(msg.data(), msg.size()));
        msg.resize(message->messageSize);

        vttest::fake_alarm_manager host;
        const loop_result r = run_loop(b, f, {"src_scte104"}, [&](GstElement* e) {
            g_object_set(e, "alarm-source-name", "SDI loop", "alarm-manager", static_cast<vt_i_alarm_manager*>(&host),
                         nullptr);
        });
        EXPECT_TRUE(r.capture_stopped);
        EXPECT_TRUE(r.player_stopped);
        const auto shown = played_pictures(r);
        ASSERT_GE(shown.size(), static_cast<std::size_t>(at + 2));
        const auto& got = r.more.at("src_scte104");
        // Once, with the picture it went out with.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].bytes == msg) << "the message differs from the conversion's";
        const auto pic = std::find_if(shown.begin(), shown.end(), [&](const got_buffer* g) {
            return g->marker[0] == (kTag | static_cast<std::uint32_t>(at));
        });
        ASSERT_NE(pic, shown.end());
        EXPECT_EQ(got[0].pts, (*pic)->pts);
        // The host's log: the message as the capture side reads it, on the
        // line it travelled on.
        const auto log = host.log()->lines();
        const auto line =
            std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("SCTE-104: ", 0) == 0; });
        ASSERT_NE(line, log.end());
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("SCTE-104: ", 0) == 0; }),
            1);
        // The playout element writes a SCTE-104 line L into VBI row L (its
        // teletext lines into row L - 1); the capture element numbers row r
        // as line r + 1, as libklvanc does. So the message read back names
        // line L + 1.
        EXPECT_EQ(
            line->rfind("SCTE-104: [line=" + std::to_string(c.line + 1) + "], [num_ops=1],  splice_request_data ", 0),
            0u)
            << *line;
        EXPECT_NE(line->find("splice_event_id=" + std::to_string(event) + ","), std::string::npos) << *line;
        EXPECT_NE(line->find("splice_insert_type=1,"), std::string::npos) << *line;
        EXPECT_NE(line->find("pre_roll_time=3000,"), std::string::npos) << *line;
    }
}

}  // namespace
