#include "vt_kr_renderer/vt_audio_input_converter.h"

#include <cstring>

const VTSDK::VTSound& vt_audio_input_converter::convert(const VTSDK::VTSound& in)
{
    const VTSDK::VTSoundFormat& f = in.format();
    const int bits = f.bit_per_sample();
    const int channels = f.channels();
    if (channels == 2 && (bits == 16 || bits == 32))
        return in;
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16 && bits != 32) || in.data() == nullptr ||
        f.block_align() == 0)
        return m_empty;
    const std::size_t frames = in.size() / f.block_align();
    if (frames == 0)
        return m_empty;
    const int out_bits = bits == 8 ? 16 : bits;
    const VTSDK::VTSoundFormat out(f.tag(), f.frequency(), static_cast<std::uint16_t>(out_bits), 2);
    if (!m_converted.init(frames * out.block_align(), out))
        return m_empty;
    const unsigned char* src = in.data();
    unsigned char* dst = m_converted.data();
    const int in_bytes = bits / 8;
    const int out_bytes = out_bits / 8;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const unsigned char* s = src + i * f.block_align() + (channels == 2 ? c : 0) * in_bytes;
            unsigned char* d = dst + (i * 2 + c) * out_bytes;
            if (bits == 8) {
                // Signed 8-bit into the high byte of a 16-bit sample.
                d[0] = 0;
                d[1] = s[0];
            } else {
                std::memcpy(d, s, static_cast<std::size_t>(in_bytes));
            }
        }
    }
    m_converted.markFilled(frames);
    return m_converted;
}
