// Arbitrary transport stream bytes through the T2-MI converter, for every
// PLP the first byte selects: every packet handed out is 187 bytes, readable
// whole, and the counts stay consistent. The seeds are transport packets cut
// from a real feed (PAT, PMT and T2-MI packets).
#include "mpegcore/T2MIToTS.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Probe : mpegcore::CT2MIToTS {
    std::uint64_t units = 0;
    explicit Probe(std::uint8_t plp) : CT2MIToTS(true) { SetPLPID(plp); }
    int OnTS(std::uint8_t plp, const std::uint8_t* d, std::size_t n) override
    {
        if (n != kUnitSize || plp != m_plp_id)
            std::abort();
        volatile std::uint8_t last = d[n - 1];
        (void)last;
        ++units;
        return 0;
    }
    int OnBBFrame(mpegcore::T2MIBBFrame* f) override
    {
        if (f->lBBFrameSize > 0) {
            volatile std::uint8_t last = f->pBBFrameData[f->lBBFrameSize - 1];
            (void)last;
        }
        return 0;
    }
    int OnAuxiliaryStream(mpegcore::T2MIAuxiliaryStream* a) override
    {
        if (a->lStartAuxSreamDataSize > 0) {
            volatile std::uint8_t last = a->pStartAuxSreamData[a->lStartAuxSreamDataSize - 1];
            (void)last;
        }
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Probe p(data[0]);
    const std::size_t chunk = 1 + data[1] * 3u;
    data += 2;
    size -= 2;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = size - at < chunk ? size - at : chunk;
        std::vector<std::uint8_t> c(data + at, data + at + n);  // exact size: overreads show
        p.Process(c.data(), c.size());
    }
    if (p.units != p.GetCounters().ts_packets)
        std::abort();
    return 0;
}
