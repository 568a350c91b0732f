#include "vt_kr_capture/ANCParser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kWordMask = 0x3FF;

bool is_timing_reference(const uint16_t* w)
{
    return w[0] == 0x3FF && w[1] == 0x000 && w[2] == 0x000;
}
bool is_data_flag(const uint16_t* w)
{
    return w[0] == 0x000 && w[1] == 0x3FF && w[2] == 0x3FF;
}

// ST 299-1: the four HD audio data packet DIDs are groups 1 to 4.
constexpr int kHDAudioGroup1 = 0xE7;
// ST 272: audio data packets have odd DIDs 0xFF..0xF9; the even ones between
// them (0xFE..0xF8) are extended data packets and carry no samples.
bool is_sd_audio_data(uint8_t did)
{
    return did >= 0xF8 && (did & 1) != 0;
}

// ST 299-1 user data words read per packet: two clock words and four per
// channel.
constexpr int kHDAudioWords = 18;

}  // namespace

void ANCParser::reset()
{
    for (auto& kv : m_data)
        kv.second.clear();
    for (auto& kv : m_packets)
        kv.second.clear();
}

void ANCParser::addStream0(const unsigned char* data, int size, bool reset_lists)
{
    addStream(data, size, 0, reset_lists);
}

void ANCParser::addStream(const unsigned char* data, int size, unsigned char stream, bool reset_lists)
{
    if (reset_lists)
        reset();
    if (!data || size < 2)
        return;
    std::vector<uint16_t>& out = m_data[stream];
    const size_t count = (size_t)size / 2;
    const size_t old = out.size();
    out.resize(old + count);
    uint16_t* dst = out.data() + old;
    // A plane mostly holds one stream: take every word in one pass the
    // compiler can vectorise, and sort out other streams' words only when
    // the pass saw some.
    unsigned other = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(dst, data, count * 2);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = dst[i];
        dst[i] = w & kWordMask;
        other |= ((w >> 10) & 7u) ^ stream;
    }
#else
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = (uint16_t)(data[2 * i] | (data[2 * i + 1] << 8));
        dst[i] = w & kWordMask;
        other |= ((w >> 10) & 7u) ^ stream;
    }
#endif
    if (other == 0)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = (uint16_t)(data[2 * i] | (data[2 * i + 1] << 8));
        dst[kept] = w & kWordMask;
        kept += ((w >> 10) & 7) == stream;
    }
    out.resize(old + kept);
}

void ANCParser::parse(bool sd)
{
    for (auto& kv : m_data)
        parseStream(kv.first, kv.second, sd, m_packets[kv.first]);
}

void ANCParser::parseStream(unsigned char stream, const std::vector<uint16_t>& words, bool sd,
                            std::vector<ST291Header>& out)
{
    const size_t n = words.size();
    const uint16_t* w = words.data();
    int line = 0;
    size_t p = 0;
    while (n - p >= 3) {
        // A reference or flag starting at p, p+1 or p+2 has 0x000 or 0x3FF
        // at p+2: any other word there lets the scan move on by three.
        if (w[p + 2] != 0x000 && w[p + 2] != 0x3FF) {
            p += 3;
            continue;
        }
        const size_t remaining = n - p;
        if (is_timing_reference(w + p)) {
            if (remaining <= 5)
                return;
            if (sd) {
                p += 4;
            } else {
                // ST 292 line number: LN0 carries bits 0-6, LN1 bits 7-10.
                line = (((w[p + 5] >> 2) & 0xF) << 7) | ((w[p + 4] >> 2) & 0x7F);
                p += 6;
            }
            continue;
        }
        if (is_data_flag(w + p)) {
            if (remaining <= 6)
                return;
            const uint8_t dc = (uint8_t)w[p + 5];
            // DC user data words and the checksum must follow the DC word.
            if (remaining - 6 < (size_t)dc + 1)
                return;
            uint16_t sum = (uint16_t)(w[p + 3] + w[p + 4] + w[p + 5]);
            for (size_t i = 0; i < dc; ++i)
                sum = (uint16_t)(sum + w[p + 6 + i]);
            const size_t cs_at = p + 6 + dc;
            if ((sum & 0x1FF) == (w[cs_at] & 0x1FF)) {
                ST291Header h;
                h.did = (uint8_t)w[p + 3];
                h.sdid = (uint8_t)w[p + 4];
                h.dc = dc;
                h.stream = stream;
                h.line = line;
                h.uwoffset = (int)(p + 6);
                h.csok = true;
                out.push_back(h);
                p = cs_at + 1;
            } else {
                // A flag inside a damaged packet's data is still found.
                ++p;
            }
            continue;
        }
        ++p;
    }
}

ANCParser::ST291Header ANCParser::findPacket(unsigned char stream, unsigned char did, int& pos)
{
    const std::vector<ST291Header>& list = m_packets[stream];
    if (pos >= 0) {
        for (size_t i = (size_t)pos; i < list.size(); ++i) {
            if (list[i].did == did) {
                pos = (int)i;
                return list[i];
            }
        }
    }
    pos = -1;
    return ST291Header();
}

int ANCParser::extractData8bit(const ST291Header& header, unsigned char* buf, int maxsize)
{
    if (!buf || header.dc == 0 || maxsize < 1 || header.stream < 0 || header.stream > 7 || header.uwoffset < 0)
        return 0;
    // The header may come from before a reset: read only words that exist.
    const auto it = m_data.find((uint8_t)header.stream);
    if (it == m_data.end() || (size_t)header.uwoffset >= it->second.size())
        return 0;
    const size_t avail = it->second.size() - (size_t)header.uwoffset;
    const int n = (int)std::min<size_t>({(size_t)header.dc, (size_t)maxsize, avail});
    const uint16_t* w = it->second.data() + header.uwoffset;
    for (int i = 0; i < n; ++i)
        buf[i] = (unsigned char)w[i];
    return n;
}

bool ANCParser::extractTimeCode(const unsigned char* data, int size, bool sd, v4l2_corvane_timecode_type type,
                                v4l2_timecode& tc)
{
    if (type != V4L2_CORVANE_TIMECODE_LTC && type != V4L2_CORVANE_TIMECODE_VITC && type != V4L2_CORVANE_TIMECODE_ANY)
        return false;
    const unsigned char stream = sd ? 0 : 1;
    addStream(data, size, stream, true);
    parse(sd);

    int pos = 0;
    for (;;) {
        const ST291Header h = findPacket(stream, 0x60, pos);
        if (pos < 0 || h.sdid != 0x60 || h.dc == 0)
            return false;
        unsigned char b[32];
        if (extractData8bit(h, b, sizeof b) != 16) {
            ++pos;
            continue;
        }
        uint64_t W = 0;
        unsigned dbb1 = 0;
        for (int i = 0; i < 16; ++i) {
            W |= (uint64_t)((b[i] >> 4) & 0xF) << (4 * i);
            if (i < 8)
                dbb1 |= ((b[i] >> 3) & 1u) << i;
        }
        // ST 12-2 DBB1 payload type: 0x00 LTC, 0x01/0x02 VITC (lines 1 and 2).
        const bool kind_ok = type == V4L2_CORVANE_TIMECODE_ANY || (type == V4L2_CORVANE_TIMECODE_LTC && dbb1 == 0x00) ||
                             (type == V4L2_CORVANE_TIMECODE_VITC && (dbb1 == 0x01 || dbb1 == 0x02));
        if (!kind_ok) {
            ++pos;
            continue;
        }
        auto bits = [W](int from, int count) { return (unsigned)((W >> from) & ((1u << count) - 1)); };
        std::memset(&tc, 0, sizeof tc);
        tc.type = V4L2_TC_TYPE_25FPS;
        tc.frames = (uint8_t)(bits(0, 4) + 10 * bits(8, 2));
        tc.seconds = (uint8_t)(bits(16, 4) + 10 * bits(24, 3));
        tc.minutes = (uint8_t)(bits(32, 4) + 10 * bits(40, 3));
        tc.hours = (uint8_t)(bits(48, 4) + 10 * bits(56, 2));
        tc.flags = (bits(10, 1) ? V4L2_TC_FLAG_DROPFRAME : 0u) | (bits(11, 1) ? V4L2_TC_FLAG_COLORFRAME : 0u);
        tc.userbits[0] = (uint8_t)(bits(12, 4) << 4 | bits(4, 4));
        tc.userbits[1] = (uint8_t)(bits(28, 4) << 4 | bits(20, 4));
        tc.userbits[2] = (uint8_t)(bits(44, 4) << 4 | bits(36, 4));
        tc.userbits[3] = (uint8_t)(bits(60, 4) << 4 | bits(52, 4));
        return true;
    }
}

int ANCParser::extractHDAudioPCM(unsigned int* samples, int channels, int maxsamples)
{
    if (!samples || channels < 1 || channels > 16 || maxsamples < 1)
        return 0;
    const auto pk = m_packets.find(0);
    const auto wd = m_data.find(0);
    if (pk == m_packets.end() || wd == m_data.end())
        return 0;
    const std::vector<uint16_t>& words = wd->second;
    const int groups = (channels - 1) / 4;
    int n[4] = {0, 0, 0, 0};
    for (const ST291Header& h : pk->second) {
        const int g = kHDAudioGroup1 - h.did;
        if (g < 0 || g > groups || n[g] >= maxsamples)
            continue;
        // A packet shorter than its clock and channel words holds no whole
        // sample; reading it would take words of whatever follows.
        if (h.dc < kHDAudioWords || (size_t)h.uwoffset + kHDAudioWords > words.size())
            continue;
        const uint16_t* u = words.data() + h.uwoffset + 2;
        for (int k = 0; k < 4; ++k) {
            const int c = 4 * g + k;
            if (c >= channels)
                break;
            const uint16_t* x = u + 4 * k;
            const unsigned s =
                ((x[0] >> 4) & 0xFu) | ((x[1] & 0xFFu) << 4) | ((x[2] & 0xFFu) << 12) | ((x[3] & 0xFu) << 20);
            samples[(size_t)n[g] * channels + c] = s;
        }
        ++n[g];
    }
    return n[0];
}

int ANCParser::extractSDAudioPCM(unsigned int* samples, int channels, int maxsamples)
{
    if (!samples || channels < 1 || channels > 16 || maxsamples < 1)
        return 0;
    const auto pk = m_packets.find(0);
    const auto wd = m_data.find(0);
    if (pk == m_packets.end() || wd == m_data.end())
        return 0;
    const std::vector<uint16_t>& words = wd->second;
    const int groups = (channels - 1) / 4;
    int m[16] = {};
    for (const ST291Header& h : pk->second) {
        if (!is_sd_audio_data(h.did))
            continue;
        const int g = (0xFF - h.did) >> 1;
        if (g > groups || m[4 * g] >= maxsamples || h.dc <= 2)
            continue;
        if ((size_t)h.uwoffset + h.dc > words.size())
            continue;
        const uint16_t* u = words.data() + h.uwoffset;
        const int triplets = h.dc / 3;
        for (int t = 0; t < triplets; ++t) {
            const uint16_t* x = u + 3 * t;
            const int c = 4 * g + ((x[0] >> 1) & 3);
            if (c >= channels || m[c] >= maxsamples)
                continue;
            const unsigned s = ((x[0] >> 3) & 0x3Fu) | ((x[1] & 0x1FFu) << 6) | ((x[2] & 0x1Fu) << 15);
            samples[(size_t)m[c] * channels + c] = s << 4;
            ++m[c];
        }
    }
    return m[0];
}
