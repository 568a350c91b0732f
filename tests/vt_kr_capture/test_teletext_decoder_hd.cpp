// HD teletext: OP-47 subtitling distribution packets (RDD 8) in the luma
// ancillary space of an HD line, written into v210 by GStreamer's own VBI
// encoder (so the SMPTE 291 framing is not ours), read back as DVB data
// units; broken packets give their result code and no unit.
#include "anc_words.h"
#include "test_teletext_dec_lines.h"
#include "vt_kr_capture/VTDVBTeletextDecoder.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ttx_test;

namespace {

// Width in pixels. An unpacked line holds twice as many samples, 3840, with chroma at even indexes
// and luma at odd ones.
constexpr unsigned kWidth = 1920;

// One ancillary packet as handed to the encoder. data holds the user data words alone; the encoder
// adds the header, data count and checksum around them.
struct Anc {
    uint8_t did, sdid;
    std::vector<uint8_t> data;
};

// Framing code followed by 42 seeded bytes. The same seed gives the same bytes, so a case can call
// it once for its input and again for its expected unit.
std::vector<uint8_t> tt43(uint8_t framing, unsigned seed)
{
    std::vector<uint8_t> b{framing};
    const auto d = packet_bytes(seed);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

// 42 data bytes of a 43-byte packet.
std::vector<uint8_t> data42(const std::vector<uint8_t>& b43)
{
    return {b43.begin() + 1, b43.end()};
}

// Re-seals an SDP whose bytes were changed: fixes its checksum.
std::vector<uint8_t> resealed(std::vector<uint8_t> d)
{
    // Sums all bytes but the last, then sets the last so that the whole packet adds up to 0 modulo
    // 256. The packet must not be empty, since back() needs an element.
    unsigned sum = 0;
    for (size_t k = 0; k + 1 < d.size(); ++k)
        sum += d[k];
    d.back() = (uint8_t)(0x100 - (sum & 0xFF));
    return d;
}

// Shared path of the tests: gst_line builds a line, add decodes it and cuts out the new units.
// StartPayload runs before each test and again between cases, because units otherwise pile up in
// dec.
class TeletextHD : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void SetUp() override { dec.StartPayload(); }

    // The board's HD line (2 × width 16-bit samples, chroma first) with the
    // packets in its luma, written by GStreamer's VBI encoder; checked with
    // GStreamer's VBI parser.
    static std::vector<uint16_t> gst_line(const std::vector<Anc>& packets)
    {
        GstVideoVBIEncoder* enc = gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, kWidth);
        EXPECT_NE(enc, nullptr);
        for (const auto& a : packets)
            EXPECT_TRUE(
                gst_video_vbi_encoder_add_ancillary(enc, FALSE, a.did, a.sdid, a.data.data(), (guint)a.data.size()));
        std::vector<uint8_t> v210(anc_test::v210_stride(kWidth));
        gst_video_vbi_encoder_write_line(enc, v210.data());
        gst_video_vbi_encoder_free(enc);

        // Reads the line back before the decoder sees it, so that a badly written line shows up
        // here. Packets must come back in the order they were added; only their user data is
        // compared, not DID and SDID.
        GstVideoVBIParser* p = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, kWidth);
        gst_video_vbi_parser_add_line(p, v210.data());
        GstVideoAncillary anc;
        size_t n = 0;
        while (gst_video_vbi_parser_get_ancillary(p, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK) {
            EXPECT_LT(n, packets.size());
            // EXPECT_LT does not stop the loop, so this check keeps a surplus packet from indexing
            // past the end of packets.
            if (n < packets.size()) {
                EXPECT_EQ(std::vector<uint8_t>(anc.data, anc.data + anc.data_count), packets[n].data);
            }
            ++n;
        }
        gst_video_vbi_parser_free(p);
        EXPECT_EQ(n, packets.size());
        return anc_test::v210_unpack(v210.data(), kWidth);
    }

    // Scan code and the units of one call. The cases expect 0 for no subtitling packet, 1 for a
    // decoded one, 2 for a wrong ancillary checksum, 3 for a wrong SDP checksum and 4 for a
    // malformed SDP.
    struct Result {
        int scan;
        std::vector<std::vector<uint8_t>> units;
    };

    // dataSize counts samples, which become one byte each after conversion to 8 bits, not the
    // bytes of the 16-bit buffer. The field and line passed to the decoder are fixed, while the
    // expected units take theirs from the SDP descriptors.
    Result add(const std::vector<uint16_t>& line, int dataSize = 2 * kWidth)
    {
        const long before = dec.m_nDVBDataSize;
        Result r;
        r.scan = dec.AddHDVBILine(true, 1, reinterpret_cast<const unsigned char*>(line.data()), dataSize, kWidth);
        // A unit is 46 bytes: id, length 0x2C, field and line, framing code and 42 data bytes.
        // Starting at the old size leaves out units from earlier calls.
        EXPECT_EQ((dec.m_nDVBDataSize - before) % 46, 0);
        for (long o = before; o < dec.m_nDVBDataSize; o += 46)
            r.units.emplace_back(dec.m_DVBData + o, dec.m_DVBData + o + 46);
        return r;
    }

    VTDVBTeletextDecoder dec;
};

TEST_F(TeletextHD, SubtitlingPacketsBecomeDataUnits)
{
    const auto p1 = tt43(0x27, 1), p2 = tt43(0x27, 2), p3 = tt43(0x27, 3), p4 = tt43(0x27, 4), p5 = tt43(0x27, 5);
    // Builds an expected unit. With rev set, framing code and data are bit-reversed from
    // transmission to DVB order, so 0x27 becomes 0xE4; otherwise both are copied as they are.
    auto unit = [](uint8_t id, bool first, unsigned line, const std::vector<uint8_t>& b43, bool rev) {
        const auto d = data42(b43);
        return dvb_unit(id, first, line, rev ? reverse_bits(b43[0]) : b43[0], rev ? reversed(d) : d);
    };
    struct Case {
        const char* name;
        std::vector<Anc> line;
        int scan;
        std::vector<std::vector<uint8_t>> units;
    } cases[] = {
        {"one packet, line 21 of the first field",
         {{0x43, 0x02, sdp({{0x95, p1}})}},
         1,
         {unit(0x02, true, 21, p1, true)}},
        {"second field", {{0x43, 0x02, sdp({{0x07, p1}})}}, 1, {unit(0x02, false, 7, p1, true)}},
        {"five packets, both fields",
         {{0x43, 0x02, sdp({{0x87, p1}, {0x88, p2}, {0x07, p3}, {0x08, p4}, {0x96, p5}})}},
         1,
         {unit(0x02, true, 7, p1, true), unit(0x02, true, 8, p2, true), unit(0x02, false, 7, p3, true),
          unit(0x02, false, 8, p4, true), unit(0x02, true, 22, p5, true)}},
        {"an empty descriptor ends the packets",
         {{0x43, 0x02,
           [&] {
               // Length and checksum cover all three blocks and are valid, so only the zero
               // descriptor can end the packets. p3 must not come out although its own descriptor
               // is filled in.
               auto d = sdp({{0x95, p1}, {0x00, p2}, {0x96, p3}});
               return d;
           }()}},
         1,
         {unit(0x02, true, 21, p1, true)}},
        {"framing code in DVB order is copied",
         {{0x43, 0x02, sdp({{0x89, tt43(0xE4, 7)}})}},
         1,
         {unit(0x02, true, 9, tt43(0xE4, 7), false)}},
        {"inverted framing code 0x1B is copied as 0xC0",
         {{0x43, 0x02, sdp({{0x89, tt43(0x1B, 8)}})}},
         1,
         {unit(0xC0, true, 9, tt43(0x1B, 8), false)}},
        {"inverted framing code 0xD8 is reversed as 0xC0",
         {{0x43, 0x02, sdp({{0x89, tt43(0xD8, 9)}})}},
         1,
         {unit(0xC0, true, 9, tt43(0xD8, 9), true)}},
        {"unknown framing code is reversed as 0xC0",
         {{0x43, 0x02, sdp({{0x89, tt43(0x55, 10)}})}},
         1,
         {unit(0xC0, true, 9, tt43(0x55, 10), true)}},
        {"other packets around it",
         {{0x61, 0x01, std::vector<uint8_t>(20, 0x43)},
          {0x43, 0x02, sdp({{0x8A, p1}})},
          {0x41, 0x07, std::vector<uint8_t>(30, 0x02)},
          {0x43, 0x02, sdp({{0x8B, p2}, {0x0B, p3}}, 2)}},
         1,
         {unit(0x02, true, 10, p1, true), unit(0x02, true, 11, p2, true), unit(0x02, false, 11, p3, true)}},
        {"no ancillary data", {}, 0, {}},
        {"no subtitling packet", {{0x61, 0x01, std::vector<uint8_t>(20, 0x43)}}, 0, {}},
        {"SDP checksum wrong",
         {{0x43, 0x02,
           [&] {
               auto d = sdp({{0x95, p1}});
               // Breaks only the SDP's own checksum. The encoder computes the ancillary checksum
               // afterwards over the changed byte, so the result is 3 and not 2.
               d.back() ^= 1;
               return d;
           }()}},
         3,
         {}},
        {"length byte differs from the data count",
         {{0x43, 0x02,
           [&] {
               auto d = sdp({{0x95, p1}});
               // One packet gives a length of 45 + 13 = 58, so this claims 59. Resealing leaves
               // the length as the only fault; otherwise the checksum would be wrong too and the
               // expected 4 would not single out this check.
               d[2] += 1;
               return resealed(d);
           }()}},
         4,
         {}},
        {"fewer than 54 words", {{0x43, 0x02, sdp({})}}, 4, {}},
        {"wrong identifier",
         {{0x43, 0x02,
           [&] {
               auto d = sdp({{0x95, p1}});
               d[1] = 0x16;
               return resealed(d);
           }()}},
         4,
         {}},
        {"wrong format code",
         {{0x43, 0x02,
           [&] {
               auto d = sdp({{0x95, p1}});
               d[3] = 0x01;
               return resealed(d);
           }()}},
         4,
         {}},
        {"wrong footer",
         {{0x43, 0x02,
           [&] {
               auto d = sdp({{0x95, p1}});
               // The footer sits before the two sequence counter bytes and the checksum, hence
               // fourth from the end: index 54 of 58.
               d[d.size() - 4] = 0x75;
               return resealed(d);
           }()}},
         4,
         {}},
        {"first descriptor empty", {{0x43, 0x02, sdp({{0x00, p1}})}}, 4, {}},
        {"result of the last packet",
         {{0x43, 0x02, sdp({{0x95, p1}})}, {0x43, 0x02, sdp({})}},
         4,
         {unit(0x02, true, 21, p1, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dec.StartPayload();
        const Result r = add(gst_line(c.line));
        // The code is that of the last subtitling packet in the line, while units of earlier good
        // packets stay. The last case therefore expects 4 together with one unit.
        EXPECT_EQ(r.scan, c.scan);
        EXPECT_EQ(r.units, c.units);
    }
}

TEST_F(TeletextHD, MultipacketCarriesSubtitlingPackets)
{
    const auto p1 = tt43(0x27, 11);
    const auto one = sdp({{0x95, p1}});
    const auto expected = dvb_unit(0x02, true, 21, 0xE4, reversed(data42(p1)));
    // User data: one word of its own, then the embedded packet: a word, DID,
    // SDID, size, the SDP.
    auto multi = [&](uint8_t size) {
        // The SDP starts at index 5, so a one-packet SDP makes 5 + 58 = 63 words. The size
        // argument is written unchecked, which lets cases claim 0 or 250 while the data stays the
        // same.
        std::vector<uint8_t> d{0x00, 0x00, 0x43, 0x02, size};
        d.insert(d.end(), one.begin(), one.end());
        return d;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int scan;
        bool unit;
    } cases[] = {
        {"embedded SDP", multi((uint8_t)one.size()), 1, true},
        // Both must end the walk rather than loop or read past the packet.
        {"embedded size 0", multi(0), 0, false},
        {"embedded size past the data", multi(250), 0, false},
        {"embedded packet of another kind",
         [&] {
             // Changes the embedded SDID, so the walk finds no SDP and the result is 0, not an
             // error code.
             auto d = multi((uint8_t)one.size());
             d[3] = 0x01;
             return d;
         }(),
         0, false},
        {"too short to hold a packet", {0x00, 0x00, 0x43, 0x02, 0x05}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dec.StartPayload();
        const Result r = add(gst_line({{0x43, 0x03, c.data}}));
        EXPECT_EQ(r.scan, c.scan);
        EXPECT_EQ(r.units.size(), c.unit ? 1u : 0u);
        // The size check above does not stop the test, so an empty result must not be indexed
        // here.
        if (c.unit && !r.units.empty()) {
            EXPECT_EQ(r.units[0], expected);
        }
    }
}

TEST_F(TeletextHD, AncillaryChecksumIsChecked)
{
    const auto d = sdp({{0x95, tt43(0x27, 12)}});
    for (uint8_t sdid : {0x02, 0x03}) {
        SCOPED_TRACE(+sdid);
        std::vector<uint8_t> udw = d;
        // For SDID 0x03 the SDP is wrapped as an embedded packet, so that the checksum test covers
        // both ways of carrying it.
        if (sdid == 0x03)
            udw.insert(udw.begin(), {0x00, 0x00, 0x43, 0x02, (uint8_t)d.size()});
        auto line = gst_line({{0x43, sdid, udw}});
        // The checksum word is luma word 3 + 3 + DC: flip a bit of its value.
        const size_t cs = 2 * (6 + udw.size()) + 1;
        dec.StartPayload();
        // The untouched line must decode first, so that the failure below can only come from the
        // flipped bit. That bit is among the low 8, which the conversion keeps for packet words.
        EXPECT_EQ(add(line).scan, 1);
        line[cs] ^= 0x004;
        dec.StartPayload();
        const Result r = add(line);
        EXPECT_EQ(r.scan, 2);
        EXPECT_TRUE(r.units.empty());
    }
}

TEST_F(TeletextHD, DataSizeBoundsTheScan)
{
    const auto d = sdp({{0x95, tt43(0x27, 13)}});
    const auto line = gst_line({{0x43, 0x02, d}});
    // Seven words surround the data: three of preamble, DID, SDID, count and checksum. With 58
    // data words that is 65 pairs or 130 bytes, the checksum being byte 129.
    const int end = (int)(2 * (7 + d.size()));  // bytes up to and with the checksum
    dec.StartPayload();
    EXPECT_EQ(add(line, end).units.size(), 1u);
    // A row that ends inside the packet: the packet is not even seen.
    dec.StartPayload();
    Result r = add(line, end - 1);
    EXPECT_EQ(r.scan, 0);
    EXPECT_TRUE(r.units.empty());
    dec.StartPayload();
    EXPECT_EQ(add(line, 0).scan, 0);
    EXPECT_EQ(add(line, -5).scan, 0);

    // The 8-bit scan on its own: the checksum just outside the data cannot
    // be checked.
    std::vector<uint8_t> b(line.size());
    // Converts the full width, so the packet is recognised and keeps its low bits. The size given
    // to the scan is then the only limit, and cutting it by one gives 2 here, where AddHDVBILine
    // gave 0.
    VTDVBTeletextDecoder::ConvertSDIPacketsInYOnly10to8(b.data(), line.data(), kWidth);
    for (int size : {end, end - 1}) {
        SCOPED_TRACE(size);
        // Write position, moved on by the scan: 1 + 46 = 47 after one unit, unchanged when the
        // packet is rejected.
        long off = 1;
        const int scan =
            dec.m_Decoder.DecodeHDTeletext(b.data(), size, dec.m_DVBData, off, VTDVBTeletextDecoder::cDVBDataCapacity);
        EXPECT_EQ(scan, size == end ? 1 : 2);
        EXPECT_EQ(off, size == end ? 47 : 1);
    }
}

TEST_F(TeletextHD, OversizedLinesStayInsideTheWorkLine)
{
    // A width beyond the work line is cut to it; the data size to the line.
    std::vector<uint16_t> line(VTDVBTeletextDecoder::cWorkLineSize, 0x200);
    const auto g = gst_line({{0x43, 0x02, sdp({{0x95, tt43(0x27, 14)}})}});
    std::copy(g.begin(), g.end(), line.begin());
    // Both sizes far exceed the source, which holds exactly cWorkLineSize samples, so reading on
    // without the cut would leave the vector as well.
    const int scan = dec.AddHDVBILine(true, 1, reinterpret_cast<const unsigned char*>(line.data()), 1 << 30, 100000);
    EXPECT_EQ(scan, 1);
    EXPECT_EQ(dec.m_nDVBDataSize, 1 + 46);
}

TEST(TeletextHDConversion, LumaPacketsKeepTheirLowBits)
{
    // Pairs of chroma and luma: a packet in the luma keeps its low 8 bits
    // there (chroma >> 2 as everywhere); a packet cut off by the line end
    // is plain video, and nothing of an earlier line is left in the output.
    struct Case {
        const char* name;
        size_t atPair;
        uint8_t dc;
    } cases[] = {{"packet inside", 40, 4},
                 {"packet at the start", 0, 0},
                 {"packet at the end", 1920 - 9, 2},
                 {"packet cut off", 1920 - 9, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> src(2 * 1920);
        // Values run from 0x040 to 0x3BF, so the background never holds the 0x000 or 0x3FF of a
        // packet preamble.
        for (size_t k = 0; k < src.size(); ++k)
            src[k] = (uint16_t)(0x040 + (k * 11) % 0x380);
        // A packet takes 7 + dc words. Starting at pair 1911, dc 2 gives 9 words and ends exactly
        // at 1920, while dc 3 needs one word more and is cut off.
        std::vector<uint16_t> y{0x000, 0x3FF, 0x3FF, 0x243, 0x102, (uint16_t)(0x100 | c.dc)};
        for (int k = 0; k < c.dc; ++k)
            y.push_back((uint16_t)(0x200 | (0x5A + k)));
        y.push_back(0x1C3);
        for (size_t k = 0; k < y.size() && c.atPair + k < 1920; ++k)
            src[2 * (c.atPair + k) + 1] = y[k];
        // The filler stands for an earlier line's content and shows up wherever the conversion
        // leaves a byte unwritten.
        std::vector<uint8_t> dst(src.size(), 0xAA);
        VTDVBTeletextDecoder::ConvertSDIPacketsInYOnly10to8(dst.data(), src.data(), 1920);
        const bool whole = c.atPair + y.size() <= 1920;
        for (size_t k = 0; k < src.size(); ++k) {
            const size_t pair = k / 2;
            // Only luma words of a whole packet keep their low bits: 0x243 must give 0x43 there,
            // where the shift would give 0x90.
            const bool low8 = whole && (k & 1) && pair >= c.atPair && pair < c.atPair + y.size();
            ASSERT_EQ(dst[k], low8 ? (uint8_t)src[k] : (uint8_t)(src[k] >> 2)) << k;
        }
    }
}

}  // namespace
