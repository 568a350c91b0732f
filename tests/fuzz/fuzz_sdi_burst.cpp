// Arbitrary sample blocks of one stereo pair through the data-burst reader,
// cut into blocks of sizes taken from the input, at 16 or 32 bits. Every
// payload handed on must be a whole AC-3 frame inside the stream, in order.
#include "vt_kr_capture/vt_sdi_burst.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool b32 = data[0] & 1;
    const bool flash_midway = data[0] & 2;
    const size_t block = 1 + (size_t(data[1]) << 4 | data[2]);
    data += 3, size -= 3;

    vt_sdi_burst burst;
    uint64_t last_pos = 0;
    bool any = false;
    uint64_t stream_bytes = 0;  // burst-stream bytes fed so far
    burst.set_callback([&](unsigned long pos, unsigned char* payload, unsigned long n) {
        check(n == vt_sdi_burst::kPayloadBytes);
        check(payload[0] == 0x0B && payload[1] == 0x77);
        check(pos >= vt_sdi_burst::kPreambleBytes);
        check(pos + n <= stream_bytes);
        if (any)
            check(pos >= last_pos + vt_sdi_burst::kPayloadBytes);
        volatile unsigned char sink = 0;
        for (unsigned long i = 0; i < n; ++i)
            sink ^= payload[i];  // every byte readable
        (void)sink;
        last_pos = pos;
        any = true;
    });

    // Blocks hold whole samples, as a capture device delivers them; the
    // last one may end in a partial sample, which is ignored.
    const size_t unit = b32 ? 4 : 2;
    const size_t step = (block + unit - 1) / unit * unit;
    size_t off = 0;
    while (off < size) {
        const size_t n = size - off < step ? size - off : step;
        // An exact-size copy, so any read past the block trips ASan.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[n]);
        std::memcpy(buf.get(), data + off, n);
        stream_bytes = b32 ? (off + n) / 4 * 2 : (off + n) / 2 * 2;
        burst.push_data(off, buf.get(), n, b32);
        check(burst.tail_size() < 2 * vt_sdi_burst::kBurstBytes);
        off += n;
        if (flash_midway && off >= size / 2 && off - n < size / 2) {
            burst.flash();
            check(burst.tail_size() == 0);
            any = false;
        }
    }
    if (burst.get_data_type() == vt_sdi_burst_ac3) {
        const auto* h = burst.get_ac3();
        check(h->is_valid());
        check(h->sample_rate() != 0 && h->bitrate() != 0);
        check(h->channels() >= 1 && h->channels() <= 6);
    }
    return 0;
}
