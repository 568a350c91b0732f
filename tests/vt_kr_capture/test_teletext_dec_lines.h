#pragma once
// Teletext test lines: SD lines of System B teletext rendered by libzvbi
// (and a waveform of our own where zvbi cannot be told to go wrong), the
// OP-47 subtitling distribution packet of RDD 8, and DVB data units as
// EN 300 472 lays them out.
#include <libzvbi.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ttx_test {

constexpr int kSdPixels = 720;
constexpr int kSdBytes = 2 * kSdPixels;
// zvbi's 0H offset at which its teletext starts a few pixels into the
// 720-pixel line, where the board delivers it.
constexpr int kZvbiOffset = 132;

inline uint8_t reverse_bits(uint8_t v)
{
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
        if (v & (1 << b))
            r |= (uint8_t)(0x80 >> b);
    return r;
}

// 42 bytes of a teletext packet in transmission order (LSB first), seeded.
inline std::vector<uint8_t> packet_bytes(unsigned seed)
{
    std::vector<uint8_t> d(42);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : d) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    return d;
}

inline vbi_sampling_par zvbi_par(int offset)
{
    vbi_sampling_par sp;
    std::memset(&sp, 0, sizeof sp);
    sp.scanning = 625;
    sp.sampling_format = VBI_PIXFMT_UYVY;
    sp.sampling_rate = 13500000;
    sp.bytes_per_line = kSdBytes;
    sp.offset = offset;
    sp.start[0] = 7;
    sp.count[0] = 1;
    sp.start[1] = 320;
    sp.count[1] = 1;
    sp.interlaced = FALSE;
    sp.synchronous = TRUE;
    return sp;
}

// Two 8-bit UYVY lines (line 7 of each field) with the packet on the first;
// black elsewhere. noise: amplitude of zvbi's band-limited noise, 0 for none
// (zvbi renders and adds noise on luma-only lines; chroma is then 128).
inline std::vector<uint8_t> zvbi_image(const std::vector<uint8_t>& data42, int offset = kZvbiOffset, int white = 235,
                                       unsigned noise = 0, unsigned seed = 1)
{
    vbi_sampling_par sp = zvbi_par(offset);
    sp.sampling_format = VBI_PIXFMT_YUV420;
    sp.bytes_per_line = kSdPixels;
    std::vector<uint8_t> luma(2 * kSdPixels, 16);
    vbi_sliced sl;
    std::memset(&sl, 0, sizeof sl);
    sl.id = VBI_SLICED_TELETEXT_B;
    sl.line = 7;
    std::memcpy(sl.data, data42.data(), 42);
    if (!vbi_raw_video_image(luma.data(), luma.size(), &sp, 16, 16, white, 0x000000FF, FALSE, &sl, 1))
        return {};
    if (noise && !vbi_raw_add_noise(luma.data(), &sp, 0, 5000000, noise, seed))
        return {};
    std::vector<uint8_t> raw(2 * kSdBytes);
    for (size_t k = 0; k < luma.size(); ++k) {
        raw[2 * k] = 128;
        raw[2 * k + 1] = luma[k];
    }
    return raw;
}

// zvbi's raw decoder for teletext on zvbi_par's two lines; false when zvbi
// refuses the parameters. Destroy with vbi_raw_decoder_destroy.
inline bool zvbi_decoder_init(vbi_raw_decoder& rd, int offset = kZvbiOffset)
{
    vbi_raw_decoder_init(&rd);
    const vbi_sampling_par sp = zvbi_par(offset);
    rd.scanning = sp.scanning;
    rd.sampling_format = sp.sampling_format;
    rd.sampling_rate = sp.sampling_rate;
    rd.bytes_per_line = sp.bytes_per_line;
    rd.offset = sp.offset;
    rd.start[0] = sp.start[0];
    rd.count[0] = sp.count[0];
    rd.start[1] = sp.start[1];
    rd.count[1] = sp.count[1];
    rd.interlaced = sp.interlaced;
    rd.synchronous = sp.synchronous;
    return vbi_raw_decoder_add_services(&rd, VBI_SLICED_TELETEXT_B, 0) != 0;
}

// zvbi's own slicer over the first line of a zvbi_image: the 42 bytes, or
// nothing when it finds no teletext.
inline std::vector<uint8_t> zvbi_decode(std::vector<uint8_t> raw, int offset = kZvbiOffset)
{
    vbi_raw_decoder rd;
    std::vector<uint8_t> out;
    if (zvbi_decoder_init(rd, offset)) {
        vbi_sliced sliced[2];
        const int n = vbi_raw_decode(&rd, raw.data(), sliced);
        for (int i = 0; i < n; ++i)
            if (sliced[i].line == 7 && (sliced[i].id & VBI_SLICED_TELETEXT_B))
                out.assign(sliced[i].data, sliced[i].data + 42);
    }
    vbi_raw_decoder_destroy(&rd);
    return out;
}

// The 8-bit line as the board's 10-bit samples.
inline std::vector<uint16_t> to_10bit(const uint8_t* uyvy8, size_t n = kSdBytes)
{
    std::vector<uint16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (uint16_t)(uyvy8[i] << 2);
    return s;
}

// Transmitted bits of a line (LSB of each byte first): clock run-in 0x55
// 0x55, framing code, 42 bytes. Levels 0..1 per bit; 0.5 sits on the slicing
// level.
inline std::vector<double> teletext_bits(const std::vector<uint8_t>& data42, uint8_t framing = 0x27)
{
    std::vector<uint8_t> bytes{0x55, 0x55, framing};
    bytes.insert(bytes.end(), data42.begin(), data42.end());
    std::vector<double> bits;
    for (uint8_t b : bytes)
        for (int k = 0; k < 8; ++k)
            bits.push_back((b >> k) & 1 ? 1.0 : 0.0);
    return bits;
}

// A 720-pixel 8-bit UYVY line with the bits at 6.9375 Mbit/s sampled at
// 13.5 MHz, raised-cosine transitions between bit centres; bit 0 starts at
// pixel `start` (may be fractional or negative). Black 16, high `high`.
inline std::vector<uint8_t> synth_line(const std::vector<double>& bits, double start, int high = 160)
{
    const double bitsPerPixel = 6.9375 / 13.5;
    auto level = [&](long b) { return b < 0 || b >= (long)bits.size() ? 0.0 : bits[(size_t)b]; };
    std::vector<uint8_t> line(kSdBytes);
    for (int k = 0; k < kSdPixels; ++k) {
        const double t = (k - start) * bitsPerPixel - 0.5;  // in bits, from bit 0's centre
        const long b = (long)std::floor(t);
        const double f = t - (double)b;
        const double w = (1 - std::cos(3.14159265358979323846 * f)) / 2;
        const double v = level(b) + (level(b + 1) - level(b)) * w;
        line[2 * k] = 128;
        line[2 * k + 1] = (uint8_t)std::lround(16 + v * (high - 16));
    }
    return line;
}

// The DVB data unit expected for a packet in transmission order.
inline std::vector<uint8_t> dvb_unit(uint8_t id, bool firstField, unsigned line, uint8_t framingDvb,
                                     const std::vector<uint8_t>& data42DvbOrder)
{
    std::vector<uint8_t> u{id, 0x2C, (uint8_t)((firstField ? 0xE0 : 0xC0) | (line & 0x1F)), framingDvb};
    u.insert(u.end(), data42DvbOrder.begin(), data42DvbOrder.end());
    return u;
}

inline std::vector<uint8_t> reversed(const std::vector<uint8_t>& v)
{
    std::vector<uint8_t> r;
    for (uint8_t b : v)
        r.push_back(reverse_bits(b));
    return r;
}

// One teletext packet of an OP-47 SDP: its descriptor (line in bits 0-4,
// bit 7 set for the second field) and 43 bytes, framing code first.
struct SdpPacket {
    uint8_t descriptor;
    std::vector<uint8_t> bytes43;
};

// Subtitling distribution packet (RDD 8): identifier 0x51 0x15, length,
// format code 0x02, five packet descriptors, 45-byte blocks (run-in 0x55
// 0x55, framing code, 42 bytes), footer 0x74, sequence counter, checksum.
inline std::vector<uint8_t> sdp(const std::vector<SdpPacket>& packets, uint16_t seq = 1)
{
    std::vector<uint8_t> d{0x51, 0x15, (uint8_t)(45 * packets.size() + 13), 0x02};
    for (size_t k = 0; k < 5; ++k)
        d.push_back(k < packets.size() ? packets[k].descriptor : 0);
    for (const auto& p : packets) {
        d.push_back(0x55);
        d.push_back(0x55);
        d.insert(d.end(), p.bytes43.begin(), p.bytes43.end());
    }
    d.push_back(0x74);
    d.push_back((uint8_t)(seq >> 8));
    d.push_back((uint8_t)seq);
    unsigned sum = 0;
    for (uint8_t b : d)
        sum += b;
    d.push_back((uint8_t)(0x100 - (sum & 0xFF)));
    return d;
}

}  // namespace ttx_test
