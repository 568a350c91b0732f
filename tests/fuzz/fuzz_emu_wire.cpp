// Feeds arbitrary bytes to the decoders of what the board emulator recorded:
// the recorder file reader (read_records: record headers of any declared
// size, blob sizes bounded by the file), the ANC packet finder over 10-bit
// words at every stride the tests use, packed 10-bit VBI, the 10-bit ASI
// symbol decoder with its packet cutter, and the audio word reader. Every
// packet found must lie inside the words given.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/emulator/vtemu_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Recorder files: the bytes as a file.
    const int fd = memfd_create("fuzz-rec", MFD_CLOEXEC);
    if (fd >= 0) {
        if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
            const auto recs = vtemu::read_records("/proc/self/fd/" + std::to_string(fd));
            size_t bytes = 0;
            for (const auto& r : recs)
                for (const auto& b : r.blobs)
                    bytes += b.second.size();
            if (bytes > size)
                std::abort();
        }
        close(fd);
    }
    // 10-bit words (little-endian 16-bit) with ancillary packets.
    std::vector<uint16_t> words(size / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    for (size_t step : {1u, 2u})
        for (size_t first = 0; first < step; ++first)
            for (const auto& p : vtemu::find_anc_packets(words.data(), words.size(), step, first))
                if (p.udw.size() != p.dc || p.position >= words.size())
                    std::abort();
    const std::vector<uint8_t> bytes(data, data + size);
    const auto vbi = vtemu::unpack_vbi10(bytes);
    if (vbi.size() != size / 5 * 4)
        std::abort();
    size_t bad = 0;
    const auto runs = vtemu::decode_asi(data, size, bad);
    for (const auto& p : vtemu::asi_packets(runs))
        if (p.size() != 188 || p[0] != 0x47)
            std::abort();
    if (vtemu::audio_words(bytes).size() != size / 4)
        std::abort();
    return 0;
}
