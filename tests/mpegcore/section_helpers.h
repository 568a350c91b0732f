#pragma once
// Helpers of the section tests: the CRC comes from libavutil, not from the
// code under test, and sections are pulled out of real transport streams by
// a demultiplexer written for the tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include "common/test_util.h"
#include "mpegcore/mpeg_bitstream.h"

namespace sectest {

inline std::uint32_t av_mpeg_crc(const std::uint8_t* p, std::size_t n)
{
    // libavutil's big-endian CRC tables give the result byte-swapped on
    // little-endian hosts, which is why its MPEG-TS muxer swaps it back too.
    return av_be2ne32(av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0xFFFFFFFFu, p, n));
}

// Hex of a section without its CRC -> the section with a good CRC appended.
inline std::vector<std::uint8_t> with_crc(const std::string& text)
{
    std::vector<std::uint8_t> s = vttest::hex(text);
    const std::uint32_t c = av_mpeg_crc(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<std::uint8_t>(c >> shift));
    return s;
}

inline mpegcore::ts_reader reader_over(std::vector<std::uint8_t>& bytes)
{
    return mpegcore::ts_reader(bytes.data(), bytes.size());
}

// Complete sections found on `pid` in a 188-byte-packet stream, in order.
inline std::vector<std::vector<std::uint8_t>> sections_on_pid(const std::vector<std::uint8_t>& ts, unsigned pid)
{
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> acc;
    bool started = false;
    auto drain = [&] {
        // Peel off every complete section at the front; stuffing (0xFF) ends it.
        for (;;) {
            if (acc.empty() || acc[0] == 0xFF) {
                acc.clear();
                started = false;
                return;
            }
            if (acc.size() < 3)
                return;
            const std::size_t total = ((acc[1] & 0x0F) << 8 | acc[2]) + 3u;
            if (acc.size() < total)
                return;
            out.emplace_back(acc.begin(), acc.begin() + total);
            acc.erase(acc.begin(), acc.begin() + total);
        }
    };
    for (std::size_t off = 0; off + 188 <= ts.size(); off += 188) {
        const std::uint8_t* p = &ts[off];
        if (p[0] != 0x47 || (unsigned(p[1] & 0x1F) << 8 | p[2]) != pid)
            continue;
        const bool pusi = p[1] & 0x40;
        const unsigned afc = (p[3] >> 4) & 3;
        std::size_t pos = 4;
        if (afc == 2 || afc == 0)
            continue;
        if (afc == 3)
            pos += 1 + p[4];
        if (pos >= 188)
            continue;
        if (pusi) {
            const std::size_t pointer = p[pos++];
            if (started && pos + pointer <= 188)
                acc.insert(acc.end(), p + pos, p + pos + pointer);
            drain();
            acc.clear();
            pos += pointer;
            if (pos > 188)
                continue;
            started = true;
        } else if (!started) {
            continue;
        }
        acc.insert(acc.end(), p + pos, p + 188);
        drain();
    }
    return out;
}

}  // namespace sectest
