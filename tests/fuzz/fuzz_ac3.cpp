// Arbitrary bytes through the AC-3 header reader: it either refuses them or
// yields a header whose table lookups are all defined.
#include "vt_kr_capture/Ac3.h"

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
    std::unique_ptr<unsigned char[]> buf(new unsigned char[size ? size : 1]);
    if (size)
        std::memcpy(buf.get(), data, size);

    mpegcore::CAc3 ac3;
    mpegcore::CAc3::reader_t reader(buf.get(), size);
    if (ac3.read(reader)) {
        check(ac3.is_valid());
        check(ac3.m_syncinfo.syncword == 0x0B77);
        check(ac3.sample_rate() == 48000 || ac3.sample_rate() == 44100 || ac3.sample_rate() == 32000);
        check(ac3.bitrate() >= 32000 && ac3.bitrate() <= 640000);
        check(ac3.channels() >= 1 && ac3.channels() <= 6);
        check(ac3.m_bsi.bsid < 32 && ac3.m_bsi.acmod < 8 && ac3.m_bsi.timecod1 < (1u << 14));
    } else {
        check(!ac3.is_valid());
    }
    // Reading again from where the reader stopped must be just as safe.
    mpegcore::CAc3 next;
    if (next.read(reader))
        check(next.is_valid());
    return 0;
}
