#pragma once
// AC-3 streams made by the ffmpeg command line, with the same frames packed
// into SMPTE ST 337 / IEC 61937 data bursts by ffmpeg's spdif muxer: the
// independent source of the capture element's AC-3 tests.
#include "common/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace ac3_test {

struct stream {
    std::vector<uint8_t> ac3;    // the elementary stream: frames back to back
    std::vector<uint8_t> spdif;  // 16-bit little-endian stereo samples, one burst per 1536 sample frames
    std::vector<std::vector<uint8_t>> frames() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (size_t off = 0; off + 1536 <= ac3.size(); off += 1536)
            out.emplace_back(ac3.begin() + off, ac3.begin() + off + 1536);
        return out;
    }
};

// A sine tone in `layout` (an ffmpeg channel layout name) encoded at
// `kbps`; empty vectors when ffmpeg fails.
inline stream make(const std::string& layout, int kbps, double seconds)
{
    stream s;
    char dir[] = "/tmp/vt_ac3_XXXXXX";
    if (!mkdtemp(dir))
        return s;
    const std::string d(dir);
    const std::string enc =
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000"
        " -af aformat=channel_layouts=" +
        layout + " -c:a ac3 -b:a " + std::to_string(kbps) + "k -t " + std::to_string(seconds) + " -y " + d + "/a.ac3";
    const std::string pack =
        "ffmpeg -nostdin -hide_banner -loglevel error -i " + d + "/a.ac3 -c copy -f spdif -y " + d + "/a.spdif";
    if (std::system(enc.c_str()) == 0 && std::system(pack.c_str()) == 0) {
        s.ac3 = vttest::read_file(d + "/a.ac3");
        s.spdif = vttest::read_file(d + "/a.spdif");
    }
    std::remove((d + "/a.ac3").c_str());
    std::remove((d + "/a.spdif").c_str());
    rmdir(dir);
    return s;
}

}  // namespace ac3_test
