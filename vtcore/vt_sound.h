#pragma once
// Interleaved little-endian PCM: the format record and the sound buffer that
// the SDI elements use for every audio line.
#include <cstddef>
#include <cstdint>

#include "vtcore/vtalignmemory.h"

namespace VTSDK {

// Channel-value width conversions. Each takes `count` channel values (channels
// x frames), least significant byte first; no rounding, no dither.
void sample_convert_16to24(const unsigned char* src, unsigned char* dst, std::size_t count);
void sample_convert_32to24(const unsigned char* src, unsigned char* dst, std::size_t count);
void sample_convert_32to16(const unsigned char* src, unsigned char* dst, std::size_t count);
void sample_convert_16to32(const unsigned char* src, unsigned char* dst, std::size_t count);

class VTSoundFormat {
public:
    VTSoundFormat() = default;
    VTSoundFormat(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel);
    VTSoundFormat(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel, uint16_t align);

    bool init(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel);
    bool init(uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel, uint16_t align);

    // Usable for sample arithmetic: 8, 16, 24 or 32 bits, at least one
    // channel, a frequency, and a block align that holds one whole frame.
    bool isValid() const;

    uint16_t tag() const { return m_tag; }
    uint16_t channels() const { return m_channel; }
    uint32_t frequency() const { return m_frequency; }
    uint32_t avr_byte_per_sec() const { return m_avr_byte_per_sec; }
    uint16_t block_align() const { return m_block_align; }
    uint16_t bit_per_sample() const { return m_bit_per_sample; }

    // Bytes of the channel values of one frame, without block-align padding.
    std::size_t frameBytes() const { return static_cast<std::size_t>(m_bit_per_sample / 8) * m_channel; }

private:
    uint16_t m_tag = 0;
    uint16_t m_channel = 0;
    uint32_t m_frequency = 0;
    uint32_t m_avr_byte_per_sec = 0;
    uint16_t m_block_align = 0;
    uint16_t m_bit_per_sample = 0;
};

class VTSound {
public:
    VTSound() = default;
    VTSound(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel);
    VTSound(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel,
            uint16_t align);
    VTSound(std::size_t length, const VTSoundFormat& format);
    VTSound(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
            uint16_t channel);
    VTSound(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
            uint16_t channel, uint16_t block_align);
    VTSound(unsigned char* pData, std::size_t length, const VTSoundFormat& format);

    VTSound(const VTSound& other);
    VTSound(VTSound&& other) noexcept;
    VTSound& operator=(const VTSound& other);
    VTSound& operator=(VTSound&& other) noexcept;
    ~VTSound() = default;

    // Owned buffer of `length` bytes (reused when the one held is large
    // enough); sample count 0. A failed call changes nothing.
    bool init(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel);
    bool init(std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample, uint16_t channel,
              uint16_t align);
    bool init(std::size_t length, const VTSoundFormat& format);

    // View of caller memory, which must outlive the view; every frame counts
    // as valid. A failed call changes nothing.
    bool init(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
              uint16_t channel);
    bool init(unsigned char* pData, std::size_t length, uint16_t tag, uint32_t frequency, uint16_t bit_per_sample,
              uint16_t channel, uint16_t block_align);
    bool init(unsigned char* pData, std::size_t length, const VTSoundFormat& format);

    const VTSoundFormat& format() const { return m_format; }
    uint64_t samples() const { return m_nSamples; }
    unsigned char* data() const { return m_pData.get(); }
    std::size_t size() const { return m_pData.size(); }

    bool silense(uint64_t nSampleCnt);
    bool silense(uint64_t nSampleOffset, uint64_t nSampleCnt);
    bool copy(const void* ptr, std::size_t ln);
    bool markFilled(uint64_t nSampleCnt);

    // Channels nIndex*nChannels .. +nChannels-1 as a new sound; empty when
    // out of range.
    VTSound split(int nIndex, int nChannels) const;
    bool splitFrom(const VTSound& source, int nMonoIndex, bool bClearTail);
    bool mux(int nChannelTo, int nChannelFrom, int nChannelCnt, const VTSound& srcFrame);
    bool copyFrom(const VTSound& source);
    VTSound convert_to(uint16_t bit_per_sample) const;

private:
    bool allocate(std::size_t length, const VTSoundFormat& format);
    bool wrap(unsigned char* pData, std::size_t length, const VTSoundFormat& format);
    // Whole frames the buffer holds (0 for an unusable format).
    uint64_t bufferFrames() const;
    // The sample count, or the whole buffer when the count is 0.
    uint64_t framesOrBuffer() const;

    VTAlignMemory<unsigned char> m_pData;
    uint64_t m_nSamples = 0;
    VTSoundFormat m_format;
};

}  // namespace VTSDK
