// The SCTE-104 VANC encoder and the 8-bit to 10-bit line conversions: words
// checked against packets built independently here, placement and refusal
// rules, and whole lines read back by GStreamer's VBI parser and the VANC
// layer, starting from a real SCTE-35 splice_insert.
#include "test_vanc_lines.h"
#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"

#include "mpegcore/scte/scte_convert.h"
#include "scte/scte35_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

using namespace vanc_test;
using anc_test::P;
using Status = vt_vanc_scte104_encoder::place_status;

namespace {

std::vector<uint8_t> message_bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> m(n);
    // Values 0x00 and 0xFF included: they must not be taken for a flag.
    for (size_t i = 0; i < n; ++i)
        m[i] = (uint8_t)(i % 7 == 3 ? 0x00 : i % 7 == 4 ? 0xFF : seed + i * 29);
    return m;
}

// The bytes of the SCTE-104 message that the public SCTE-35 splice_insert
// sample turns into, two seconds before its splice time.
std::vector<uint8_t> splice_insert_message()
{
    const auto section = sctetest::sample_splice_insert();
    mpegcore::splice_info_section s;
    EXPECT_TRUE(s.read(section.data(), section.size()));
    constexpr int64_t kSpliceTime = 0x07369C02E;
    auto msg = mpegcore::to_scte104(kSpliceTime - 2 * 90000, 25.0, s);
    EXPECT_TRUE(msg);
    if (!msg)
        return {};
    std::vector<uint8_t> out(msg->messageSize);
    EXPECT_TRUE(msg->write(out.data(), out.size()));
    return out;
}

// One 8-bit line into a 16-bit line of exactly the given size.
Line16 converted(const vt_vanc_scte104_encoder& enc, const vt_vanc_scte104_encoder::vt_line_image& img,
                 size_t stride_bytes, bool* ok = nullptr)
{
    Line16 out(stride_bytes / 4);
    const bool r = enc.convert(img.first, img.second, out.words.get(), out.bytes());
    if (ok)
        *ok = r;
    return out;
}

std::vector<uint16_t> stream_of(const vt_vanc_scte104_encoder& enc, const Line16& l)
{
    return enc.is_sd() ? l.all() : l.luma();
}

}  // namespace

// --- Conversions --------------------------------------------------------------

TEST(VancConversion, ByteOfValueClamps)
{
    const struct {
        int16_t in;
        uint8_t out;
    } cases[] = {{-5, 0}, {-32768, 0}, {0, 0}, {16, 16}, {255, 255}, {256, 255}, {300, 255}, {32767, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(ByteOfValue(c.in), c.out) << c.in;
}

TEST(VancConversion, ParityBitsOfIdentifiers)
{
    // An 8-bit value gets bit 8 = even parity of its bits, bit 9 its inverse.
    const uint8_t line[] = {0x80, 0x10, 0x00, 0xFF, 0xFF, 0x41, 0x07, 0x00, 0x00, 0x80, 0x10, 0x80, 0x10, 0x80};
    uint16_t out[14];
    ASSERT_TRUE(ConvertSDIPacketsInUYVY8to10(out, line, 7));
    EXPECT_EQ(out[5], 0x241);  // two 1 bits
    EXPECT_EQ(out[6], 0x107);  // three
    EXPECT_EQ(out[7], 0x200);  // data count 0
    // Checksum of DID + SDID + DC: 0x41 + 0x107 + 0x200 = 0x348 -> 0x148, bit 9 = !bit 8.
    EXPECT_EQ(out[8], 0x148);
}

TEST(VancConversion, SdPacketsMatchIndependentlyBuiltWords)
{
    // Packets of several lengths (0, 1, 50, 255 data words) between black
    // samples: every word of the converted line is the expected one.
    for (size_t dc : {0, 1, 50, 255}) {
        SCOPED_TRACE(dc);
        const auto data = message_bytes(dc, 3);
        std::vector<uint8_t> line8(1440);
        vt_vanc_scte104_encoder::fill(line8.data(), line8.size());
        std::vector<uint16_t> expect(1440);
        for (size_t i = 0; i < 1440; ++i)
            expect[i] = (uint16_t)(line8[i] << 2);
        const size_t at = 101;  // odd: packets need not start on a pixel
        const std::vector<uint8_t> head{0x00, 0xFF, 0xFF, 0x62, 0x05, (uint8_t)dc};
        std::copy(head.begin(), head.end(), line8.begin() + at);
        std::copy(data.begin(), data.end(), line8.begin() + at + 6);
        line8[at + 6 + dc] = 0;
        const auto words = anc_test::packet(0x62, 0x05, anc_test::bytes_to_words(data));
        std::copy(words.begin(), words.end(), expect.begin() + at);
        Line16 out(720);
        ASSERT_TRUE(ConvertSDIPacketsInUYVY8to10(out.words.get(), line8.data(), 720));
        EXPECT_EQ(out.all(), expect);
    }
}

TEST(VancConversion, HdPacketsMatchIndependentlyBuiltWordsOnLuma)
{
    const auto data = message_bytes(200, 9);
    const size_t width = 1280, at = 37;  // pixel of the flag
    std::vector<uint8_t> line8(2 * width);
    vt_vanc_scte104_encoder::fill(line8.data(), line8.size());
    const auto words = anc_test::packet(0x43, 0x02, anc_test::bytes_to_words(data));
    std::vector<uint8_t> bytes{0x00, 0xFF, 0xFF, 0x43, 0x02, (uint8_t)data.size()};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0);
    for (size_t k = 0; k < bytes.size(); ++k)
        line8[2 * (at + k) + 1] = bytes[k];
    Line16 out(width);
    ASSERT_TRUE(ConvertSDIPacketsInYOnly8to10(out.words.get(), line8.data(), width));
    std::vector<uint16_t> luma(width, 0x040);
    std::copy(words.begin(), words.end(), luma.begin() + at);
    EXPECT_EQ(out.luma(), luma);
    EXPECT_EQ(out.chroma(), std::vector<uint16_t>(width, 0x200));
}

TEST(VancConversion, PacketRunningPastTheLineStopsTheConversion)
{
    // SD: a flag with a data count of 100 ten samples before the end.
    std::vector<uint8_t> sd(1440);
    vt_vanc_scte104_encoder::fill(sd.data(), sd.size());
    const size_t at = 1430;
    sd[at] = 0, sd[at + 1] = 0xFF, sd[at + 2] = 0xFF, sd[at + 3] = 0x41, sd[at + 4] = 0x07, sd[at + 5] = 100;
    Line16 out(720);
    EXPECT_FALSE(ConvertSDIPacketsInUYVY8to10(out.words.get(), sd.data(), 720));
    const auto w = out.all();
    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ(w[i], sd[i] << 2) << i;
    for (size_t i = at; i < w.size(); ++i)
        ASSERT_EQ(w[i], 0xDEAD) << i;  // left as it was

    // HD: the same on the luma samples.
    std::vector<uint8_t> hd(2 * 1920);
    vt_vanc_scte104_encoder::fill(hd.data(), hd.size());
    const size_t px = 1900;
    const uint8_t head[] = {0x00, 0xFF, 0xFF, 0x43, 0x02, 40};
    for (size_t k = 0; k < 6; ++k)
        hd[2 * (px + k) + 1] = head[k];
    Line16 out_hd(1920);
    EXPECT_FALSE(ConvertSDIPacketsInYOnly8to10(out_hd.words.get(), hd.data(), 1920));
    EXPECT_EQ(out_hd.words[2 * px - 1], 0x040);
    EXPECT_EQ(out_hd.words[2 * px + 1], 0xDEAD);
}

// --- Capacity and placement --------------------------------------------------

TEST(VancScte104Encoder, PayloadALineCarries)
{
    const struct {
        bool sd;
        size_t width, stride, payload;
    } cases[] = {
        {true, 720, 2880, 254},                            // SD line: 1440 words
        {false, 1920, 7680, 254},                          // HD: 1920 luma words
        {false, 1280, 5120, 254}, {true, 720, 1440, 254},  // a view of half the line still holds a packet
        {true, 720, 40, 12},                               // 20 words
        {false, 1920, 40, 2},                              // 10 luma words
        {false, 1920, 32, 0},                              // 8 words: not even the packet's frame
        {true, 4, 2880, 0},                                // the 8-bit line holds 8 words
        {true, 5, 2880, 2},
    };
    for (const auto& c : cases) {
        vt_vanc_scte104_encoder enc;
        ASSERT_TRUE(enc.init(c.sd, 1, c.width));
        EXPECT_EQ(enc.line_payload(c.stride), c.payload) << c.width << " " << c.stride;
    }
}

TEST(VancScte104Encoder, TwentyBytesOnOneHdLine)
{
    vt_vanc_scte104_encoder enc;
    ASSERT_TRUE(enc.init(false, 1, 1920));
    const auto msg = message_bytes(20, 1);
    const auto& placed = enc.encoder(msg.data(), msg.size(), 7680);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].second, 28u);
    EXPECT_EQ(enc.last_status(), Status::placed);
    const uint8_t* l = placed[0].first;
    const uint8_t head[] = {0x00, 0xFF, 0xFF, 0x41, 0x07, 21, 0x08};
    for (size_t k = 0; k < 7; ++k)
        EXPECT_EQ(l[2 * k + 1], head[k]) << k;
    for (size_t k = 0; k < 20; ++k)
        EXPECT_EQ(l[2 * (7 + k) + 1], msg[k]);
    for (size_t px = 0; px < 1920; ++px)
        ASSERT_EQ(l[2 * px], 0x80) << px;  // chroma black throughout
    for (size_t px = 28; px < 1920; ++px)
        ASSERT_EQ(l[2 * px + 1], 0x10) << px;

    bool ok = false;
    const auto line = converted(enc, placed[0], 7680, &ok);
    EXPECT_TRUE(ok);
    const auto y = line.luma();
    std::vector<uint16_t> expect = anc_test::packet(0x41, 0x07, anc_test::bytes_to_words([&] {
                                                        std::vector<uint8_t> d{0x08};
                                                        d.insert(d.end(), msg.begin(), msg.end());
                                                        return d;
                                                    }()));
    EXPECT_EQ(std::vector<uint16_t>(y.begin(), y.begin() + 28), expect);
    EXPECT_EQ(y[28], 0x040);
}

TEST(VancScte104Encoder, DescriptorFlagsOfSingleAndContinuedPackets)
{
    // ST 2010: 0x08 version 1; 0x04 this packet continues the message of the
    // one before; 0x02 the message goes on in the next.
    const struct {
        size_t size, lines;
        std::vector<size_t> payloads;
        std::vector<uint8_t> descriptors;
    } cases[] = {
        {20, 1, {20}, {0x08}},
        {254, 2, {254}, {0x08}},
        {300, 2, {254, 46}, {0x0A, 0x0C}},
        {600, 3, {254, 254, 92}, {0x0A, 0x0E, 0x0C}},
        {508, 2, {254, 254}, {0x0A, 0x0C}},
    };
    for (bool sd : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (sd ? "SD " : "HD ") << c.size);
            vt_vanc_scte104_encoder enc;
            const size_t width = sd ? 720 : 1920;
            ASSERT_TRUE(enc.init(sd, c.lines, width));
            const auto msg = message_bytes(c.size, 5);
            const auto& placed = enc.encoder(msg.data(), msg.size(), 4 * width);
            ASSERT_EQ(placed.size(), c.payloads.size());
            std::vector<uint8_t> joined;
            for (size_t k = 0; k < placed.size(); ++k) {
                EXPECT_EQ(placed[k].second, c.payloads[k] + 8);
                const auto line = converted(enc, placed[k], 4 * width);
                const auto found = klvanc_packets(stream_of(enc, line));
                ASSERT_EQ(found.packets.size(), 1u);
                EXPECT_TRUE(found.checksum_ok[0]);
                const auto& d = found.packets[0].data;
                ASSERT_EQ(d.size(), c.payloads[k] + 1);
                EXPECT_EQ(d[0], c.descriptors[k]);
                joined.insert(joined.end(), d.begin() + 1, d.end());
            }
            EXPECT_EQ(joined, msg);
        }
    }
}

TEST(VancScte104Encoder, RefusesWhatTheLinesCannotCarryAndCountsIt)
{
    const struct {
        const char* name;
        bool sd;
        size_t lines, width, size, stride;
        Status status;
        bool counted;
    } cases[] = {
        {"fits one line", false, 1, 1920, 254, 7680, Status::placed, false},
        {"one byte over one line", false, 1, 1920, 255, 7680, Status::too_long, true},
        {"one byte over two lines", true, 2, 720, 509, 2880, Status::too_long, true},
        {"more than a message may be", true, 64, 720, 2001, 2880, Status::too_long, true},
        {"the longest message", true, 8, 720, 2000, 2880, Status::placed, false},
        {"view too narrow for any packet", false, 4, 1920, 1, 32, Status::too_long, true},
        {"view narrower than the line", false, 1, 1920, 18, 100, Status::too_long, true},
        {"fits the narrow view", false, 1, 1920, 17, 100, Status::placed, false},
        {"empty message", true, 2, 720, 0, 2880, Status::empty_message, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_vanc_scte104_encoder enc;
        ASSERT_TRUE(enc.init(c.sd, c.lines, c.width));
        const auto msg = message_bytes(std::max<size_t>(c.size, 1), 7);
        const auto& placed = enc.encoder(msg.data(), c.size, c.stride);
        EXPECT_EQ(enc.last_status(), c.status);
        EXPECT_EQ(enc.refused_too_long(), c.counted ? 1u : 0u);
        if (c.status != Status::placed) {
            EXPECT_TRUE(placed.empty());
            continue;
        }
        size_t total = 0;
        for (const auto& img : placed) {
            total += img.second - 8;
            bool ok = false;
            converted(enc, img, c.stride, &ok);  // exact-size view: a write past it trips the sanitizer
            EXPECT_TRUE(ok);
        }
        EXPECT_EQ(total, c.size);
    }
}

TEST(VancScte104Encoder, NothingPlacedWithoutLines)
{
    vt_vanc_scte104_encoder enc;
    const auto msg = message_bytes(20, 1);
    EXPECT_FALSE(enc.init(true, 0, 720));
    EXPECT_TRUE(enc.encoder(msg.data(), msg.size(), 2880).empty());
    EXPECT_EQ(enc.last_status(), Status::no_lines);
    EXPECT_EQ(enc.refused_too_long(), 0u);
    EXPECT_FALSE(enc.init(true, 65, 720));
    EXPECT_FALSE(enc.init(false, 2, 0));
    EXPECT_TRUE(enc.encoder(msg.data(), msg.size(), 2880).empty());
}

TEST(VancScte104Encoder, RefusalCounterAddsUpAcrossMessages)
{
    vt_vanc_scte104_encoder enc;
    ASSERT_TRUE(enc.init(true, 1, 720));
    const auto big = message_bytes(400, 1), small = message_bytes(30, 2);
    enc.encoder(big.data(), big.size(), 2880);
    EXPECT_FALSE(enc.encoder(small.data(), small.size(), 2880).empty());
    enc.encoder(big.data(), big.size(), 2880);
    EXPECT_EQ(enc.refused_too_long(), 2u);
    EXPECT_EQ(enc.last_status(), Status::too_long);
}

TEST(VancScte104Encoder, LinesWithoutDataThisFrameAreBlank)
{
    // Frame 1 uses both lines; frame 2 only the first: the second line is not
    // handed out, and the first holds the new packet on black, nothing of the
    // longer packet before it.
    for (bool sd : {true, false}) {
        SCOPED_TRACE(sd ? "SD" : "HD");
        const size_t width = sd ? 720 : 1920;
        vt_vanc_scte104_encoder enc;
        ASSERT_TRUE(enc.init(sd, 2, width));
        const auto big = message_bytes(300, 1), small = message_bytes(10, 2);
        ASSERT_EQ(enc.encoder(big.data(), big.size(), 4 * width).size(), 2u);
        const auto& placed = enc.encoder(small.data(), small.size(), 4 * width);
        ASSERT_EQ(placed.size(), 1u);
        const auto line = converted(enc, placed[0], 4 * width);
        const auto w = line.all();
        const size_t packet_end = sd ? 18 : 2 * 18;
        for (size_t i = packet_end; i < w.size(); ++i)
            ASSERT_EQ(w[i], (i % 2) ? 0x040 : 0x200) << i;
        const auto found = klvanc_packets(stream_of(enc, line));
        ASSERT_EQ(found.packets.size(), 1u);
        EXPECT_EQ(found.packets[0].data.size(), 11u);
    }
}

// --- A splice_insert end to end ----------------------------------------------

TEST(VancScte104Encoder, SpliceInsertParsesInGStreamerAndTheVancLayer)
{
    const auto msg = splice_insert_message();
    ASSERT_GT(msg.size(), 12u);
    ASSERT_LE(msg.size(), 254u);
    const struct {
        const char* name;
        bool sd;
        size_t width;
    } formats[] = {{"576i", true, 720}, {"1080", false, 1920}, {"720p", false, 1280}, {"2160p", false, 3840}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        vt_vanc_scte104_encoder enc;
        ASSERT_TRUE(enc.init(f.sd, 2, f.width));
        const size_t stride = 4 * f.width;
        const auto& placed = enc.encoder(msg.data(), msg.size(), stride);
        ASSERT_EQ(placed.size(), 1u);  // one packet on the first configured line
        bool ok = false;
        const auto line = converted(enc, placed[0], stride, &ok);
        ASSERT_TRUE(ok);
        const auto stream = stream_of(enc, line);

        std::vector<uint8_t> udw{0x08};
        udw.insert(udw.end(), msg.begin(), msg.end());
        const Anc expect{0x41, 0x07, udw};
        EXPECT_EQ(gst_packets(line.all()), std::vector<Anc>{expect});

        const auto found = klvanc_packets(stream);
        ASSERT_EQ(found.packets.size(), 1u);
        EXPECT_EQ(found.packets[0], expect);
        EXPECT_TRUE(found.checksum_ok[0]);
        EXPECT_EQ(found.offsets[0], 0u);
        EXPECT_EQ(found.parity_errors + found.checksum_errors + found.truncated, 0u);
        ASSERT_EQ(found.scte104.size(), 1u);
        EXPECT_EQ(found.scte104[0].payload, msg);
        EXPECT_FALSE(found.scte104[0].continued);
        EXPECT_FALSE(found.scte104[0].following);

        // And the bytes read back are the message.
        mpegcore::scte104_multiple_operation_message back;
        EXPECT_TRUE(back.read(found.scte104[0].payload.data(), found.scte104[0].payload.size()));
        EXPECT_EQ(back.messageSize, msg.size());
    }
}

TEST(VancScte104Encoder, ConversionStaysInsideANarrowView)
{
    // A view whose lines are shorter than the format's: the placement fits
    // the view, the conversion writes no further than it.
    vt_vanc_scte104_encoder enc;
    ASSERT_TRUE(enc.init(false, 3, 1920));
    const auto msg = message_bytes(40, 4);
    const size_t stride = 4 * 30;  // 30 pixels: 22 bytes a packet
    const auto& placed = enc.encoder(msg.data(), msg.size(), stride);
    ASSERT_EQ(placed.size(), 2u);
    std::vector<uint8_t> joined;
    for (const auto& img : placed) {
        bool ok = false;
        const auto line = converted(enc, img, stride, &ok);
        EXPECT_TRUE(ok);
        const auto found = klvanc_packets(line.luma());
        ASSERT_EQ(found.packets.size(), 1u);
        joined.insert(joined.end(), found.packets[0].data.begin() + 1, found.packets[0].data.end());
    }
    EXPECT_EQ(joined, msg);
}
