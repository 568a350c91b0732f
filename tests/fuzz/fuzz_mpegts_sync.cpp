// Arbitrary bytes in arbitrary chunks through the packet synchroniser.
// Input: two chunk sizes and the size given to reset, then the bytes. No
// check value stands in the way: the seeds hold 188- and 204-byte grids.
//
// Reaches: vt_mpegts_sync::push_data, vt_mpegts_sync::processing,
// vt_mpegts_sync::grow, vt_mpegts_sync::reset.
//
// Checks: every packet handed out is whole and starts with a sync byte, and
// every byte fed is handed out, counted as bad or kept.
#include "mpegcore/vt_mpegts_sync.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Two bytes choose the chunk sizes, one the size given to reset.
    const std::size_t a = 1 + data[0] * 7u;
    const std::size_t b = 1 + data[1] * 31u;
    const std::size_t resetSize = data[2] * 16u;
    data += 3;
    size -= 3;

    std::size_t out = 0;
    mpegcore::vt_mpegts_sync sync([&](std::uint64_t, const std::uint8_t* p, std::size_t n) {
        if ((n != 188 && n != 204) || p[0] != 0x47)
            std::abort();
        volatile std::uint8_t last = p[n - 1];  // the whole packet is readable
        (void)last;
        out += n;
    });
    if (resetSize)
        sync.reset(resetSize);

    std::size_t at = 0;
    bool odd = false;
    while (at < size) {
        std::size_t n = odd ? a : b;
        odd = !odd;
        if (n > size - at)
            n = size - at;
        // A copy of exactly the chunk, so the sanitizer sees any overread.
        std::vector<std::uint8_t> chunk(data + at, data + at + n);
        sync.push_data(at, at + n, chunk.data(), chunk.size());
        at += n;
    }
    if (out + sync.get_bad_bytes() + sync.kept_bytes() != size)
        std::abort();
    return 0;
}
