#include "vtcore/vt_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace VTSDK {

namespace {

using ConvertFn = void (*)(const unsigned char*, unsigned char*, std::size_t);

// The width pairs copyFrom converts; convert_to serves the same list but 16->32.
ConvertFn converterFor(unsigned from, unsigned to)
{
    if (from == 16 && to == 24)
        return sample_convert_16to24;
    if (from == 32 && to == 24)
        return sample_convert_32to24;
    if (from == 32 && to == 16)
        return sample_convert_32to16;
    if (from == 16 && to == 32)
        return sample_convert_16to32;
    return nullptr;
}

bool overlaps(const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn)
{
    return a < b + bn && b < a + an;
}

// Copies `bytes` bytes of each of `frames` frames. A fixed width lets the
// compiler turn the per-frame copy into a couple of moves, which is what keeps
// split and mux near memory bandwidth for the usual stereo pairs.
template <std::size_t N>
void copyFramesFixed(const unsigned char* src, std::size_t srcStride, unsigned char* dst, std::size_t dstStride,
                     std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(dst, src, N);
        src += srcStride;
        dst += dstStride;
    }
}

void copyFrames(const unsigned char* src, std::size_t srcStride, unsigned char* dst, std::size_t dstStride,
                std::size_t bytes, std::size_t frames)
{
    if (frames == 0 || bytes == 0)
        return;
    const std::size_t srcSpan = (frames - 1) * srcStride + bytes;
    const std::size_t dstSpan = (frames - 1) * dstStride + bytes;
    if (overlaps(src, srcSpan, dst, dstSpan)) {
        // A sound muxed or split into itself: keep the per-frame order and
        // let memmove cope with a frame overlapping itself.
        for (std::size_t i = 0; i < frames; ++i)
            std::memmove(dst + i * dstStride, src + i * srcStride, bytes);
        return;
    }
    switch (bytes) {
    case 2:
        copyFramesFixed<2>(src, srcStride, dst, dstStride, frames);
        return;
    case 3:
        copyFramesFixed<3>(src, srcStride, dst, dstStride, frames);
        return;
    case 4:
        copyFramesFixed<4>(src, srcStride, dst, dstStride, frames);
        return;
    case 6:
        copyFramesFixed<6>(src, srcStride, dst, dstStride, frames);
        return;
    case 8:
        copyFramesFixed<8>(src, srcStride, dst, dstStride, frames);
        return;
    case 12:
        copyFramesFixed<12>(src, srcStride, dst, dstStride, frames);
        return;
    case 16:
        copyFramesFixed<16>(src, srcStride, dst, dstStride, frames);
        return;
    default:
        for (std::size_t i = 0; i < frames; ++i)
            std::memcpy(dst + i * dstStride, src + i * srcStride, bytes);
    }
}

// Padding bytes between a frame's values and its block align are zeroed, so
// a padded layout never carries stale memory out as audio.
void zeroPadding(unsigned char* dst, std::size_t stride, std::size_t used, std::size_t frames)
{
    if (stride <= used)
        return;
    for (std::size_t i = 0; i < frames; ++i)
        std::memset(dst + i * stride + used, 0, stride - used);
}

}  // namespace

// ---- sample converters ----------------------------------------------------

void sample_convert_16to24(const unsigned char* src, unsigned char* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 2, dst += 3) {
        dst[0] = 0;
        dst[1] = src[0];
        dst[2] = src[1];
    }
}

void sample_convert_32to24(const unsigned char* src, unsigned char* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) {
        dst[0] = src[1];
        dst[1] = src[2];
        dst[2] = src[3];
    }
}

void sample_convert_32to16(const unsigned char* src, unsigned char* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 2) {
        dst[0] = src[2];
        dst[1] = src[3];
    }
}

void sample_convert_16to32(const unsigned char* src, unsigned char* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, src += 2, dst += 4) {
        dst[0] = 0;
        dst[1] = 0;
        dst[2] = src[0];
        dst[3] = src[1];
    }
}

// ---- VTSoundFormat ----------------------------------------------------------

VTSoundFormat::VTSoundFormat(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel)
{
    init(tag, frequency, bit_per_sample, channel);
}

VTSoundFormat::VTSoundFormat(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel,
                             uint16_t align)
{
    init(tag, frequency, bit_per_sample, channel, align);
}

bool VTSoundFormat::init(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel)
{
    return init(tag, frequency, bit_per_sample, channel, static_cast<uint16_t>((bit_per_sample / 8) * channel));
}

bool VTSoundFormat::init(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel, uint16_t align)
{
    m_tag = tag;
    m_channel = channel;
    m_frequency = frequency;
    // The byte rate counts channel values, not padding, and wraps in 32 bits
    // like the field that carries it.
    m_avr_byte_per_sec =
        static_cast<uint32_t>(frequency * static_cast<uint32_t>(bit_per_sample / 8) * static_cast<uint32_t>(channel));
    m_block_align = align;
    m_bit_per_sample = bit_per_sample;
    return true;
}

bool VTSoundFormat::isValid() const
{
    const bool width =
        m_bit_per_sample == 8 || m_bit_per_sample == 16 || m_bit_per_sample == 24 || m_bit_per_sample == 32;
    return width && m_channel != 0 && m_frequency != 0 && m_block_align != 0 && m_block_align >= frameBytes();
}

// ---- VTSound: construction --------------------------------------------------

VTSound::VTSound(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel)
{
    init(length, tag, frequency, bit_per_sample, channel);
}

VTSound::VTSound(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel,
                 uint16_t align)
{
    init(length, tag, frequency, bit_per_sample, channel, align);
}

VTSound::VTSound(std::size_t length, const VTSoundFormat& format)
{
    init(length, format);
}

VTSound::VTSound(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
                 uint16_t channel)
{
    init(pData, length, tag, frequency, bit_per_sample, channel);
}

VTSound::VTSound(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
                 uint16_t channel, uint16_t block_align)
{
    init(pData, length, tag, frequency, bit_per_sample, channel, block_align);
}

VTSound::VTSound(unsigned char* pData, std::size_t length, const VTSoundFormat& format)
{
    init(pData, length, format);
}

VTSound::VTSound(const VTSound& other)
{
    *this = other;
}

VTSound::VTSound(VTSound&& other) noexcept
{
    *this = std::move(other);
}

VTSound& VTSound::operator=(const VTSound& other)
{
    if (this == &other || other.size() == 0)
        return *this;
    if (!allocate(other.size(), other.m_format))
        return *this;
    std::memcpy(m_pData.get(), other.m_pData.get(), other.size());
    m_nSamples = other.m_nSamples;
    return *this;
}

VTSound& VTSound::operator=(VTSound&& other) noexcept
{
    if (this == &other)
        return *this;
    m_pData = std::move(other.m_pData);
    m_nSamples = other.m_nSamples;
    m_format = other.m_format;
    other.m_pData.dealloc();
    other.m_nSamples = 0;
    other.m_format = VTSoundFormat();
    return *this;
}

bool VTSound::allocate(std::size_t length, const VTSoundFormat& format)
{
    if (length == 0 || !format.isValid())
        return false;
    m_pData.alloc(length, 8);
    m_format = format;
    m_nSamples = 0;
    return true;
}

bool VTSound::wrap(unsigned char* pData, std::size_t length, const VTSoundFormat& format)
{
    if (pData == nullptr || length == 0 || !format.isValid())
        return false;
    m_pData.attach(pData, length);
    m_format = format;
    m_nSamples = length / format.block_align();
    return true;
}

bool VTSound::init(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel)
{
    return allocate(length, VTSoundFormat(tag, frequency, bit_per_sample, channel));
}

bool VTSound::init(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel,
                   uint16_t align)
{
    return allocate(length, VTSoundFormat(tag, frequency, bit_per_sample, channel, align));
}

bool VTSound::init(std::size_t length, const VTSoundFormat& format)
{
    return allocate(length, format);
}

bool VTSound::init(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
                   uint16_t channel)
{
    return wrap(pData, length, VTSoundFormat(tag, frequency, bit_per_sample, channel));
}

bool VTSound::init(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
                   uint16_t channel, uint16_t block_align)
{
    return wrap(pData, length, VTSoundFormat(tag, frequency, bit_per_sample, channel, block_align));
}

bool VTSound::init(unsigned char* pData, std::size_t length, const VTSoundFormat& format)
{
    return wrap(pData, length, format);
}

uint64_t VTSound::bufferFrames() const
{
    if (!m_format.isValid())
        return 0;
    return size() / m_format.block_align();
}

uint64_t VTSound::framesOrBuffer() const
{
    const uint64_t frames = bufferFrames();
    return (m_nSamples == 0 || m_nSamples > frames) ? frames : m_nSamples;
}

// ---- VTSound: filling -------------------------------------------------------

bool VTSound::silense(uint64_t nSampleCnt)
{
    const uint64_t frames = bufferFrames();
    if (nSampleCnt == 0) {
        m_nSamples = 0;
        return true;
    }
    if (frames == 0)
        return false;
    if (nSampleCnt <= frames) {
        std::memset(data(), 0, nSampleCnt * m_format.block_align());
        m_nSamples = nSampleCnt;
        return true;
    }
    std::memset(data(), 0, size());
    m_nSamples = frames;
    return false;
}

bool VTSound::silense(uint64_t nSampleOffset, uint64_t nSampleCnt)
{
    const uint64_t frames = bufferFrames();
    if (frames == 0 || nSampleCnt == 0)
        return false;
    const std::size_t ba = m_format.block_align();
    // Frames between the valid ones and the stretch become valid too, so
    // they are silenced with it rather than handed out as stale bytes.
    const uint64_t from = std::min(m_nSamples, nSampleOffset);
    if (nSampleOffset <= frames && nSampleCnt <= frames - nSampleOffset) {
        const uint64_t stop = nSampleOffset + nSampleCnt;
        std::memset(data() + from * ba, 0, (stop - from) * ba);
        m_nSamples = std::max(m_nSamples, stop);
        return true;
    }
    const std::size_t fromByte = std::min<uint64_t>(from, frames) * ba;
    std::memset(data() + fromByte, 0, size() - fromByte);
    m_nSamples = frames;
    return false;
}

bool VTSound::copy(const void* ptr, std::size_t ln)
{
    if (!m_format.isValid() || (ptr == nullptr && ln != 0))
        return false;
    const std::size_t ba = m_format.block_align();
    if (ln > size()) {
        std::memmove(data(), ptr, size());
        m_nSamples = size() / ba;
        return false;
    }
    if (ln != 0)
        std::memmove(data(), ptr, ln);
    m_nSamples = ln / ba;
    return true;
}

bool VTSound::markFilled(uint64_t nSampleCnt)
{
    const uint64_t frames = bufferFrames();
    if (nSampleCnt <= frames) {
        m_nSamples = nSampleCnt;
        return true;
    }
    m_nSamples = frames;
    return false;
}

// ---- VTSound: channels and widths -------------------------------------------

VTSound VTSound::split(int nIndex, int nChannels) const
{
    VTSound result;
    if (nIndex < 0 || nChannels <= 0 || (nChannels & 1) != 0 || !m_format.isValid())
        return result;
    if ((static_cast<int64_t>(nIndex) + 1) * nChannels > m_format.channels())
        return result;
    const uint64_t n = framesOrBuffer();
    if (n == 0)
        return result;
    const std::size_t bps = m_format.bit_per_sample() / 8;
    const std::size_t bytes = bps * static_cast<std::size_t>(nChannels);
    // Fits: nChannels is at most the source's channels, whose frame fits 16 bits.
    const VTSoundFormat fmt(0, m_format.frequency(), m_format.bit_per_sample(), static_cast<uint16_t>(nChannels));
    if (!result.allocate(bytes * n, fmt))
        return VTSound();
    copyFrames(data() + static_cast<std::size_t>(nIndex) * bytes, m_format.block_align(), result.data(), bytes, bytes,
               n);
    result.m_nSamples = n;
    return result;
}

bool VTSound::splitFrom(const VTSound& source, int nMonoIndex, bool bClearTail)
{
    const VTSoundFormat& src = source.m_format;
    if (src.frequency() != m_format.frequency() || src.bit_per_sample() != m_format.bit_per_sample() ||
        src.tag() != m_format.tag())
        return false;
    if (!src.isValid() || !m_format.isValid() || source.size() == 0 || size() == 0)
        return false;
    if (nMonoIndex < 0 || static_cast<int64_t>(nMonoIndex) + m_format.channels() > src.channels())
        return false;
    const uint64_t nDst = framesOrBuffer();
    const uint64_t n = std::min(source.framesOrBuffer(), nDst);
    const std::size_t bps = m_format.bit_per_sample() / 8;
    const std::size_t used = m_format.frameBytes();
    const std::size_t ba = m_format.block_align();
    copyFrames(source.data() + static_cast<std::size_t>(nMonoIndex) * bps, src.block_align(), data(), ba, used, n);
    zeroPadding(data(), ba, used, n);
    if (bClearTail) {
        std::memset(data() + n * ba, 0, (nDst - n) * ba);
        m_nSamples = nDst;
    } else {
        m_nSamples = n;
    }
    return true;
}

bool VTSound::mux(int nChannelTo, int nChannelFrom, int nChannelCnt, const VTSound& srcFrame)
{
    const VTSoundFormat& src = srcFrame.m_format;
    if (src.frequency() != m_format.frequency() || src.bit_per_sample() != m_format.bit_per_sample() ||
        src.tag() != m_format.tag())
        return false;
    if (!src.isValid() || !m_format.isValid() || srcFrame.size() == 0 || size() == 0)
        return false;
    if (nChannelTo < 0 || nChannelFrom < 0 || nChannelCnt <= 0)
        return false;
    if (static_cast<int64_t>(nChannelTo) + nChannelCnt > m_format.channels() ||
        static_cast<int64_t>(nChannelFrom) + nChannelCnt > src.channels())
        return false;
    const std::size_t frames = std::min(srcFrame.bufferFrames(), bufferFrames());
    const std::size_t bps = m_format.bit_per_sample() / 8;
    copyFrames(srcFrame.data() + static_cast<std::size_t>(nChannelFrom) * bps, src.block_align(),
               data() + static_cast<std::size_t>(nChannelTo) * bps, m_format.block_align(),
               static_cast<std::size_t>(nChannelCnt) * bps, frames);
    return true;
}

bool VTSound::copyFrom(const VTSound& source)
{
    const VTSoundFormat& src = source.m_format;
    if (src.frequency() != m_format.frequency() || src.channels() != m_format.channels() || src.tag() != m_format.tag())
        return false;
    if (!src.isValid() || !m_format.isValid() || size() == 0)
        return false;
    const uint64_t n = std::min(source.framesOrBuffer(), framesOrBuffer());
    m_nSamples = n;
    const std::size_t ba = m_format.block_align();
    const std::size_t used = m_format.frameBytes();
    if (src.bit_per_sample() == m_format.bit_per_sample()) {
        if (src.block_align() == ba)
            std::memmove(data(), source.data(), n * ba);
        else {
            copyFrames(source.data(), src.block_align(), data(), ba, used, n);
            zeroPadding(data(), ba, used, n);
        }
        return true;
    }
    const ConvertFn convert = converterFor(src.bit_per_sample(), m_format.bit_per_sample());
    if (convert == nullptr) {
        std::printf("VTSound::copyFrom ERROR - not supported %d bps -> %d bps !!!\n", src.bit_per_sample(),
                    m_format.bit_per_sample());
        silense(n);
        return false;
    }
    if (src.block_align() == src.frameBytes() && ba == used) {
        convert(source.data(), data(), m_format.channels() * n);
    } else {
        for (uint64_t i = 0; i < n; ++i)
            convert(source.data() + i * src.block_align(), data() + i * ba, m_format.channels());
        zeroPadding(data(), ba, used, n);
    }
    return true;
}

VTSound VTSound::convert_to(uint16_t bit_per_sample) const
{
    VTSound result;
    if (!m_format.isValid() || size() == 0)
        return result;
    const uint64_t n = framesOrBuffer();
    if (bit_per_sample == m_format.bit_per_sample()) {
        if (result.allocate(size(), m_format)) {
            std::memcpy(result.data(), data(), size());
            result.m_nSamples = n;
        }
        return result;
    }
    const VTSoundFormat target(m_format.tag(), m_format.frequency(), bit_per_sample, m_format.channels());
    // 16 -> 32 is left to copyFrom; convert_to never offered it.
    ConvertFn convert = converterFor(m_format.bit_per_sample(), bit_per_sample);
    if (m_format.bit_per_sample() == 16 && bit_per_sample == 32)
        convert = nullptr;
    if (convert == nullptr)
        std::printf("VTSound::convert_to ERROR - not supported %d bps -> %d bps !!!\n", m_format.bit_per_sample(),
                    bit_per_sample);
    if (!target.isValid())
        return result;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(target.block_align()), n, &bytes) ||
        !result.allocate(bytes, target))
        return VTSound();
    result.m_nSamples = n;
    if (convert == nullptr) {
        result.silense(n);
        return result;
    }
    const std::size_t ba = m_format.block_align();
    if (ba == m_format.frameBytes()) {
        convert(data(), result.data(), m_format.channels() * n);
    } else {
        for (uint64_t i = 0; i < n; ++i)
            convert(data() + i * ba, result.data() + i * target.block_align(), m_format.channels());
    }
    return result;
}

}  // namespace VTSDK
