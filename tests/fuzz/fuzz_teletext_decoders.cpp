// Arbitrary VBI lines through the teletext decoders: SD lines of 10-bit and
// 8-bit samples, HD lines of any width and claimed data size, and the OP-47
// scanners straight over arbitrary bytes. Every buffer is exactly as long as
// the line it stands for, so a read past it trips ASan; the payload must stay
// whole units within its capacity.
#include "vt_kr_capture/VTDVBTeletextDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void check_payload(const VTDVBTeletextDecoder& dec)
{
    check(dec.m_nDVBDataSize >= 1 && dec.m_nDVBDataSize <= 1 + 46 * 47);
    check((dec.m_nDVBDataSize - 1) % 46 == 0);
    for (long o = 1; o < dec.m_nDVBDataSize; o += 46) {
        const uint8_t id = dec.m_DVBData[o];
        check(id == 0x02 || id == 0xC0);
        check(dec.m_DVBData[o + 1] == 0x2C);
        check((dec.m_DVBData[o + 2] & 0xC0) == 0xC0);
    }
}

// The input's bytes, repeated to fill n 16-bit samples.
std::unique_ptr<uint16_t[]> samples(const uint8_t* data, size_t size, size_t n)
{
    std::unique_ptr<uint16_t[]> s(new uint16_t[n ? n : 1]);
    for (size_t i = 0; i < n; ++i)
        s[i] = size >= 2 ? (uint16_t)(data[(2 * i) % size] | data[(2 * i + 1) % size] << 8) : 0;
    return s;
}

VTDVBTeletextDecoder& decoder()
{
    static VTDVBTeletextDecoder* dec = [] {
        auto* d = new VTDVBTeletextDecoder();
        d->StartPayload();
        return d;
    }();
    return *dec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t mode = data[0];
    const int repeat = 1 + data[1] % 64;
    const uint16_t arg = (uint16_t)(data[2] | data[3] << 8);
    data += 4, size -= 4;
    VTDVBTeletextDecoder& dec = decoder();
    dec.StartPayload();

    switch (mode % 4) {
    case 0: {  // SD lines of 10-bit samples; the payload fills up
        auto line = samples(data, size, 1440);
        for (int k = 0; k < repeat; ++k) {
            const long before = dec.m_nDVBDataSize;
            const bool added = dec.AddSDVBILine(k & 1, k, reinterpret_cast<const unsigned char*>(line.get()));
            check(dec.m_nDVBDataSize == before + (added ? 46 : 0));
            // Every few lines one bit more of the line changes.
            line[(size_t)(k * 37 + arg) % 1440] ^= (uint16_t)(1u << (k % 10));
        }
        check_payload(dec);
        break;
    }
    case 1: {  // one SD line of 8-bit UYVY
        std::unique_ptr<uint8_t[]> line(new uint8_t[1440]);
        for (size_t i = 0; i < 1440; ++i)
            line[i] = size ? data[i % size] : 0;
        unsigned char out[43];
        const int r = dec.m_Decoder.DecodeSDTeletext(line.get(), out);
        check(r >= -1 && r <= 1);
        if (r == 1)
            check(out[0] == 0xE4);
        break;
    }
    case 2: {  // HD lines of any width and claimed data size
        const unsigned long width = 1 + arg % 9000;
        const int dataSize = size >= 2 ? (int)(int16_t)(data[0] | data[1] << 8) * (mode & 0x80 ? 4 : 1) : (int)arg;
        const unsigned long used = std::min<unsigned long>(width, VTDVBTeletextDecoder::cWorkLineSize / 2);
        auto line = samples(data, size, 2 * used);
        for (int k = 0; k < repeat; ++k) {
            const int r =
                dec.AddHDVBILine(true, k, reinterpret_cast<const unsigned char*>(line.get()), dataSize, width);
            check(r >= 0 && r <= 4);
        }
        check_payload(dec);
        break;
    }
    case 3: {  // the 8-bit scanners over exactly the bytes given
        std::unique_ptr<uint8_t[]> b(new uint8_t[size ? size : 1]);
        std::memcpy(b.get(), data, size);
        long off = 1;
        const int r = dec.m_Decoder.DecodeHDTeletext(b.get(), (int)size, dec.m_DVBData, off,
                                                     VTDVBTeletextDecoder::cDVBDataCapacity);
        check(r >= 0 && r <= 4);
        check(off >= 1 && off <= 1 + 46 * 47 && (off - 1) % 46 == 0);
        // Words of an SDP sit two bytes apart: nCnt words need 2 nCnt - 1.
        if (size > 0) {
            off = 1;
            const int n = (int)((size + 1) / 2);
            const int s = dec.m_Decoder.ScanSDP(b.get(), std::min(n, 255), dec.m_DVBData, off,
                                                VTDVBTeletextDecoder::cDVBDataCapacity);
            check(s >= 1 && s <= 4);
        }
        break;
    }
    }
    uint8_t* p = nullptr;
    size_t n = 0;
    if (dec.FinishPayload(&p, n))
        check(n >= (size_t)dec.m_nDVBDataSize && (n + 45) % 184 == 0 && n <= 2163);
    return 0;
}
