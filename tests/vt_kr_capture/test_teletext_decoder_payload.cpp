// The "application/x-teletext" payload of one frame: data identifier 0x10,
// the units in the order their lines were added, stuffing units up to a
// size that fills whole transport packet payloads behind the PES header,
// and no more than 47 units.
#include "anc_words.h"
#include "test_teletext_dec_lines.h"
#include "vt_kr_capture/VTDVBTeletextDecoder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ttx_test;

namespace {

// The fixture pairs each packet's 42 data bytes with the 10-bit SD line rendered from them, so a
// test can feed line k to the decoder and compare the resulting unit with data[k]. The decoder
// starts out without a payload: every test has to call StartPayload itself before adding lines.
class TeletextPayload : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (unsigned k = 0; k < 4; ++k) {
            data.push_back(packet_bytes(100 + k));
            lines.push_back(to_10bit(zvbi_image(data.back()).data()));
        }
    }

    bool addSD(size_t which, bool firstField, int line)
    {
        return dec.AddSDVBILine(firstField, line, reinterpret_cast<const unsigned char*>(lines[which].data()));
    }

    // Returns a copy of the finished payload, or an empty vector when FinishPayload reports that
    // there is none. The pointer must be the decoder's own buffer, which the next payload reuses,
    // hence the copy.
    std::vector<uint8_t> finish()
    {
        uint8_t* p = nullptr;
        size_t n = 0;
        if (!dec.FinishPayload(&p, n))
            return {};
        EXPECT_EQ(p, dec.m_DVBData);
        return std::vector<uint8_t>(p, p + n);
    }

    // One stuffing unit has the size of a teletext unit: identifier 0xFF, length 0x2C = 44, then
    // 44 bytes of 0xFF, 46 bytes together.
    static std::vector<uint8_t> stuffing()
    {
        std::vector<uint8_t> u(46, 0xFF);
        u[1] = 0x2C;
        return u;
    }

    VTDVBTeletextDecoder dec;
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::vector<uint16_t>> lines;
};

TEST_F(TeletextPayload, LayoutAndStuffing)
{
    // The size is 1 + 46 * (units + stuffingUnits): four lines need three stuffing units, 1 + 46 *
    // 7 = 323. Four units are exactly 184 bytes, so the total must leave a remainder of 3 when
    // divided by 4; 3, 7 and 47 units already do and get no stuffing.
    struct Case {
        size_t units;
        size_t size;
        size_t stuffingUnits;
    } cases[] = {{1, 139, 2}, {2, 139, 1}, {3, 139, 0}, {4, 323, 3}, {7, 323, 0}, {8, 507, 3}, {47, 2163, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        dec.StartPayload();
        for (size_t k = 0; k < c.units; ++k)
            ASSERT_TRUE(addSD(k % 4, true, (int)(7 + k % 16)));
        const auto p = finish();
        ASSERT_EQ(p.size(), c.size);
        EXPECT_EQ(p[0], 0x10);
        // The 45 bytes stand for the PES header: 139 + 45 = 184 is one transport packet payload,
        // 2163 + 45 = 2208 is twelve.
        EXPECT_EQ((p.size() + 45) % 184, 0u);
        EXPECT_EQ((p.size() - 1) / 46 % 4, 3u);
        for (size_t k = 0; k < c.units; ++k) {
            const std::vector<uint8_t> unit(p.begin() + 1 + 46 * k, p.begin() + 1 + 46 * (k + 1));
            ASSERT_EQ(unit, dvb_unit(0x02, true, (unsigned)(7 + k % 16), 0xE4, reversed(data[k % 4]))) << k;
        }
        for (size_t k = c.units; k < c.units + c.stuffingUnits; ++k)
            EXPECT_EQ(std::vector<uint8_t>(p.begin() + 1 + 46 * k, p.begin() + 1 + 46 * (k + 1)), stuffing()) << k;
        // Finishing does not change what was collected.
        EXPECT_EQ(dec.m_nDVBDataSize, (long)(1 + 46 * c.units));
    }
}

TEST_F(TeletextPayload, UnitsFollowTheOrderOfTheLines)
{
    dec.StartPayload();
    ASSERT_TRUE(addSD(0, true, 7));
    ASSERT_TRUE(addSD(1, true, 21));
    ASSERT_TRUE(addSD(2, false, 7));
    ASSERT_TRUE(addSD(3, false, 22));
    const auto p = finish();
    ASSERT_EQ(p.size(), 323u);
    const uint8_t fieldLine[] = {0xE7, 0xF5, 0xC7, 0xD6};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(p[1 + 46 * k + 2], fieldLine[k]);
        // The packet data begins behind identifier, length, field/line byte and framing code, and
        // is stored with the bits of each byte reversed.
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 1 + 46 * k + 4, p.begin() + 1 + 46 * (k + 1)), reversed(data[k]));
    }
}

TEST_F(TeletextPayload, NoUnitNoPayload)
{
    dec.StartPayload();
    // Luma 16 and chroma 128 scaled to 10 bits; the even words are chroma. Without a clock run-in
    // the line yields no unit.
    std::vector<uint16_t> black(kSdBytes, 16 << 2);
    for (size_t k = 0; k < black.size(); k += 2)
        black[k] = 128 << 2;
    EXPECT_FALSE(dec.AddSDVBILine(true, 7, reinterpret_cast<const unsigned char*>(black.data())));
    EXPECT_TRUE(finish().empty());
    // A new frame starts empty again.
    ASSERT_TRUE(addSD(0, true, 7));
    dec.StartPayload();
    EXPECT_TRUE(finish().empty());
}

TEST_F(TeletextPayload, FullPayloadRefusesMoreLines)
{
    dec.StartPayload();
    // The same line is accepted 47 times over: repeated line numbers are not filtered, only the
    // capacity ends the collecting.
    for (int k = 0; k < 47; ++k)
        ASSERT_TRUE(addSD(0, true, 7)) << k;
    EXPECT_FALSE(addSD(1, true, 8));
    EXPECT_EQ(dec.m_nDVBDataSize, 1 + 46 * 47);
    // An HD line with a good packet is not even scanned.
    std::vector<uint16_t> hd(2 * 1920, 0x200);
    EXPECT_EQ(dec.AddHDVBILine(true, 1, reinterpret_cast<const unsigned char*>(hd.data()), 3840, 1920), 0);
    EXPECT_EQ(finish().size(), 2163u);
}

TEST_F(TeletextPayload, HdUnitsStopAtTheCapacity)
{
    // Ten OP-47 packets of five teletext packets each: 47 fit.
    std::vector<SdpPacket> five;
    for (uint8_t k = 0; k < 5; ++k) {
        // Each packet is passed as 43 bytes, the framing code 0x27 followed by the 42 data bytes.
        std::vector<uint8_t> b{0x27};
        const auto d = packet_bytes(200 + k);
        b.insert(b.end(), d.begin(), d.end());
        five.push_back({(uint8_t)(0x07 + k), b});
    }
    const auto s = sdp(five);
    // Written with the test's own ST 291 builder into the luma words.
    const std::vector<uint16_t> words = anc_test::packet(0x43, 0x02, anc_test::bytes_to_words(s));
    std::vector<uint16_t> line(2 * 1920, 0x200);
    for (size_t k = 0; k < words.size(); ++k)
        line[2 * k + 1] = words[k];
    dec.StartPayload();
    int scans = 0;
    // The return value tells that the line was scanned, not how many units it gave. Nine lines
    // fill 45 places; the tenth still returns 1 although only two of its five packets fit, and the
    // next call returns 0.
    for (int n = 0; n < 10; ++n)
        scans += dec.AddHDVBILine(true, 1, reinterpret_cast<const unsigned char*>(line.data()), 3840, 1920);
    EXPECT_EQ(scans, 10);
    EXPECT_EQ(dec.m_nDVBDataSize, 1 + 46 * 47);
    EXPECT_EQ(dec.AddHDVBILine(true, 1, reinterpret_cast<const unsigned char*>(line.data()), 3840, 1920), 0);
    EXPECT_EQ(finish().size(), 2163u);
}

}  // namespace
