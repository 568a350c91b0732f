// SD teletext lines: the System B waveform on the luma samples, sliced back
// by libzvbi's raw decoder (625-line teletext B at 13.5 MHz), and each line
// equal to what a freshly set-up resampler makes of its waveform, however
// many lines came before it.
#include "test_teletext_enc_units.h"
#include "test_teletext_readers.h"
#include "test_vanc_lines.h"
#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"
#include "vt_kr_renderer/vt_vbi_teletex_encoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

using namespace tt_test;
using tt_test::ZvbiSlicer;
using vanc_test::Line16;

namespace {

constexpr int kWidth = 720;

std::vector<uint8_t> natural_order(const std::vector<uint8_t>& dvb43)
{
    std::vector<uint8_t> out;
    for (size_t i = 1; i < dvb43.size(); ++i)
        out.push_back(reverse(dvb43[i]));
    return out;
}

// The waveform through a resampler set up for this line alone.
std::vector<int16_t> fresh_resample(const int16_t* wave)
{
    SwrContext* s = swr_alloc();
    EXPECT_NE(s, nullptr);
    av_opt_set_sample_fmt(s, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(s, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_int(s, "in_sample_rate", 346875, 0);
    av_opt_set_int(s, "out_sample_rate", 135000, 0);
    av_opt_set_int(s, "in_channel_layout", AV_CH_FRONT_CENTER, 0);
    av_opt_set_int(s, "out_channel_layout", AV_CH_FRONT_CENTER, 0);
    EXPECT_EQ(swr_init(s), 0);
    std::vector<int16_t> out(2798);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(wave)};
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(s, o, (int)out.size(), in, vt_vbi_teletex_encoder::kWaveSamples);
    swr_free(&s);
    EXPECT_GE(got, vt_vbi_teletex_encoder::kWavePixels);
    out.resize(got > 0 ? (size_t)got : 0);
    return out;
}

class TeletextSd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_enc.init(0xFu << 6, false, false, kWidth)); }

    // One first-field packet as one line.
    std::vector<uint16_t> encode(const std::vector<uint8_t>& bytes43)
    {
        Unit u{0x02, true, 7, bytes43};
        const auto p = payload({u});
        int n = 0;
        EXPECT_TRUE(m_enc.next_data(p.data(), p.size(), n));
        EXPECT_EQ(n, 1);
        Line16 row(kWidth);
        EXPECT_TRUE(m_enc.encode_line(0, row.words.get(), row.bytes()));
        return row.all();
    }

    const int16_t* m_enc_wave() const { return m_enc.line_coder().waveform(); }

    vt_vanc_teletext_encoder m_enc;
};

}  // namespace

TEST_F(TeletextSd, ZvbiSlicesTheBytesSent)
{
    ZvbiSlicer zvbi;
    ASSERT_NE(zvbi.services() & VBI_SLICED_TELETEXT_B, 0u);
    std::vector<std::vector<uint8_t>> packets;
    for (unsigned seed = 0; seed < 6; ++seed)
        packets.push_back(packet_bytes(seed));
    std::vector<uint8_t> zeros(43, 0x00), ones(43, 0xFF), alternate(43, 0xAA);
    zeros[0] = ones[0] = alternate[0] = 0xE4;
    packets.push_back(zeros);
    packets.push_back(ones);
    packets.push_back(alternate);
    for (size_t k = 0; k < packets.size(); ++k) {
        const auto words = encode(packets[k]);
        EXPECT_EQ(zvbi.slice(words), natural_order(packets[k])) << "packet " << k;
    }
}

TEST_F(TeletextSd, ZvbiFindsNothingWithoutTheFramingCode)
{
    // zvbi accepts a line only after the clock run-in and the framing code
    // 0x27 (0xE4 in DVB bit order): a wrong framing code is not teletext.
    ZvbiSlicer zvbi;
    for (uint8_t framing : {0x00, 0xE5, 0x1B}) {
        const auto words = encode(packet_bytes(3, framing));
        EXPECT_TRUE(zvbi.slice(words).empty()) << std::hex << +framing;
    }
}

TEST_F(TeletextSd, EveryLineIsWhatAFreshResamplerMakes)
{
    // Lines of varying packets, several frames long: each equals the line a
    // resampler set up for it alone gives, so nothing carries over from one
    // line to the next.
    const std::array<unsigned, 7> seeds{1, 2, 1, 5, 5, 9, 1};
    for (unsigned seed : seeds) {
        SCOPED_TRACE(seed);
        const auto words = encode(packet_bytes(seed));
        const auto y = fresh_resample(m_enc_wave());
        ASSERT_GE(y.size(), 705u);
        for (int i = 0; i < 720; ++i) {
            int expect = 16;
            if (i >= 4 && i < 709) {
                const int k = i - 4;
                expect = std::clamp((k == 0 ? -80 : k == 1 ? -68 : y[k]) + 88, 0, 255);
            }
            ASSERT_EQ(words[2 * i + 1], expect << 2) << "pixel " << i;
            ASSERT_EQ(words[2 * i], 0x200) << "pixel " << i;
        }
    }
}

TEST_F(TeletextSd, WaveformLevelsAndTiming)
{
    // 4 lead samples at black, the run-in 1010... at five samples a bit,
    // transitions through 3/4 and 0 of the levels.
    encode(packet_bytes(1));
    const int16_t* w = m_enc_wave();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w[i], -72);
    const int16_t first_cell[5] = {-72, -54, 0, 54, 72};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w[4 + i], first_cell[i]);
    const int16_t second_cell[5] = {72, 54, 0, -54, -72};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w[9 + i], second_cell[i]);
    // Framing code 0xE4 starts at sample 84: bits 1 1 1 0 0 1 0 0.
    const int bits[8] = {1, 1, 1, 0, 0, 1, 0, 0};
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(w[84 + 5 * b + 4], bits[b] ? 72 : -72) << b;
    // After the last bit: back to black, then silence.
    for (int i = 1808; i < 1844; ++i)
        EXPECT_EQ(w[i], -72) << i;
    for (int i = 1844; i < vt_vbi_teletex_encoder::kWaveSamples; ++i)
        ASSERT_EQ(w[i], 0) << i;
}

TEST_F(TeletextSd, SecondFieldAndLineNumbers)
{
    ZvbiSlicer zvbi;
    const std::vector<Unit> units{unit(1, true, 7), unit(2, false, 7), unit(3, true, 8)};
    const auto p = payload(units);
    int n = 0;
    ASSERT_TRUE(m_enc.next_data(p.data(), p.size(), n));
    ASSERT_EQ(n, 3);
    const struct {
        bool first;
        int line;
        size_t unit;
    } expect[] = {{true, 7, 0}, {true, 8, 2}, {false, 7, 1}};
    for (int i = 0; i < n; ++i) {
        bool first = false;
        int line = 0;
        ASSERT_TRUE(m_enc.get_line_info(i, first, line));
        EXPECT_EQ(first, expect[i].first);
        EXPECT_EQ(line, expect[i].line);
        Line16 row(kWidth);
        ASSERT_TRUE(m_enc.encode_line(i, row.words.get(), row.bytes()));
        EXPECT_EQ(zvbi.slice(row.all()), natural_order(units[expect[i].unit].bytes)) << i;
    }
}

TEST_F(TeletextSd, ShortRowIsNotWrittenPast)
{
    const auto p = payload({unit(4, true, 7)});
    int n = 0;
    ASSERT_TRUE(m_enc.next_data(p.data(), p.size(), n));
    Line16 row(300);  // exact size: a write past it trips the sanitizer
    EXPECT_FALSE(m_enc.encode_line(0, row.words.get(), row.bytes()));
    EXPECT_EQ(row.words[1], 16 << 2);
}

TEST(TeletextSdLineCoder, NeedsAResampler)
{
    vt_vbi_teletex_encoder coder;
    std::vector<uint8_t> line(1440, 0x33);
    const auto bytes = packet_bytes(1);
    EXPECT_FALSE(coder.encode(bytes.data(), line.data()));  // not initialised
    EXPECT_EQ(line, std::vector<uint8_t>(1440, 0x33));
    ASSERT_TRUE(coder.init());
    ASSERT_TRUE(coder.has_resampler());
    EXPECT_TRUE(coder.encode(bytes.data(), line.data()));
    coder.release();
    EXPECT_FALSE(coder.has_resampler());
    EXPECT_FALSE(coder.encode(bytes.data(), line.data()));
    // The bit-reversal table.
    for (unsigned v = 0; v < 256; ++v)
        ASSERT_EQ(coder.swap_table()[v], reverse((uint8_t)v)) << v;
}
