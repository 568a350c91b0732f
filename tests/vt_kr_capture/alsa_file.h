#pragma once
// Capture data for alsa-lib's file plugin (the test configuration's
// "vt_in_file" PCM reads the raw file named by VT_ALSA_IN).
#include "ac3_stream.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace alsa_test {

// A raw capture file for the file plugin, removed at the end.
struct raw_file {
    std::string path;
    explicit raw_file(const std::vector<uint8_t>& bytes)
    {
        char tmpl[] = "/tmp/vtcap-alsa-XXXXXX";
        const int fd = mkstemp(tmpl);
        path = tmpl;
        if (fd >= 0) {
            const ssize_t w = ::write(fd, bytes.data(), bytes.size());
            (void)w;
            ::close(fd);
        }
        use();
    }
    raw_file(const raw_file&) = delete;
    raw_file& operator=(const raw_file&) = delete;
    ~raw_file()
    {
        std::remove(path.c_str());
        unsetenv("VT_ALSA_IN");
    }
    // Makes this the file the next open of "vt_in_file" reads.
    void use() const { setenv("VT_ALSA_IN", path.c_str(), 1); }
};

inline int16_t tone_at(size_t frame)
{
    return static_cast<int16_t>(12000 * std::sin(static_cast<double>(frame) * 2 * M_PI * 1000 / 48000.0));
}

// Two pairs: AC-3 bursts from ffmpeg in the first, a 1 kHz tone in the
// second, at the sample width given (the 16-bit words at the top of wider
// samples, as the board delivers them).
inline std::vector<uint8_t> ac3_beside_pcm(const ac3_test::stream& s, int bits)
{
    const size_t frames = s.spdif.size() / 4;
    const size_t bps = static_cast<size_t>(bits) / 8;
    std::vector<uint8_t> out(frames * 4 * bps, 0);
    for (size_t f = 0; f < frames; ++f) {
        const int16_t tone = tone_at(f);
        for (size_t ch = 0; ch < 2; ++ch) {
            uint8_t* burst = &out[(f * 4 + ch) * bps];
            uint8_t* pcm = &out[(f * 4 + 2 + ch) * bps];
            burst[bps - 2] = s.spdif[f * 4 + 2 * ch];
            burst[bps - 1] = s.spdif[f * 4 + 2 * ch + 1];
            pcm[bps - 2] = static_cast<uint8_t>(tone);
            pcm[bps - 1] = static_cast<uint8_t>(static_cast<uint16_t>(tone) >> 8);
        }
    }
    return out;
}

}  // namespace alsa_test
