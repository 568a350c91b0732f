// The teletext encoder's spreading of data units over VBI lines, and its HD
// lines: OP-47 subtitling distribution packets read back by GStreamer's VBI
// parser and the VANC layer, decoded here as SMPTE RDD 8 lays them out.
#include "test_teletext_enc_units.h"
#include "test_teletext_readers.h"
#include "test_vanc_lines.h"
#include "vt_kr_renderer/vt_vbi_teletex_encoder.h"

#include <gtest/gtest.h>

#include <string>

using namespace vanc_test;
using namespace tt_test;

namespace {

// One encoded output line: the field and line number that get_line_info reports, and the row's
// words with chroma at even indices and luma at odd ones.
struct LineOut {
    bool first_field;
    int line;
    std::vector<uint16_t> words;
};

// What the playout thread does with a frame: distribute, then write each
// line into its own exact-size 16-bit row.
std::vector<LineOut> encode_frame(vt_vanc_teletext_encoder& enc, const std::vector<uint8_t>& data, int width)
{
    std::vector<LineOut> out;
    // Starting from -1 lets the check below show that next_data sets the count to 0 when it
    // refuses a payload, rather than leaving it untouched.
    int n = -1;
    if (!enc.next_data(data.data(), data.size(), n)) {
        EXPECT_EQ(n, 0);
        return out;
    }
    for (int i = 0; i < n; ++i) {
        LineOut l{};
        EXPECT_TRUE(enc.get_line_info(i, l.first_field, l.line));
        Line16 row(width);
        // EXPECT is used throughout this helper because an ASSERT needs a function returning void;
        // a failed line is still appended, so callers can index the result.
        EXPECT_TRUE(enc.encode_line(i, row.words.get(), row.bytes())) << i;
        l.words = row.all();
        out.push_back(std::move(l));
    }
    bool f;
    int ln;
    // Valid indices are 0 to n - 1, so the index one past the last line must be refused.
    EXPECT_FALSE(enc.get_line_info(n, f, ln));
    return out;
}

}  // namespace

// --- Line selection and distribution -------------------------------------------

TEST(TeletextLines, MaskSelectsLines)
{
    const struct {
        uint32_t mask;
        std::vector<int> lines;
    } cases[] = {
        {(1u << 6) | (1u << 7), {7, 8}},
        {1u << 20, {21}},
        {0x80000001u, {1, 32}},
        {0x3FFFFFFFu,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},  // 30 bits: the first 22
        {0, {}},
    };
    for (const auto& c : cases) {
        vt_vanc_teletext_encoder enc;
        enc.init(c.mask, false, true, 1920);
        std::vector<int> got;
        for (int i = 0; i < enc.max_lines(); ++i)
            got.push_back(enc.vbi_line(i));
        EXPECT_EQ(got, c.lines) << std::hex << c.mask;
    }
}

TEST(TeletextLines, PacketsPerLineFollowTheWidth)
{
    // In HD each subtitling packet takes 247 luma words of the width and carries up to five units,
    // with 22 units as the ceiling. So 494 gives 2 x 5 = 10, 1280 has room for 5 x 5 = 25 but is
    // held to 22, and 246 has no room for a packet, which makes init fail. SD carries one unit per
    // line and refuses a width of 700.
    const struct {
        bool hd;
        int width, per_line;
        bool ok;
    } cases[] = {
        {false, 720, 1, true}, {true, 1920, 22, true}, {true, 1280, 22, true}, {true, 3840, 22, true},
        {true, 494, 10, true}, {true, 247, 5, true},   {true, 246, 0, false},  {false, 700, 0, false},
        {true, 0, 0, false},   {true, -5, 0, false},
    };
    for (const auto& c : cases) {
        vt_vanc_teletext_encoder enc;
        EXPECT_EQ(enc.init(1u << 20, false, c.hd, c.width), c.ok) << c.width;
        EXPECT_EQ(enc.packets_per_line(), c.per_line) << c.width;
        if (!c.ok) {
            // After a failed init the encoder must also turn down a well-formed payload and report
            // zero lines, so a caller that goes by the count writes nothing.
            int n = -1;
            const auto p = payload({unit(1)});
            EXPECT_FALSE(enc.next_data(p.data(), p.size(), n));
            EXPECT_EQ(n, 0);
        }
    }
}

TEST(TeletextLines, Distribution)
{
    struct Expect {
        bool first;
        int line;
        int packets;
    };
    // The line given here travels inside the unit and does not choose the output line. It stays 21
    // in these cases while the expected lines follow the mask, as in the first case, where the
    // units land on 7, 8 and 9.
    const auto F1 = [](unsigned s, uint8_t l = 21) { return unit(s, true, l); };
    const auto F2 = [](unsigned s, uint8_t l = 21) { return unit(s, false, l); };
    Unit bad = unit(9);
    bad.id = 0x04;
    const struct {
        const char* name;
        bool hd, progressive;
        uint32_t mask;
        std::vector<Unit> units;
        std::vector<Expect> lines;
    } cases[] = {
        {"SD: three first-field units on the first three lines",
         false,
         false,
         0x7u << 6,
         {F1(1), F1(2), F1(3)},
         {{true, 7, 1}, {true, 8, 1}, {true, 9, 1}}},
        {"SD: first field first, each field from its first line",
         false,
         false,
         0x3u << 19,
         {F2(1), F1(2), F2(3), F1(4)},
         {{true, 20, 1}, {true, 21, 1}, {false, 20, 1}, {false, 21, 1}}},
        {"SD: packets beyond the chosen lines are dropped",
         false,
         false,
         0x3u << 19,
         {F1(1), F1(2), F1(3), F2(4)},
         {{true, 20, 1}, {true, 21, 1}, {false, 20, 1}}},
        {"SD: a foreign unit ends the pass",
         false,
         false,
         0xFu << 6,
         {F1(1), F1(2), bad, F1(3)},
         {{true, 7, 1}, {true, 8, 1}}},
        {"HD 1080i: seven first-field units on one line",
         true,
         false,
         1u << 20,
         {F1(1), F1(2), F1(3), F1(4), F1(5), F1(6), F1(7)},
         {{true, 21, 7}}},
        {"HD 1080i: each field its own line",
         true,
         false,
         1u << 20,
         {F1(1), F2(2), F1(3)},
         {{true, 21, 2}, {false, 21, 1}}},
        {"HD 1080p: both fields share one line", true, true, 1u << 20, {F1(1), F2(2), F1(3)}, {{true, 21, 3}}},
        {"HD 1080i: no line chosen", true, false, 0, {F1(1)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_vanc_teletext_encoder enc;
        enc.init(c.mask, c.progressive, c.hd, c.hd ? 1920 : 720);
        const auto p = payload(c.units);
        int n = -1;
        EXPECT_EQ(enc.next_data(p.data(), p.size(), n), !c.lines.empty());
        // This has to be an ASSERT, since the loop below indexes c.lines by n.
        ASSERT_EQ(n, (int)c.lines.size());
        for (int i = 0; i < n; ++i) {
            bool first = false;
            int line = 0;
            ASSERT_TRUE(enc.get_line_info(i, first, line));
            EXPECT_EQ(first, c.lines[i].first) << i;
            EXPECT_EQ(line, c.lines[i].line) << i;
        }
        // The packet counts show in the lines written (HD: SDPs of up to five).
        if (c.hd) {
            // A line can hold several subtitling packets, so the units are summed over them: seven
            // units arrive as one packet of five and one of two.
            for (int i = 0; i < n; ++i) {
                Line16 row(1920);
                ASSERT_TRUE(enc.encode_line(i, row.words.get(), row.bytes()));
                size_t packets = 0;
                for (const auto& a : gst_packets(row.all()))
                    packets += read_sdp(a.data).units.size();
                EXPECT_EQ((int)packets, c.lines[i].packets) << i;
            }
        }
    }
}

TEST(TeletextLines, RefusesForeignPayloads)
{
    vt_vanc_teletext_encoder enc;
    ASSERT_TRUE(enc.init(1u << 20, false, true, 1920));
    auto p = payload({unit(1)}, false);
    int n = -1;
    // One data identifier byte plus one unit of 46 bytes (id, length and 44 bytes of data), which
    // makes 47 the smallest payload that yields a line.
    ASSERT_EQ(p.size(), 47u);
    EXPECT_TRUE(enc.next_data(p.data(), p.size(), n));
    EXPECT_FALSE(enc.next_data(p.data(), 46, n));  // shorter than one unit
    EXPECT_EQ(n, 0);
    // The first byte is the data identifier for the whole payload. The size is back to the
    // accepted 47 here, so the refusal can only come from this byte.
    p[0] = 0x11;
    EXPECT_FALSE(enc.next_data(p.data(), p.size(), n));
    EXPECT_FALSE(enc.next_data(nullptr, 100, n));
    Line16 row(1920);
    // A refused payload also discards the line produced by the earlier successful call. The row
    // must keep its 0xDEAD fill in all 2 x 1920 words, luma and chroma.
    EXPECT_FALSE(enc.encode_line(0, row.words.get(), row.bytes()));  // nothing produced this frame
    EXPECT_EQ(row.all(), std::vector<uint16_t>(2 * 1920, 0xDEAD));
    // A wrong data unit length ends the pass too.
    p = payload({unit(1), unit(2)});
    // Index 48 is the second unit's length byte: 1 for the data identifier, 46 for the first unit,
    // 1 for the second unit's id. The value 0x2B is one short of the 44 bytes that follow, so the
    // pass keeps unit 1 and stops there.
    p[1 + 46 + 1] = 0x2B;
    EXPECT_TRUE(enc.next_data(p.data(), p.size(), n));
    bool f;
    int line;
    ASSERT_TRUE(enc.get_line_info(0, f, line));
    Line16 one(1920);
    ASSERT_TRUE(enc.encode_line(0, one.words.get(), one.bytes()));
    const auto anc = gst_packets(one.all());
    ASSERT_EQ(anc.size(), 1u);
    EXPECT_EQ(read_sdp(anc[0].data).units.size(), 1u);
}

// --- HD lines ----------------------------------------------------------------------

TEST(TeletextHd, SevenPacketsAsTwoSubtitlingPacketsThatReadBack)
{
    std::vector<Unit> units;
    for (unsigned k = 0; k < 7; ++k)
        units.push_back(unit(k, true, (uint8_t)(7 + k)));
    vt_vanc_teletext_encoder enc;
    ASSERT_TRUE(enc.init(1u << 20, false, true, 1920));
    const auto lines = encode_frame(enc, payload(units), 1920);
    ASSERT_EQ(lines.size(), 1u);
    const auto y = luma(lines[0].words);

    const auto anc = gst_packets(lines[0].words);
    ASSERT_EQ(anc.size(), 2u);
    EXPECT_EQ(anc[0].did, 0x43);
    EXPECT_EQ(anc[0].sdid, 0x02);
    EXPECT_EQ(anc[0].data.size(), 238u);  // 45 x 5 + 13
    EXPECT_EQ(anc[1].data.size(), 103u);  // 45 x 2 + 13

    // A second parser reads the luma words alone and must agree with GStreamer's. The first packet
    // spans 238 data words plus 7 of ancillary framing (three flag words, DID, SDID, count,
    // checksum), 245 in all, and the next one starts at 247.
    const auto found = klvanc_packets(y);
    ASSERT_EQ(found.packets.size(), 2u);
    EXPECT_EQ(found.offsets, (std::vector<unsigned>{0, 247}));
    EXPECT_EQ(found.checksum_ok, (std::vector<bool>{true, true}));
    EXPECT_EQ(found.packets[0], anc[0]);
    EXPECT_EQ(found.packets[1], anc[1]);

    std::vector<std::vector<uint8_t>> back;
    for (const auto& a : anc)
        for (auto& u : read_sdp(a.data).units)
            back.push_back(u);
    ASSERT_EQ(back.size(), units.size());
    for (size_t k = 0; k < units.size(); ++k)
        EXPECT_EQ(back[k], unit_bytes(units[k])) << k;

    // Chroma black everywhere, luma black after the second packet.
    for (size_t i = 0; i < lines[0].words.size(); i += 2)
        ASSERT_EQ(lines[0].words[i], 0x200) << i;
    // The second packet has 103 data words and 7 of framing, 110 in all, so everything from 247 +
    // 110 = 357 onwards is black.
    for (size_t px = 247 + 110; px < 1920; ++px)
        ASSERT_EQ(y[px], 0x040) << px;
}

TEST(TeletextHd, FieldBitAndLineOffsetFollowRdd8)
{
    // Packet descriptors carry the field in bit 7 (set: first field) and the
    // line offset in bits 0-4, on interlaced and progressive formats alike.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "1080p" : "1080i");
        const std::vector<Unit> units{unit(1, true, 7), unit(2, false, 22), unit(3, true, 31), unit(4, false, 5)};
        vt_vanc_teletext_encoder enc;
        ASSERT_TRUE(enc.init(0x3u << 9, progressive, true, 1920));
        const auto lines = encode_frame(enc, payload(units), 1920);
        std::vector<std::vector<uint8_t>> back;
        std::vector<uint8_t> descriptors;
        for (const auto& l : lines) {
            for (const auto& a : gst_packets(l.words)) {
                // The five descriptor bytes sit at data offsets 4 to 8, one for each unit slot; a
                // zero marks an unused slot and ends the list.
                for (size_t k = 0; k < 5 && a.data[4 + k]; ++k)
                    descriptors.push_back(a.data[4 + k]);
                for (auto& u : read_sdp(a.data).units)
                    back.push_back(u);
            }
        }
        // Lines hold the first field's packets before the second's.
        const std::vector<Unit> order{units[0], units[2], units[1], units[3]};
        ASSERT_EQ(back.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(back[k], unit_bytes(order[k])) << k;
        // First-field units 7 and 31 give 0x80 | 7 = 0x87 and 0x80 | 31 = 0x9F; second-field units
        // 22 and 5 stay 0x16 and 0x05.
        EXPECT_EQ(descriptors, (std::vector<uint8_t>{0x87, 0x9F, 0x16, 0x05}));
        if (!progressive) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(lines[0].first_field);
            EXPECT_FALSE(lines[1].first_field);
            EXPECT_EQ(lines[0].line, 10);
            EXPECT_EQ(lines[1].line, 10);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].first_field);
        }
    }
}

TEST(TeletextHd, FooterCounterMovesOnWithEverySubtitlingPacket)
{
    vt_vanc_teletext_encoder enc;
    ASSERT_TRUE(enc.init(0x3u << 19, false, true, 1920));
    std::vector<uint16_t> counters;
    // The counter goes up per subtitling packet, not per line or frame: six units split 5 + 1 take
    // 1 and 2, the two fields of the next frame take 3 and 4, and the last frame takes 5. The
    // encoder must therefore be kept across frames.
    const std::vector<std::vector<Unit>> frames{
        {unit(1), unit(2), unit(3), unit(4), unit(5), unit(6)},  // one line, two packets
        {unit(7), unit(8, false)},                               // two lines, one each
        {unit(9)},
    };
    for (const auto& f : frames)
        for (const auto& l : encode_frame(enc, payload(f), 1920))
            for (const auto& a : gst_packets(l.words))
                counters.push_back(read_sdp(a.data).counter);
    EXPECT_EQ(counters, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(enc.sequence_counter(), 5);
}

TEST(TeletextHd, InvertedFramingCodeGetsItsOwnRunIn)
{
    Unit u = unit(3);
    // The id 0xC0 goes with framing code 0x1B, the bitwise complement of the usual 0xE4.
    u.id = 0xC0;
    u.bytes[0] = 0x1B;
    vt_vanc_teletext_encoder enc;
    ASSERT_TRUE(enc.init(1u << 20, false, true, 1280));
    const auto lines = encode_frame(enc, payload({u}), 1280);
    ASSERT_EQ(lines.size(), 1u);
    const auto anc = gst_packets(lines[0].words);
    ASSERT_EQ(anc.size(), 1u);
    const auto& w = anc[0].data;
    ASSERT_EQ(w.size(), 58u);
    // The first unit starts at 9, after 4 header bytes and 5 descriptors. The run-in is 0xAA
    // rather than 0x55, and 0x1B with its bits reversed is 0xD8. The 42 bytes after it are
    // bit-reversed only, not inverted.
    EXPECT_EQ(w[9], 0xAA);
    EXPECT_EQ(w[10], 0xAA);
    EXPECT_EQ(w[11], 0xD8);
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ(w[12 + i], reverse(u.bytes[1 + i])) << i;
}

TEST(TeletextHd, LinesWithoutDataThisFrameAreBlank)
{
    vt_vanc_teletext_encoder enc;
    ASSERT_TRUE(enc.init(0x3u << 19, false, true, 1920));
    std::vector<Unit> seven;
    for (unsigned k = 0; k < 7; ++k)
        seven.push_back(unit(k));
    // This first frame fills two subtitling packets, so anything the encoder carried over would
    // show in the next frame beyond word 110.
    ASSERT_EQ(encode_frame(enc, payload(seven), 1920).size(), 1u);
    // Next frame: two packets. The line holds one SDP; where the second was,
    // black.
    const auto lines = encode_frame(enc, payload({unit(20), unit(21)}), 1920);
    ASSERT_EQ(lines.size(), 1u);
    const auto y = luma(lines[0].words);
    EXPECT_EQ(gst_packets(lines[0].words).size(), 1u);
    for (size_t px = 110; px < y.size(); ++px)
        ASSERT_EQ(y[px], 0x040) << px;
    // A frame without teletext produces no line at all.
    int n = -1;
    const std::vector<uint8_t> stuffing_only = payload({});
    EXPECT_FALSE(enc.next_data(stuffing_only.data(), stuffing_only.size(), n));
    EXPECT_EQ(n, 0);
}

TEST(TeletextHd, ShortRowIsNotWrittenPast)
{
    vt_vanc_teletext_encoder enc;
    ASSERT_TRUE(enc.init(1u << 20, false, true, 1920));
    std::vector<Unit> units;
    for (unsigned k = 0; k < 10; ++k)
        units.push_back(unit(k));
    const auto p = payload(units);
    int n = 0;
    ASSERT_TRUE(enc.next_data(p.data(), p.size(), n));
    // Room for the first SDP and half the second: the first reads back, the
    // row is written no further than its size.
    Line16 row(370);
    // Each full packet takes 245 words and the second starts at 247, so 370 words cut it about
    // halfway. encode_line reports failure, but the packet already written stays whole with a
    // valid checksum.
    EXPECT_FALSE(enc.encode_line(0, row.words.get(), row.bytes()));
    const auto found = klvanc_packets(row.luma());
    ASSERT_EQ(found.packets.size(), 1u);
    EXPECT_TRUE(found.checksum_ok[0]);
    EXPECT_EQ(read_sdp(found.packets[0].data).units.size(), 5u);
}
