// SD teletext slicing: lines that libzvbi renders decode to the packets it
// was given, as DVB data units, and zvbi's own slicer agrees on the same
// lines; lines that must not give a unit give none.
#include "test_teletext_dec_lines.h"
#include "vt_kr_capture/VTDVBTeletextDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ttx_test;

namespace {

class TeletextSD : public ::testing::Test {
protected:
    void SetUp() override { dec.StartPayload(); }

    // Adds the 8-bit line as 10-bit samples; the unit written, or nothing.
    std::vector<uint8_t> add(const uint8_t* uyvy8, bool firstField = true, int line = 7)
    {
        const std::vector<uint16_t> s10 = to_10bit(uyvy8);
        const long before = dec.m_nDVBDataSize;
        if (!dec.AddSDVBILine(firstField, line, reinterpret_cast<const unsigned char*>(s10.data()))) {
            EXPECT_EQ(dec.m_nDVBDataSize, before);
            return {};
        }
        EXPECT_EQ(dec.m_nDVBDataSize, before + 46);
        return std::vector<uint8_t>(dec.m_DVBData + before, dec.m_DVBData + before + 46);
    }

    VTDVBTeletextDecoder dec;
};

struct ZvbiCase {
    const char* name;
    unsigned seed;
    int offset;      // zvbi's 0H offset: moves the waveform along the line
    int white;       // teletext high level follows it
    unsigned noise;  // zvbi noise amplitude
    bool firstField;
    int line;
};

TEST_F(TeletextSD, ZvbiLinesDecodeToTheSamePackets)
{
    const ZvbiCase cases[] = {
        {"nominal", 1, kZvbiOffset, 235, 0, true, 7},
        {"second field", 2, kZvbiOffset, 235, 0, false, 20},
        {"line number keeps 5 bits", 3, kZvbiOffset, 235, 0, true, 0x37},
        {"starts later", 4, kZvbiOffset - 6, 235, 0, true, 8},
        {"starts later still", 5, kZvbiOffset - 12, 235, 0, true, 9},
        {"starts earlier", 6, kZvbiOffset + 2, 235, 0, true, 10},
        {"low amplitude", 7, kZvbiOffset, 200, 0, true, 11},
        {"high amplitude", 8, kZvbiOffset, 255, 0, false, 12},
        {"mild noise", 9, kZvbiOffset, 235, 8, true, 13},
        {"noise, shifted", 10, kZvbiOffset - 3, 235, 8, false, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = packet_bytes(c.seed);
        const auto raw = zvbi_image(data, c.offset, c.white, c.noise, c.seed);
        ASSERT_EQ(raw.size(), 2u * kSdBytes);
        if (c.noise) {
            ASSERT_NE(raw, zvbi_image(data, c.offset, c.white)) << "the noise must reach the line";
        }
        ASSERT_EQ(zvbi_decode(raw, c.offset), data) << "zvbi itself must read its line";
        EXPECT_EQ(add(raw.data(), c.firstField, c.line), dvb_unit(0x02, c.firstField, c.line, 0xE4, reversed(data)));
    }
}

TEST_F(TeletextSD, DataPatternsSurviveTheSlicer)
{
    // All zeros and all ones leave one level group to the run-in and
    // framing code alone; alternating bytes look like more run-in.
    const std::vector<std::vector<uint8_t>> patterns = {
        std::vector<uint8_t>(42, 0x00),
        std::vector<uint8_t>(42, 0xFF),
        std::vector<uint8_t>(42, 0x55),
        std::vector<uint8_t>(42, 0xAA),
        std::vector<uint8_t>(42, 0x27),
        // Magazine 1, row 0 page header in Hamming 8/4, then text.
        {0x02, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 'T', 'e', 's', 't',
         ' ',  'p',  'a',  'g',  'e',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ',
         ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', '1', '2', '3'},
    };
    for (size_t k = 0; k < patterns.size(); ++k) {
        SCOPED_TRACE(k);
        const auto raw = zvbi_image(patterns[k]);
        ASSERT_EQ(zvbi_decode(raw), patterns[k]);
        EXPECT_EQ(add(raw.data()), dvb_unit(0x02, true, 7, 0xE4, reversed(patterns[k])));
    }
}

TEST_F(TeletextSD, LinesWithoutAUnit)
{
    const auto data = packet_bytes(21);
    auto bits = teletext_bits(data);
    auto midBit = bits;
    midBit[24 + 8 * 20 + 3] = 0.5;  // one data bit on the slicing level
    auto noRunIn = bits;
    for (int k = 0; k < 16; ++k)
        noRunIn[k] = 0;
    std::vector<uint8_t> black(kSdBytes);
    for (int k = 0; k < kSdPixels; ++k) {
        black[2 * k] = 128;
        black[2 * k + 1] = 16;
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> line;
    } cases[] = {
        {"black line", black},
        // 0x07 instead of 0x27: the same first bits, so the slicer aligns as
        // usual and reads 0xE0 as the framing code.
        {"other framing code", synth_line(teletext_bits(data, 0x07), 6.0)},
        {"inverted framing code", synth_line(teletext_bits(data, 0xD8), 6.0)},
        {"a bit between the thresholds", synth_line(midBit, 6.0)},
        {"no clock run-in", synth_line(noRunIn, 6.0)},
        // The line starts ten bits into the run-in: too little run-in before
        // the framing code.
        {"run-in cut by the line start", synth_line(bits, -10 * 13.5 / 6.9375)},
        // The run-in begins beyond where it is looked for.
        {"run-in too late", synth_line(bits, 30.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(add(c.line.data()).empty());
    }
    // The same waveform with the right framing code does decode.
    EXPECT_EQ(add(synth_line(bits, 6.0).data()), dvb_unit(0x02, true, 7, 0xE4, reversed(data)));
}

TEST_F(TeletextSD, EveryPhaseOfTheLineStartDecodes)
{
    // Sub-pixel steps of the waveform start, down to a run-in whose first
    // bit is cut by the line start: the slicer's bit centre may then fall
    // before the line, and it must go on from a bit inside it.
    const auto data = packet_bytes(33);
    const auto bits = teletext_bits(data);
    const auto expected = dvb_unit(0x02, true, 7, 0xE4, reversed(data));
    int earlyEdge = 0;
    for (int step = -20; step <= 160; ++step) {
        const double start = step / 10.0;
        SCOPED_TRACE(start);
        auto line = synth_line(bits, start);
        // A run-in cut right at its first bit, that bit overshooting on the
        // first sample: its peak and falling edge lie on the line's first
        // resampled samples.
        if (step <= -10)
            line[1] = 255;
        dec.StartPayload();
        EXPECT_EQ(add(line.data()), expected);
        // Where did the falling edge of the first run-in peak lie?
        const short* T = dec.m_Decoder.m_DataTT + dec.m_Decoder.resamplerDelay();
        int s = 0;
        for (int k = 1; k < 10; ++k)
            if (T[k] > T[s])
                s = k;
        int e = s, d = T[s];
        for (int k = s + 1; k <= s + 14; ++k)
            if (T[k] < d)
                d = T[e = k];
        const int mid = (T[s] + d) / 2;
        for (int l = s; l < e; ++l)
            if (T[l] >= mid && T[l + 1] < mid) {
                earlyEdge += l < 2;
                break;
            }
    }
    EXPECT_GT(earlyEdge, 0) << "the sweep must reach lines whose edge lies at the start";
}

TEST_F(TeletextSD, LinesDecodeAlikeWhateverCameBefore)
{
    // The resampler carries its state from line to line; every line must
    // still be read on the same grid.
    const auto a = packet_bytes(41), b = packet_bytes(42);
    const auto lineA = zvbi_image(a), lineB = zvbi_image(b, kZvbiOffset - 7, 210);
    const auto unitA = dvb_unit(0x02, true, 7, 0xE4, reversed(a));
    const auto unitB = dvb_unit(0x02, true, 7, 0xE4, reversed(b));
    std::vector<uint8_t> first;
    for (int n = 0; n < 2000; ++n) {
        dec.StartPayload();
        if (n % 3 == 0) {
            ASSERT_EQ(add(lineB.data()), unitB) << n;
        } else {
            const short* T = dec.m_Decoder.m_DataTT + dec.m_Decoder.resamplerDelay();
            ASSERT_EQ(add(lineA.data()), unitA) << n;
            if (first.empty())
                first.assign(reinterpret_cast<const uint8_t*>(T), reinterpret_cast<const uint8_t*>(T + 2000));
            else
                ASSERT_EQ(0, std::memcmp(first.data(), T, first.size())) << "resampled line differs at " << n;
        }
    }
}

TEST_F(TeletextSD, WithoutResamplerNothingUntilTheNextInit)
{
    const auto data = packet_bytes(51);
    const auto raw = zvbi_image(data);
    unsigned char out[43];
    // The device drops the resampler when it closes.
    dec.m_Decoder.m_pResampler.reset();
    EXPECT_EQ(dec.m_Decoder.DecodeSDTeletext(raw.data(), out), -1);
    EXPECT_TRUE(add(raw.data()).empty());
    dec.StartPayload();
    EXPECT_EQ(add(raw.data()), dvb_unit(0x02, true, 7, 0xE4, reversed(data)));
}

TEST_F(TeletextSD, InitKeepsTheResampler)
{
    const SwrContext* before = dec.m_Decoder.m_pResampler.get();
    ASSERT_NE(before, nullptr);
    for (int n = 0; n < 5; ++n)
        dec.StartPayload();
    EXPECT_EQ(dec.m_Decoder.m_pResampler.get(), before);
}

TEST(TeletextSDConversion, AncillaryPacketsKeepTheirLowBits)
{
    // A multiplexed SD line: plain samples become sample >> 2, an ancillary
    // packet (flag 0x000 0x3FF 0x3FF, DID, SDID, DC, data, checksum) keeps
    // its low 8 bits; a packet cut off by the line end is plain video.
    struct Case {
        const char* name;
        size_t at;    // where the packet starts
        uint16_t dc;  // its data count word
    } cases[] = {{"packet inside", 100, 0x104},
                 {"packet at the start", 0, 0x203},
                 {"packet ending at the line end", 1440 - 17, 0x10A},
                 {"packet cut off", 1440 - 10, 0x120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> src(1440);
        for (size_t k = 0; k < src.size(); ++k)
            src[k] = (uint16_t)(0x040 + (k * 7) % 0x380);
        const size_t len = (c.dc & 0xFF) + 7u;
        std::vector<uint16_t> pk{0x000, 0x3FF, 0x3FF, 0x243, 0x102, c.dc};
        for (size_t k = 6; k < len; ++k)
            pk.push_back((uint16_t)(0x100 | (k * 13 & 0xFF)));
        for (size_t k = 0; k < pk.size() && c.at + k < src.size(); ++k)
            src[c.at + k] = pk[k];
        std::vector<uint8_t> dst(1440, 0xAA);
        VTDVBTeletextDecoder::ConvertSDIPacketsInUYVY10to8(dst.data(), src.data(), 720);
        const bool whole = c.at + len <= src.size();
        for (size_t k = 0; k < src.size(); ++k) {
            const bool inPacket = whole && k >= c.at && k < c.at + len;
            ASSERT_EQ(dst[k], inPacket ? (uint8_t)src[k] : (uint8_t)(src[k] >> 2)) << k;
        }
    }
}

}  // namespace
