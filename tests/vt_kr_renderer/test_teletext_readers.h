#pragma once
// Reading teletext back out of 16-bit VBI lines with code nobody here
// wrote: libzvbi's raw decoder slices an SD line's waveform, and the OP-47
// subtitling distribution packets of an HD line (found by GStreamer's VBI
// parser) are decoded as SMPTE RDD 8 lays them out.
#include <libzvbi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_teletext_enc_units.h"

namespace tt_test {

// libzvbi slices teletext B out of an 8-bit luma line of 720 samples at
// 13.5 MHz whose first sample lies 132 samples (9.78 us) after 0H, as in
// BT.601.
class ZvbiSlicer {
public:
    static constexpr int kWidth = 720;

    ZvbiSlicer()
    {
        vbi_raw_decoder_init(&m_rd);
        m_rd.scanning = 625;
        m_rd.sampling_format = VBI_PIXFMT_YUV420;  // one luma byte a sample
        m_rd.sampling_rate = 13500000;
        m_rd.bytes_per_line = kWidth;
        m_rd.offset = 132;
        m_rd.start[0] = 7;
        m_rd.count[0] = 1;
        m_rd.start[1] = 320;
        m_rd.count[1] = 1;
        m_rd.interlaced = FALSE;
        m_rd.synchronous = TRUE;
        m_services = vbi_raw_decoder_add_services(&m_rd, VBI_SLICED_TELETEXT_B, 0);
    }
    ~ZvbiSlicer() { vbi_raw_decoder_destroy(&m_rd); }
    ZvbiSlicer(const ZvbiSlicer&) = delete;
    ZvbiSlicer& operator=(const ZvbiSlicer&) = delete;
    unsigned services() const { return m_services; }

    // The 42 bytes after the framing code of a line of 16-bit samples
    // (chroma and luma interleaved), as zvbi gives them (first transmitted
    // bit in bit 0); empty when it found no clock run-in and framing code.
    std::vector<uint8_t> slice(const std::vector<uint16_t>& words)
    {
        std::vector<uint8_t> raw(2 * kWidth, 16);  // second field's line: black
        for (int i = 0; i < kWidth && static_cast<size_t>(2 * i + 1) < words.size(); ++i)
            raw[static_cast<size_t>(i)] = (uint8_t)(words[2 * static_cast<size_t>(i) + 1] >> 2);
        vbi_sliced sliced[2];
        const int n = vbi_raw_decode(&m_rd, raw.data(), sliced);
        if (n != 1)
            return {};
        EXPECT_NE(sliced[0].id & VBI_SLICED_TELETEXT_B, 0u);
        EXPECT_EQ(sliced[0].line, 7u);
        return {sliced[0].data, sliced[0].data + 42};
    }

private:
    vbi_raw_decoder m_rd;
    unsigned m_services = 0;
};

// One subtitling distribution packet read as RDD 8 lays it out: the data
// units it carries (field from bit 7 of each packet descriptor: set for the
// first field) and its footer counter.
struct Sdp {
    std::vector<std::vector<uint8_t>> units;
    uint16_t counter = 0;
};

inline Sdp read_sdp(const std::vector<uint8_t>& w)
{
    Sdp s;
    EXPECT_GE(w.size(), 58u);
    if (w.size() < 58)
        return s;
    EXPECT_EQ(w[0], 0x51);
    EXPECT_EQ(w[1], 0x15);
    EXPECT_EQ(w[2], w.size());  // length counts every user data word
    EXPECT_EQ(w[3], 0x02);      // WST teletext
    unsigned sum = 0;
    for (uint8_t v : w)
        sum += v;
    EXPECT_EQ(sum & 0xFF, 0u) << "SDP checksum";
    const size_t n = (w.size() - 13) / 45;
    EXPECT_EQ(w.size(), 45 * n + 13);
    for (size_t k = 0; k < 5; ++k) {
        const uint8_t d = w[4 + k];
        if (k >= n) {
            EXPECT_EQ(d, 0) << "descriptor of a missing packet";
            continue;
        }
        const uint8_t* b = &w[9 + 45 * k];
        std::vector<uint8_t> unit{0x02, 0x2C, (uint8_t)(((d & 0x80) ? 0xE0 : 0xC0) | (d & 0x1F))};
        EXPECT_EQ(b[0], 0x55);
        EXPECT_EQ(b[1], 0x55);
        EXPECT_EQ(b[2], 0x27);
        for (int i = 2; i < 45; ++i)
            unit.push_back(reverse(b[i]));
        s.units.push_back(unit);
    }
    EXPECT_EQ(w[w.size() - 4], 0x74);
    s.counter = (uint16_t)(w[w.size() - 3] << 8 | w[w.size() - 2]);
    return s;
}

inline std::vector<uint16_t> luma(const std::vector<uint16_t>& words)
{
    std::vector<uint16_t> y;
    for (size_t i = 1; i < words.size(); i += 2)
        y.push_back(words[i]);
    return y;
}

}  // namespace tt_test
