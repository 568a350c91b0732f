#include "vtemu_content.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vtemu {

uint16_t anc_word(uint8_t value)
{
    const uint16_t p = static_cast<uint16_t>(__builtin_parity(value));
    return static_cast<uint16_t>(value | (p << 8) | ((p ^ 1u) << 9));
}

void append_anc_packet(std::vector<uint16_t>& out, uint8_t did, uint8_t sdid, const uint16_t* udw, size_t count)
{
    const uint8_t dc = static_cast<uint8_t>(count);
    out.push_back(0x000);
    out.push_back(0x3FF);
    out.push_back(0x3FF);
    uint32_t sum = 0;
    const uint16_t head[3] = {anc_word(did), anc_word(sdid), anc_word(dc)};
    for (uint16_t w : head) {
        out.push_back(w);
        sum += w & 0x1FF;
    }
    for (size_t i = 0; i < dc; ++i) {
        out.push_back(udw[i] & 0x3FF);
        sum += udw[i] & 0x1FF;
    }
    sum &= 0x1FF;
    out.push_back(static_cast<uint16_t>(sum | ((~sum >> 8) & 1u) << 9));
}

void draw_marker(uint8_t* row, int width, uint32_t value)
{
    for (int b = 0; b < marker_bits && (b + 1) * marker_block <= width; ++b) {
        const uint8_t y = (value >> (marker_bits - 1 - b)) & 1u ? 235 : 16;
        for (int x = b * marker_block; x < (b + 1) * marker_block; x += 2) {
            uint8_t* p = row + 2 * x;
            p[0] = 128;
            p[1] = y;
            p[2] = 128;
            p[3] = y;
        }
    }
}

bool read_marker(const uint8_t* row, int width, uint32_t& value)
{
    if (width < marker_bits * marker_block)
        return false;
    uint32_t v = 0;
    for (int b = 0; b < marker_bits; ++b) {
        // Sample the block's centre: scaling or field weaving blurs its edges.
        const int x = b * marker_block + marker_block / 2;
        const uint8_t y = row[2 * x + 1];
        int bit;
        if (y >= 200)
            bit = 1;
        else if (y <= 50)
            bit = 0;
        else
            return false;
        v = (v << 1) | static_cast<uint32_t>(bit);
    }
    value = v;
    return true;
}

void picture_painter::init(int width)
{
    if (width == m_width)
        return;
    m_width = width;
    m_row.assign(static_cast<size_t>(width) * 2, 0);
    // White, yellow, cyan, green, magenta, red, blue, black (75%, studio range).
    static const uint8_t bars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                       {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
    for (int x = 0; x < width; x += 2) {
        const auto& c = bars[(x * 8) / width];
        uint8_t* p = &m_row[static_cast<size_t>(x) * 2];
        p[0] = c[1];
        p[1] = c[0];
        p[2] = c[2];
        p[3] = c[0];
    }
}

int picture_painter::stripe_row(uint64_t frame, int rows)
{
    const int span = rows > stripe_height + 2 ? rows - stripe_height - 2 : 1;
    return 2 + static_cast<int>((frame * 4) % static_cast<uint64_t>(span));
}

int picture_painter::paint(uint8_t* mem, int stride, int rows, uint64_t frame, int field, bool both_field_markers,
                           int previous_stripe) const
{
    const size_t rowbytes = m_row.size();
    auto restore = [&](int r) {
        if (r >= 0 && r < rows)
            std::memcpy(mem + static_cast<size_t>(r) * stride, m_row.data(), rowbytes);
    };
    if (previous_stripe < 0) {
        for (int r = 0; r < rows; ++r)
            restore(r);
    } else {
        for (int r = previous_stripe; r < previous_stripe + stripe_height; ++r)
            restore(r);
    }
    const int stripe = stripe_row(frame, rows);
    for (int r = stripe; r < stripe + stripe_height && r < rows; ++r)
        std::memset(mem + static_cast<size_t>(r) * stride, 0xEB, rowbytes);
    const uint32_t base = static_cast<uint32_t>(frame << 1);
    if (rows > 0)
        draw_marker(mem, m_width, base | static_cast<uint32_t>(field));
    if (rows > 1) {
        if (both_field_markers)
            draw_marker(mem + stride, m_width, base | 1u);
        else
            draw_marker(mem + stride, m_width, base | static_cast<uint32_t>(field));
    }
    return stripe;
}

uint64_t audio_start(uint64_t frame, uint32_t num, uint32_t den)
{
    if (num == 0)
        return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(frame) * den * 48000 / num);
}

v4l2_timecode frame_timecode(uint64_t frame, uint32_t num, uint32_t den)
{
    v4l2_timecode tc;
    std::memset(&tc, 0, sizeof tc);
    const uint32_t fps = den ? (num + den - 1) / den : 25;
    const uint64_t f = frame % (static_cast<uint64_t>(fps) * 86400);
    tc.frames = static_cast<uint8_t>(f % fps);
    const uint64_t s = f / fps;
    tc.seconds = static_cast<uint8_t>(s % 60);
    tc.minutes = static_cast<uint8_t>((s / 60) % 60);
    tc.hours = static_cast<uint8_t>(s / 3600);
    switch (fps) {
    case 24:
        tc.type = V4L2_TC_TYPE_24FPS;
        break;
    case 25:
        tc.type = V4L2_TC_TYPE_25FPS;
        break;
    case 30:
        tc.type = V4L2_TC_TYPE_30FPS;
        break;
    case 50:
        tc.type = V4L2_TC_TYPE_50FPS;
        break;
    default:
        tc.type = V4L2_TC_TYPE_60FPS;
        break;
    }
    return tc;
}

void timecode_udw(const v4l2_timecode& tc, uint8_t dbb1, uint16_t out[16])
{
    // Frame counts above 39 (50/60 Hz) keep their units and the low two tens
    // bits, as the two-bit tens field allows.
    uint64_t w = 0;
    w |= static_cast<uint64_t>(tc.frames % 10);
    w |= static_cast<uint64_t>((tc.frames / 10) & 3) << 8;
    if (tc.flags & V4L2_TC_FLAG_DROPFRAME)
        w |= 1ull << 10;
    if (tc.flags & V4L2_TC_FLAG_COLORFRAME)
        w |= 1ull << 11;
    w |= static_cast<uint64_t>(tc.seconds % 10) << 16;
    w |= static_cast<uint64_t>((tc.seconds / 10) & 7) << 24;
    w |= static_cast<uint64_t>(tc.minutes % 10) << 32;
    w |= static_cast<uint64_t>((tc.minutes / 10) & 7) << 40;
    w |= static_cast<uint64_t>(tc.hours % 10) << 48;
    w |= static_cast<uint64_t>((tc.hours / 10) & 3) << 56;
    // User bits, low nibble first in each byte.
    const int ub_pos[8] = {4, 12, 20, 28, 36, 44, 52, 60};
    for (int i = 0; i < 4; ++i) {
        w |= static_cast<uint64_t>(tc.userbits[i] & 0xF) << ub_pos[2 * i];
        w |= static_cast<uint64_t>(tc.userbits[i] >> 4) << ub_pos[2 * i + 1];
    }
    for (int i = 0; i < 16; ++i) {
        uint8_t b = static_cast<uint8_t>(((w >> (4 * i)) & 0xF) << 4);
        if (i < 8 && ((dbb1 >> i) & 1u))
            b |= 0x08;
        out[i] = anc_word(b);
    }
}

namespace {

uint16_t nine_bit(uint32_t v)
{
    v &= 0x1FF;
    return static_cast<uint16_t>(v | (((v >> 8) & 1u) ^ 1u) << 9);
}

}  // namespace

void append_audio_packets(std::vector<uint16_t>& words, bool sd, int groups, uint64_t first, uint32_t count)
{
    append_audio_packets(words, sd, groups, first, count, nullptr, 0);
}

void append_audio_packets(std::vector<uint16_t>& words, bool sd, int groups, uint64_t first, uint32_t count,
                          const uint32_t* samples, uint32_t channels)
{
    // Channel c of period n: the given 24-bit word (silence past the given
    // channels), or the ramp.
    const auto sample = [&](int c, uint32_t n, uint64_t s) -> uint32_t {
        if (!samples)
            return ramp_sample(c, s);
        return static_cast<uint32_t>(c) < channels
                   ? samples[static_cast<size_t>(n) * channels + static_cast<uint32_t>(c)] & 0xFFFFFF
                   : 0u;
    };
    if (!sd) {
        // ST 299-1: one packet per group and sample period: two clock words,
        // four channels of four words, six ECC words.
        for (uint32_t n = 0; n < count; ++n) {
            const uint64_t s = first + n;
            for (int g = 0; g < groups; ++g) {
                uint16_t udw[24];
                udw[0] = anc_word(static_cast<uint8_t>(s & 0xFF));
                udw[1] = anc_word(static_cast<uint8_t>((s >> 8) & 0x1F));
                for (int k = 0; k < 4; ++k) {
                    const uint32_t x = sample(4 * g + k, n, s);
                    const bool z = (s % 192) == 0;
                    udw[2 + 4 * k] = anc_word(static_cast<uint8_t>(((x & 0xF) << 4) | (z ? 0x08 : 0)));
                    udw[3 + 4 * k] = anc_word(static_cast<uint8_t>((x >> 4) & 0xFF));
                    udw[4 + 4 * k] = anc_word(static_cast<uint8_t>((x >> 12) & 0xFF));
                    udw[5 + 4 * k] = anc_word(static_cast<uint8_t>((x >> 20) & 0xF));
                }
                for (int e = 0; e < 6; ++e)
                    udw[18 + e] = anc_word(0);
                append_anc_packet(words, static_cast<uint8_t>(0xE7 - g), static_cast<uint8_t>(1 + (s % 255)), udw, 24);
            }
        }
        return;
    }
    // ST 272: triplets of three 9-bit words per channel sample, up to 5 sample
    // periods (60 words) per packet.
    for (int g = 0; g < groups; ++g) {
        uint32_t n = 0;
        while (n < count) {
            const uint32_t periods = count - n < 5 ? count - n : 5;
            uint16_t udw[60];
            size_t u = 0;
            for (uint32_t p = 0; p < periods; ++p) {
                const uint64_t s = first + n + p;
                for (int k = 0; k < 4; ++k) {
                    const uint32_t x = sample(4 * g + k, n + p, s) >> 4;  // 20 bits
                    const uint32_t z = (k == 0 && s % 192 == 0) ? 1u : 0u;
                    udw[u++] = nine_bit(z | static_cast<uint32_t>(k) << 1 | (x & 0x3F) << 3);
                    udw[u++] = nine_bit((x >> 6) & 0x1FF);
                    udw[u++] = nine_bit((x >> 15) & 0x1F);
                }
            }
            append_anc_packet(words, static_cast<uint8_t>(0xFF - 2 * g), static_cast<uint8_t>(1 + (n % 255)), udw, u);
            n += periods;
        }
    }
}

void black_line(uint16_t* line, int samples)
{
    for (int i = 0; i < samples; ++i)
        line[i] = (i & 1) ? 64 : 512;
}

void put_packet(uint16_t* line, int samples, bool sd, uint8_t did, uint8_t sdid, const uint8_t* data, size_t count,
                std::vector<uint16_t>& scratch)
{
    uint16_t udw[255];
    count = count > 255 ? 255 : count;
    for (size_t i = 0; i < count; ++i)
        udw[i] = anc_word(data[i]);
    scratch.clear();
    append_anc_packet(scratch, did, sdid, udw, count);
    for (size_t i = 0; i < scratch.size(); ++i) {
        const size_t at = sd ? i : 2 * i + 1;
        if (at >= static_cast<size_t>(samples))
            break;
        line[at] = scratch[i];
    }
}

void vanc_test_line(uint16_t* line, int samples, bool sd, uint64_t frame)
{
    black_line(line, samples);
    uint16_t udw[8];
    for (int i = 0; i < 4; ++i)
        udw[i] = anc_word(static_cast<uint8_t>(frame >> (24 - 8 * i)));
    const char tag[4] = {'V', 'T', 'E', 'M'};
    for (int i = 0; i < 4; ++i)
        udw[4 + i] = anc_word(static_cast<uint8_t>(tag[i]));
    // Flag, DID, SDID, DC, 8 user words, checksum: built on the stack, as it
    // is drawn every frame.
    uint16_t pkt[3 + 3 + 8 + 1];
    pkt[0] = 0x000;
    pkt[1] = 0x3FF;
    pkt[2] = 0x3FF;
    pkt[3] = anc_word(test_packet_did);
    pkt[4] = anc_word(test_packet_sdid);
    pkt[5] = anc_word(8);
    uint32_t sum = (pkt[3] & 0x1FF) + (pkt[4] & 0x1FF) + (pkt[5] & 0x1FF);
    for (int i = 0; i < 8; ++i) {
        pkt[6 + i] = udw[i];
        sum += udw[i] & 0x1FF;
    }
    sum &= 0x1FF;
    pkt[14] = static_cast<uint16_t>(sum | ((~sum >> 8) & 1u) << 9);
    const size_t n = sizeof pkt / sizeof pkt[0];
    if (sd) {
        for (size_t i = 0; i < n && static_cast<int>(i) < samples; ++i)
            line[i] = pkt[i];
    } else {
        for (size_t i = 0; i < n && static_cast<int>(2 * i + 1) < samples; ++i)
            line[2 * i + 1] = pkt[i];
    }
}

size_t pack10(const uint16_t* in, size_t samples, uint8_t* out)
{
    const size_t groups = samples / 4;
    for (size_t g = 0; g < groups; ++g) {
        const uint64_t v =
            static_cast<uint64_t>(in[4 * g] & 0x3FF) | static_cast<uint64_t>(in[4 * g + 1] & 0x3FF) << 10 |
            static_cast<uint64_t>(in[4 * g + 2] & 0x3FF) << 20 | static_cast<uint64_t>(in[4 * g + 3] & 0x3FF) << 30;
        const uint32_t low = static_cast<uint32_t>(v);
        std::memcpy(out + 5 * g, &low, 4);  // little-endian host
        out[5 * g + 4] = static_cast<uint8_t>(v >> 32);
    }
    return groups * 5;
}

size_t unpack10(const uint8_t* in, size_t bytes, uint16_t* out, size_t max_samples)
{
    size_t groups = bytes / 5;
    if (groups > max_samples / 4)
        groups = max_samples / 4;
    for (size_t g = 0; g < groups; ++g) {
        uint64_t v = 0;
        for (int j = 0; j < 5; ++j)
            v |= static_cast<uint64_t>(in[5 * g + j]) << (8 * j);
        for (int k = 0; k < 4; ++k)
            out[4 * g + k] = static_cast<uint16_t>((v >> (10 * k)) & 0x3FF);
    }
    return groups * 4;
}

bool ts_source::open(const std::string& path)
{
    m_file.clear();
    m_pos = 0;
    m_started = false;
    m_unitSize = m_unitPos = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        m_file.insert(m_file.end(), buf, buf + n);
    std::fclose(f);
    // Keep whole packets only; a stream that is not 188-byte aligned is played
    // as it is, the receiver has to find the grid.
    if (m_file.size() < 188) {
        m_file.clear();
        return false;
    }
    return true;
}

void ts_source::fill(uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, ++m_nPackets) {
        uint8_t* p = out + 188 * i;
        if (!m_file.empty()) {
            for (size_t j = 0; j < 188; ++j) {
                p[j] = m_file[m_pos++];
                if (m_pos >= m_file.size())
                    m_pos = 0;
            }
            continue;
        }
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = static_cast<uint8_t>(0x10 | (m_nPackets & 0xF));
        for (size_t j = 4; j < 188; ++j)
            p[j] = static_cast<uint8_t>(m_nPackets + j);
    }
}

void ts_source::configure_stream(uint32_t packet_size, uint32_t garbage, uint32_t every, uint32_t offset)
{
    m_packetSize = packet_size == 204 ? 204 : 188;
    m_garbage = garbage > 4096 ? 4096 : garbage;
    m_every = every ? every : 1;
    m_offset = offset;
    m_unitSize = m_unitPos = 0;
    m_started = false;
}

void ts_source::next_unit()
{
    fill(m_unit, 1);
    size_t n = 188;
    if (m_packetSize == 204) {
        for (size_t i = 0; i < 16; ++i)
            m_unit[n++] = static_cast<uint8_t>(0xA0 + i);
    }
    if (m_garbage && m_nPackets % m_every == 0) {
        for (uint32_t i = 0; i < m_garbage; ++i) {
            m_noise = m_noise * 1664525u + 1013904223u;
            m_unit[n++] = static_cast<uint8_t>(m_noise >> 24);
        }
    }
    m_unitSize = n;
    m_unitPos = 0;
}

void ts_source::fill_stream(uint8_t* out, size_t bytes)
{
    if (!m_started) {
        m_started = true;
        for (uint32_t skip = m_offset; skip > 0;) {
            if (m_unitPos >= m_unitSize)
                next_unit();
            const size_t step = std::min<size_t>(skip, m_unitSize - m_unitPos);
            m_unitPos += step;
            skip -= static_cast<uint32_t>(step);
        }
    }
    size_t done = 0;
    while (done < bytes) {
        if (m_unitPos >= m_unitSize)
            next_unit();
        const size_t step = std::min(bytes - done, m_unitSize - m_unitPos);
        std::memcpy(out + done, m_unit + m_unitPos, step);
        done += step;
        m_unitPos += step;
    }
}

}  // namespace vtemu
