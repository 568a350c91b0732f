// What the playout element puts in the VBI of the emulated outputs, read
// back from the recorder: raw lines and time code pushed on "sink_vbi", a
// SCTE-35 splice_insert as one SMPTE 2010 packet (parsed by GStreamer's VBI
// parser and the VANC layer), and teletext as OP-47 packets (HD) or as the
// System B waveform that libzvbi slices (SD). Lines with nothing this frame
// go out black.
#include <gtest/gtest.h>

#define GST_USE_UNSTABLE_API
#include <gst/mpegts/mpegts.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/scte35_section.h"
#include "mpegcore/scte/scte_convert.h"
#include "playout_run.h"
#include "test_teletext_enc_units.h"
#include "test_teletext_readers.h"
#include "test_vanc_lines.h"
#include "tests/emulator/vtemu_modes.h"

using playout::board;
using playout::feed;
using playout::outcome;

namespace {

constexpr std::uint16_t kBlackChroma = 0x200, kBlackLuma = 0x040;

// The VBI lines of one node kind and mode: rows of 2 x width 16-bit samples,
// the first field's rows, then the second's.
struct vbi_geometry {
    std::size_t stride = 0;  // samples a row
    std::size_t lines[2] = {0, 0};
};

vbi_geometry geometry(const board& b, int mode)
{
    vbi_geometry g;
    const vt_board_format_full& row = vt_board_formats_full[mode];
    g.stride = static_cast<std::size_t>(2 * row.width);
    if (b.path.find("mplane") != std::string::npos) {
        const v4l2_bt_timings bt = vtemu::mode_timings(mode).bt;
        g.lines[0] = vtemu::vbi_lines(bt, 0);
        g.lines[1] = vtemu::vbi_lines(bt, 1);
    } else {
        g.lines[0] = static_cast<std::size_t>(row.vbi_count[0]);
        g.lines[1] = static_cast<std::size_t>(row.vbi_count[1]);
    }
    return g;
}

// The VBI that went out with each played picture, per field.
struct picture_vbi {
    std::uint32_t number = 0;
    std::vector<std::uint16_t> field[2];
};

std::vector<picture_vbi> vbi_of_pictures(const board& b, const outcome& o, int mode)
{
    const vbi_geometry g = geometry(b, mode);
    std::vector<picture_vbi> out;
    if (b.path.find("mplane") != std::string::npos) {
        const int per = playout::buffers_per_picture(b, mode);
        for (std::size_t i = 0; i + static_cast<std::size_t>(per) <= o.played.size();
             i += static_cast<std::size_t>(per)) {
            picture_vbi p;
            p.number = o.played[i].header.marker;
            for (int f = 0; f < per; ++f) {
                const auto& blobs = o.played[i + static_cast<std::size_t>(f)].blobs;
                const auto it = blobs.find(vtemu::blob_type::vbi10);
                EXPECT_NE(it, blobs.end());
                if (it != blobs.end())
                    p.field[f] = vtemu::unpack_vbi10(it->second);
                p.field[f].resize(g.lines[f] * g.stride);
            }
            out.push_back(std::move(p));
        }
        return out;
    }
    // The VBI node plays one buffer beside each picture, in the same order.
    const auto vbi = vtemu::harness::played(vtemu::read_records(b.vbi_rec));
    for (std::size_t i = 0; i < o.played.size() && i < vbi.size(); ++i) {
        picture_vbi p;
        p.number = o.played[i].header.marker;
        const auto it = vbi[i].blobs.find(vtemu::blob_type::vbi16);
        EXPECT_NE(it, vbi[i].blobs.end());
        if (it == vbi[i].blobs.end())
            continue;
        std::vector<std::uint16_t> words(it->second.size() / 2);
        std::memcpy(words.data(), it->second.data(), words.size() * 2);
        words.resize((g.lines[0] + g.lines[1]) * g.stride);
        p.field[0].assign(words.begin(), words.begin() + static_cast<long>(g.lines[0] * g.stride));
        p.field[1].assign(words.begin() + static_cast<long>(g.lines[0] * g.stride), words.end());
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::uint16_t> row_of(const picture_vbi& p, const vbi_geometry& g, int field, std::size_t row)
{
    const auto& w = p.field[field];
    if ((row + 1) * g.stride > w.size())
        return {};
    return {w.begin() + static_cast<long>(row * g.stride), w.begin() + static_cast<long>((row + 1) * g.stride)};
}

bool black(const std::vector<std::uint16_t>& line)
{
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] != (i % 2 ? kBlackLuma : kBlackChroma))
            return false;
    return !line.empty();
}

// The raw VBI payload of frame k: every row of both fields, 10-bit values
// that depend on the frame, field, row and sample.
std::vector<std::uint8_t> vbi_payload(const vbi_geometry& g, int k)
{
    std::vector<std::uint8_t> out;
    for (int f = 0; f < 2; ++f)
        for (std::size_t r = 0; r < g.lines[f]; ++r)
            for (std::size_t i = 0; i < g.stride; ++i) {
                const std::uint16_t v = static_cast<std::uint16_t>(
                    (static_cast<std::size_t>(k) * 37 + static_cast<std::size_t>(f) * 500 + r * 11 + i * 3) & 0x3FF);
                out.push_back(static_cast<std::uint8_t>(v & 0xFF));
                out.push_back(static_cast<std::uint8_t>(v >> 8));
            }
    return out;
}

// Caps of the raw VBI of a node kind and mode, as the capture element
// describes its lines.
std::string vbi_caps(const vbi_geometry& g, int mode)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    int fps_n = 0, fps_d = 0;
    playout::exact_rate(mode, fps_n, fps_d);
    char text[512];
    std::snprintf(text, sizeof text,
                  "application/x-vbi, format=Y10, width=%d, height=%zu, framerate=%d/%d, interlace-mode=%s, "
                  "count-0=%zu, count-1=%zu, start-0=%d, start-1=%d, sample-per-line=%zu",
                  row.width, g.lines[0] + g.lines[1], fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive",
                  g.lines[0], g.lines[1], row.vbi_start[0], row.vbi_start[1], g.stride);
    return text;
}

struct NodeCase {
    const char* name;
    bool mplane;
    int mode;
};

bool configure(board& b, const NodeCase& c)
{
    return c.mplane ? b.multi_planar(c.mode) : b.single_planar(c.mode);
}

}  // namespace

// Raw VBI lines with a time code in their buffers' metadata (10:20:30:12 and
// on, at the mode's rate): each picture goes out with its own lines in their
// rows and its own time code, which the statistics show too.
TEST(PlayoutVbi, LinesAndTimeCodeOfEachPicture)
{
    const NodeCase cases[] = {
        {"single-planar 576i25", false, 0}, {"multi-planar 576i25", true, 0}, {"multi-planar 720p50", true, 6}};
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(configure(b, c));
        const vbi_geometry g = geometry(b, c.mode);
        int fps_n = 0, fps_d = 0;
        playout::exact_rate(c.mode, fps_n, fps_d);
        feed f;
        f.mode = c.mode;
        f.use_vbi = true;
        f.vbi_caps = vbi_caps(g, c.mode);
        f.timecode_type = V4L2_CORVANE_TIMECODE_VITC;
        f.vbi = [g](int k) { return vbi_payload(g, k); };
        f.timecode = [fps_n, fps_d](int k) {
            GstVideoTimeCode* tc =
                gst_video_time_code_new(fps_n, fps_d, nullptr, GST_VIDEO_TIME_CODE_FLAGS_NONE, 10, 20, 30, 12, 0);
            gst_video_time_code_add_frames(tc, k);
            return tc;
        };
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        ASSERT_TRUE(o.reached) << o.console;
        const auto pictures = vbi_of_pictures(b, o, c.mode);
        ASSERT_GE(pictures.size(), static_cast<std::size_t>(f.frames));
        const std::uint32_t want_type = fps_n == 50 ? V4L2_TC_TYPE_50FPS : V4L2_TC_TYPE_25FPS;
        const int per = playout::buffers_per_picture(b, c.mode);
        for (int i = 0; i < f.frames; ++i) {
            const picture_vbi& p = pictures[static_cast<std::size_t>(i)];
            const int k = static_cast<int>(p.number);
            const auto want = vbi_payload(g, k);
            std::vector<std::uint16_t> words(want.size() / 2);
            std::memcpy(words.data(), want.data(), want.size());
            EXPECT_TRUE(std::equal(p.field[0].begin(), p.field[0].end(), words.begin())) << "picture " << k;
            EXPECT_TRUE(
                std::equal(p.field[1].begin(), p.field[1].end(), words.begin() + static_cast<long>(p.field[0].size())))
                << "picture " << k;
            // 10:20:30:12 plus k frames.
            const int frames = 12 + k;
            const int per_second = (fps_n + fps_d - 1) / fps_d;
            for (int j = 0; j < per; ++j) {
                const vtemu::record_header& h = o.played[static_cast<std::size_t>(i * per + j)].header;
                EXPECT_NE(h.buf_flags & V4L2_BUF_FLAG_TIMECODE, 0u) << "picture " << k;
                EXPECT_EQ(h.flags & vtemu::record_timecode_off, 0u);
                EXPECT_EQ(h.timecode.type, want_type);
                EXPECT_EQ(h.timecode.hours, 10u);
                EXPECT_EQ(h.timecode.minutes, 20u);
                EXPECT_EQ(h.timecode.seconds, static_cast<unsigned>(30 + frames / per_second)) << "picture " << k;
                EXPECT_EQ(h.timecode.frames, static_cast<unsigned>(frames % per_second)) << "picture " << k;
            }
            if (::testing::Test::HasFailure())
                break;
        }
        // The statistics show the time code of the newest VBI buffer.
        GstVideoTimeCode* last = f.timecode(f.frames + f.extra - 1);
        gchar* text = gst_video_time_code_to_string(last);
        EXPECT_EQ(playout::stat(o, "Timecode"), text);
        g_free(text);
        gst_video_time_code_free(last);
    }
}

namespace {

using vttest::splice_insert_section;

// Every row of every field of a picture's VBI that carries an ancillary
// packet, as (field, row).
std::vector<std::pair<int, std::size_t>> rows_with_packets(const picture_vbi& p, const vbi_geometry& g)
{
    std::vector<std::pair<int, std::size_t>> out;
    for (int f = 0; f < 2; ++f)
        for (std::size_t r = 0; r < g.lines[f]; ++r) {
            const auto line = row_of(p, g, f, r);
            if (!line.empty() && !vanc_test::gst_packets(line).empty())
                out.emplace_back(f, r);
        }
    return out;
}

}  // namespace

// A splice_insert pushed after picture 6 goes out with that picture, once,
// as one ST 2010 packet on the configured line (row 10 of the first field),
// holding exactly the message the conversion makes of the section with
// picture 6 as "now"; GStreamer's parser and the VANC layer agree on it.
TEST(PlayoutVanc, SpliceInsertBecomesOneSt2010PacketOnItsLine)
{
    const NodeCase cases[] = {{"single-planar 576i25", false, 0}, {"multi-planar 720p50", true, 6}};
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        board b;
        ASSERT_TRUE(configure(b, c));
        const vbi_geometry g = geometry(b, c.mode);
        int fps_n = 0, fps_d = 0;
        playout::exact_rate(c.mode, fps_n, fps_d);
        const int at = 6;
        const std::size_t line = 10;
        feed f;
        f.mode = c.mode;
        f.vbi_lines[line - 1] = 2;
        const std::uint64_t now = playout::frame_pts(at, fps_n, fps_d);
        const std::vector<std::uint8_t> section =
            splice_insert_section(4321, gst_util_uint64_scale(now, 9, 100000) + 3 * 90000);
        f.scte35[at] = section;
        // The message of the conversion.
        mpegcore::splice_info_section parsed(nullptr, 1024);
        ASSERT_TRUE(parsed.read(section.data() + 1, section.size() - 1));
        const auto message = mpegcore::to_scte104(static_cast<std::int64_t>(gst_util_uint64_scale(now, 9, 100000)),
                                                  static_cast<double>(vt_board_formats_short[c.mode].fps), parsed);
        ASSERT_TRUE(message);
        std::vector<std::uint8_t> msg(4096);
        ASSERT_TRUE(message->write(msg.data(), msg.size()));
        msg.resize(message->messageSize);

        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        ASSERT_TRUE(o.reached) << o.console;
        const bool sd = !vt_board_formats_short[c.mode].isHD;
        int carrying = 0;
        for (const picture_vbi& p : vbi_of_pictures(b, o, c.mode)) {
            SCOPED_TRACE(p.number);
            const auto rows = rows_with_packets(p, g);
            const auto words = row_of(p, g, 0, line);
            if (p.number != static_cast<std::uint32_t>(at)) {
                EXPECT_TRUE(rows.empty());
                EXPECT_TRUE(black(words));
                continue;
            }
            ++carrying;
            EXPECT_EQ(rows, (std::vector<std::pair<int, std::size_t>>{{0, line}}));
            std::vector<std::uint8_t> udw{0x08};
            udw.insert(udw.end(), msg.begin(), msg.end());
            const vanc_test::Anc expect{0x41, 0x07, udw};
            EXPECT_EQ(vanc_test::gst_packets(words), std::vector<vanc_test::Anc>{expect});
            const auto found = vanc_test::klvanc_packets(sd ? words : tt_test::luma(words));
            ASSERT_EQ(found.packets.size(), 1u);
            EXPECT_EQ(found.packets[0], expect);
            EXPECT_TRUE(found.checksum_ok[0]);
            ASSERT_EQ(found.scte104.size(), 1u);
            EXPECT_EQ(found.scte104[0].payload, msg);
        }
        EXPECT_EQ(carrying, 1);
    }
}

// Teletext of picture 5 on lines 7 to 10: on an HD output one OP-47
// subtitling packet on line 21 whose teletext packets are the input's; on
// an SD output one packet a line, each line's waveform sliced back by
// libzvbi into the input's bytes. Every other teletext line, of this picture
// and of the others, is black.
TEST(PlayoutVanc, TeletextComesOutAsOp47OrAsTheWaveform)
{
    using tt_test::unit;
    const std::vector<tt_test::Unit> units = {unit(1, true, 7), unit(2, true, 8), unit(3, false, 7)};
    const int at = 5;
    {
        SCOPED_TRACE("HD, multi-planar 720p50");
        const NodeCase c{"", true, 6};
        board b;
        ASSERT_TRUE(configure(b, c));
        const vbi_geometry g = geometry(b, c.mode);
        feed f;
        f.mode = c.mode;
        const std::size_t line = 21;
        f.vbi_lines[line - 1] = 1;
        f.teletext[at] = tt_test::payload(units);
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        ASSERT_TRUE(o.reached) << o.console;
        int carrying = 0;
        for (const picture_vbi& p : vbi_of_pictures(b, o, c.mode)) {
            SCOPED_TRACE(p.number);
            const auto rows = rows_with_packets(p, g);
            // Teletext line L is row L - 1.
            const auto words = row_of(p, g, 0, line - 1);
            if (p.number != static_cast<std::uint32_t>(at)) {
                EXPECT_TRUE(rows.empty());
                EXPECT_TRUE(black(words));
                continue;
            }
            ++carrying;
            EXPECT_EQ(rows, (std::vector<std::pair<int, std::size_t>>{{0, line - 1}}));
            const auto anc = vanc_test::gst_packets(words);
            ASSERT_EQ(anc.size(), 1u);
            EXPECT_EQ(anc[0].did, 0x43);
            EXPECT_EQ(anc[0].sdid, 0x02);
            const auto sdp = tt_test::read_sdp(anc[0].data);
            ASSERT_EQ(sdp.units.size(), units.size());
            // First-field units first, then the second field's.
            EXPECT_EQ(sdp.units[0], tt_test::unit_bytes(units[0]));
            EXPECT_EQ(sdp.units[1], tt_test::unit_bytes(units[1]));
            EXPECT_EQ(sdp.units[2], tt_test::unit_bytes(units[2]));
        }
        EXPECT_EQ(carrying, 1);
    }
    {
        SCOPED_TRACE("SD, single-planar 576i25");
        const NodeCase c{"", false, 0};
        board b;
        ASSERT_TRUE(configure(b, c));
        const vbi_geometry g = geometry(b, c.mode);
        feed f;
        f.mode = c.mode;
        for (int l = 7; l <= 10; ++l)
            f.vbi_lines[l - 1] = 1;
        f.teletext[at] = tt_test::payload(units);
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        ASSERT_TRUE(o.reached) << o.console;
        tt_test::ZvbiSlicer zvbi;
        ASSERT_NE(zvbi.services(), 0u);
        auto natural = [](const tt_test::Unit& u) {
            std::vector<std::uint8_t> out;
            for (std::size_t i = 1; i < u.bytes.size(); ++i)
                out.push_back(tt_test::reverse(u.bytes[i]));
            return out;
        };
        int carrying = 0;
        for (const picture_vbi& p : vbi_of_pictures(b, o, c.mode)) {
            SCOPED_TRACE(p.number);
            // Lines 7 to 10 of both fields: rows 6 to 9.
            for (int field = 0; field < 2; ++field)
                for (std::size_t row = 6; row <= 9; ++row) {
                    const auto words = row_of(p, g, field, row);
                    std::vector<std::uint8_t> want;
                    if (p.number == static_cast<std::uint32_t>(at)) {
                        // The first field's two packets on its first two
                        // lines, the second field's one on its first.
                        if (field == 0 && row == 6)
                            want = natural(units[0]);
                        else if (field == 0 && row == 7)
                            want = natural(units[1]);
                        else if (field == 1 && row == 6)
                            want = natural(units[2]);
                    }
                    if (want.empty()) {
                        EXPECT_TRUE(black(words)) << "field " << field << " row " << row;
                        continue;
                    }
                    ++carrying;
                    EXPECT_EQ(zvbi.slice(words), want) << "field " << field << " row " << row;
                }
        }
        EXPECT_EQ(carrying, 3);
    }
}

// A teletext or SCTE-104 line configured past the output's VBI (1080i
// fields hold 20 VBI lines; teletext line L is row L - 1, SCTE-104 line L
// row L): nothing goes out on any row, and the console says why instead of
// dropping every packet without a word.
TEST(PlayoutVanc, ALineOutsideTheVbiSendsNothingAndSaysSo)
{
    struct LineCase {
        const char* name;
        std::uint8_t use;  // 1 teletext, 2 SCTE-104
        int line;
        const char* says;  // with the field's VBI line count after it
    };
    const LineCase cases[] = {
        {"teletext on line 21", 1, 21, "vt_kr_renderer: teletext line 21 of field 1 lies outside the "},
        {"SCTE-104 on line 20", 2, 20, "vt_kr_renderer: SCTE-104 line 20 lies outside the "},
    };
    const int at = 5;
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        const NodeCase c{"", true, 2};
        board b;
        ASSERT_TRUE(configure(b, c));
        const vbi_geometry g = geometry(b, c.mode);
        ASSERT_EQ(g.lines[0], 20u);
        int fps_n = 0, fps_d = 0;
        playout::exact_rate(c.mode, fps_n, fps_d);
        feed f;
        f.mode = c.mode;
        f.vbi_lines[lc.line - 1] = lc.use;
        if (lc.use == 1) {
            f.teletext[at] = tt_test::payload({tt_test::unit(1, true, 7)});
        } else {
            const std::uint64_t now = playout::frame_pts(at, fps_n, fps_d);
            f.scte35[at] = splice_insert_section(4321, gst_util_uint64_scale(now, 9, 100000) + 3 * 90000);
        }
        const outcome o = playout::play(b, f);
        EXPECT_TRUE(o.stopped);
        ASSERT_TRUE(o.reached) << o.console;
        const auto pictures = vbi_of_pictures(b, o, c.mode);
        ASSERT_GE(pictures.size(), static_cast<std::size_t>(at + 1));
        for (const picture_vbi& p : pictures)
            EXPECT_TRUE(rows_with_packets(p, g).empty()) << "picture " << p.number;
        const std::string says = std::string(lc.says) + "20 VBI lines of the output";
        EXPECT_NE(o.console.find(says), std::string::npos) << o.console;
    }
}
