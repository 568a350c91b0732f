#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kDidScte104 = 0x41;
constexpr std::uint8_t kSdidScte104 = 0x07;

// ST 2010 payload descriptor: version 1 in bits 3-4; bit 2 marks a packet
// that continues the message of the packet before it, bit 1 a packet whose
// message goes on in the next one.
constexpr std::uint8_t kDescriptorVersion1 = 0x08;
constexpr std::uint8_t kDescriptorContinued = 0x04;
constexpr std::uint8_t kDescriptorFollowing = 0x02;

// Flag, DID, SDID, data count and descriptor before the message bytes, the
// checksum after them.
constexpr std::size_t kPacketOverhead = 8;

constexpr std::uint8_t kBlackChroma = 0x80;
constexpr std::uint8_t kBlackLuma = 0x10;

// Every byte value as a 10-bit word: bit 8 the even parity of bits 0-7,
// bit 9 its inverse.
struct ParityWords {
    std::uint16_t w[256];
    constexpr ParityWords() : w()
    {
        for (unsigned v = 0; v < 256; ++v) {
            unsigned ones = 0;
            for (unsigned b = v; b; b >>= 1)
                ones += b & 1u;
            w[v] = static_cast<std::uint16_t>(v + ((ones & 1u) ? 0x100 : 0x200));
        }
    }
};
constexpr ParityWords kParity;

std::uint16_t checksum_word(unsigned sum)
{
    sum &= 0x1FF;
    return static_cast<std::uint16_t>(sum | ((~sum & 0x100u) << 1));
}

// The bulk of every line, in blocks of 16 that the compiler turns into
// vector instructions.
void shift_run(std::uint16_t* __restrict dst, const std::uint8_t* __restrict src, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (std::size_t k = 0; k < 16; ++k)
            dst[i + k] = static_cast<std::uint16_t>(src[i + k] << 2);
    for (; i < n; ++i)
        dst[i] = static_cast<std::uint16_t>(src[i] << 2);
}

}  // namespace

std::uint8_t ByteOfValue(std::int16_t value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

bool ConvertSDIPacketsInUYVY8to10(std::uint16_t* dst, const std::uint8_t* src, std::size_t width)
{
    if (!dst || !src)
        return false;
    const std::size_t n = 2 * width;
    std::size_t i = 0;
    while (n - i > 6) {
        // Picture and blanking samples are never 0 in a line we build: jump
        // to the next zero byte, the only place a packet can start.
        const void* zero = std::memchr(src + i, 0, n - i - 6);
        const std::size_t at = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - src) : n - 6;
        shift_run(dst + i, src + i, at - i);
        i = at;
        if (!zero)
            break;
        if (src[i + 1] != 0xFF || src[i + 2] != 0xFF) {
            dst[i++] = 0;
            continue;
        }
        const std::size_t dc = src[i + 5];
        if (dc + 7 > n - i)
            return false;
        dst[i] = 0x000;
        dst[i + 1] = 0x3FF;
        dst[i + 2] = 0x3FF;
        unsigned sum = 0;
        for (std::size_t k = 3; k < 6 + dc; ++k) {
            const std::uint16_t w = kParity.w[src[i + k]];
            dst[i + k] = w;
            sum += w;
        }
        dst[i + 6 + dc] = checksum_word(sum);
        i += dc + 7;
    }
    shift_run(dst + i, src + i, n - i);
    return true;
}

bool ConvertSDIPacketsInYOnly8to10(std::uint16_t* dst, const std::uint8_t* src, std::size_t width)
{
    if (!dst || !src)
        return false;
    const std::size_t n = 2 * width;
    std::size_t i = 0;
    while (n - i > 13) {
        // As in SD: jump to the next zero byte. A zero chroma byte is no
        // flag; a zero luma byte may start one.
        const void* zero = std::memchr(src + i, 0, n - i - 13);
        if (!zero)
            break;
        const std::size_t z = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - src);
        const std::size_t at = z & ~static_cast<std::size_t>(1);
        shift_run(dst + i, src + i, at - i);
        i = at;
        if ((z & 1) == 0 || src[i + 3] != 0xFF || src[i + 5] != 0xFF) {
            dst[i] = static_cast<std::uint16_t>(src[i] << 2);
            dst[i + 1] = static_cast<std::uint16_t>(src[i + 1] << 2);
            i += 2;
            continue;
        }
        const std::size_t dc = src[i + 11];
        const std::size_t span = 2 * dc + 14;
        if (span > n - i)
            return false;
        // The chroma samples keep the line's 8-bit values throughout, the
        // flag pixels included, so nothing of an earlier frame stays behind.
        shift_run(dst + i, src + i, span);
        dst[i + 1] = 0x000;
        dst[i + 3] = 0x3FF;
        dst[i + 5] = 0x3FF;
        unsigned sum = 0;
        for (std::size_t k = 3; k < 6 + dc; ++k) {
            const std::uint16_t w = kParity.w[src[i + 2 * k + 1]];
            dst[i + 2 * k + 1] = w;
            sum += w;
        }
        dst[i + 2 * (6 + dc) + 1] = checksum_word(sum);
        i += span;
    }
    shift_run(dst + i, src + i, n - i);
    return true;
}

bool vt_vanc_scte104_encoder::init(bool isSD, std::size_t lines, std::size_t width)
{
    release();
    m_isSD = isSD;
    if (lines == 0 || lines > kMaxLines || width == 0 || width > kMaxWidth)
        return false;
    m_vLine.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        m_vLine.emplace_back(new std::uint8_t[2 * width]);
        fill(m_vLine.back().get(), 2 * width);
    }
    m_vPlaced.reserve(lines);
    m_nLineCount = lines;
    m_vbiDX = width;
    return true;
}

void vt_vanc_scte104_encoder::release()
{
    m_vPlaced.clear();
    m_vLine.clear();
    m_nLineCount = 0;
    m_vbiDX = 0;
}

void vt_vanc_scte104_encoder::fill(std::uint8_t* line, std::size_t size)
{
    if (!line)
        return;
    const std::size_t bytes = size & ~static_cast<std::size_t>(1);
    if (bytes == 0)
        return;
    line[0] = kBlackChroma;
    line[1] = kBlackLuma;
    // Double the black already written until the line is full.
    for (std::size_t done = 2; done < bytes;) {
        const std::size_t k = std::min(done, bytes - done);
        std::memcpy(line + done, line, k);
        done += k;
    }
}

std::size_t vt_vanc_scte104_encoder::line_payload(std::size_t stride) const
{
    // Words one packet may span: in SD all samples of the line, in HD its
    // luma samples; never more than the whole pixels of the view's line
    // (two 2-byte samples a pixel) hold, which is what `convert` writes.
    const std::size_t pixels = std::min(m_vbiDX, stride / 4);
    const std::size_t words = m_isSD ? 2 * pixels : pixels;
    if (words <= kPacketOverhead)
        return 0;
    return std::min(kMaxPayloadPerPacket, words - kPacketOverhead);
}

const std::vector<vt_vanc_scte104_encoder::vt_line_image>&
vt_vanc_scte104_encoder::encoder(const std::uint8_t* data, std::size_t size, std::size_t stride)
{
    m_vPlaced.clear();
    if (!data || size == 0) {
        m_eLastStatus = place_status::empty_message;
        return m_vPlaced;
    }
    if (m_nLineCount == 0) {
        m_eLastStatus = place_status::no_lines;
        return m_vPlaced;
    }
    // A message cut short would reach the receiver as a broken message (or
    // as a wrong one): it goes out whole or not at all.
    const std::size_t per_line = line_payload(stride);
    if (size > std::min(per_line * m_nLineCount, kMaxMessage)) {
        m_eLastStatus = place_status::too_long;
        ++m_nRefusedTooLong;
        return m_vPlaced;
    }

    const std::size_t step = m_isSD ? 1 : 2;
    const std::size_t first = m_isSD ? 0 : 1;
    std::size_t done = 0;
    for (std::size_t l = 0; l < m_nLineCount && done < size; ++l) {
        std::uint8_t* line = m_vLine[l].get();
        fill(line, 2 * m_vbiDX);
        const std::size_t p = std::min(per_line, size - done);
        std::uint8_t descriptor = kDescriptorVersion1;
        if (done > 0)
            descriptor |= kDescriptorContinued;
        if (done + p < size)
            descriptor |= kDescriptorFollowing;
        std::uint8_t* out = line + first;
        auto put = [&](std::uint8_t v) {
            *out = v;
            out += step;
        };
        put(0x00);
        put(0xFF);
        put(0xFF);
        put(kDidScte104);
        put(kSdidScte104);
        put(static_cast<std::uint8_t>(p + 1));
        put(descriptor);
        for (std::size_t k = 0; k < p; ++k)
            put(data[done + k]);
        put(0x00);  // the conversion writes the checksum here
        done += p;
        m_vPlaced.emplace_back(line, p + kPacketOverhead);
    }
    m_eLastStatus = place_status::placed;
    return m_vPlaced;
}

bool vt_vanc_scte104_encoder::convert(const std::uint8_t* line, std::size_t /*packet_words*/, std::uint16_t* dst,
                                      std::size_t dst_bytes) const
{
    if (!line || !dst)
        return false;
    const std::size_t pixels = std::min(m_vbiDX, dst_bytes / 4);
    return m_isSD ? ConvertSDIPacketsInUYVY8to10(dst, line, pixels) : ConvertSDIPacketsInYOnly8to10(dst, line, pixels);
}
