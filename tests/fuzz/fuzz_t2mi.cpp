// Transport stream bytes through the T2-MI converter. Input: the PLP to
// select, the chunk size, a flags byte, then the stream. Unless flag bit 0
// says to leave them, the PAT and PMT CRC-32s, and on the T2-MI PID the
// CRC-32 of every T2-MI packet and the CRC-8 of every BBHEADER, are
// recomputed after mutation, so mutated packets reach the packet walk and
// the BB frame cutter. The seeds are cut from the real feed at run time
// (PAT, PMT and whole BB frames, timestamps and L1 packets). Half of the
// mutations are structure-aware: one field of a T2-MI packet header or of
// a BB frame header set to a value near a boundary, where byte mutations
// of a stream of several kilobytes seldom land.
//
// Reaches: CT2MIToTS::OnPMT, CT2MIToTS::OnPES, CT2MIToTS::ParcerT2MI,
// CT2MIToTS::parseOne, CT2MIToTS::ParserBBFrame, CT2MIToTS::emit.
//
// Checks: every unit handed out is 187 bytes of the selected PLP, taken
// from the T2-MI bytes received, the PLP's partial packet or a restored null
// packet; a BB frame's data field lies within its own T2-MI packet;
// auxiliary data points inside what was read; the counts agree with what
// the handlers saw.
#include "mpegcore/T2MIToTS.h"
#include "tests/fuzz/fixups.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using fuzzfix::check;

volatile std::uint8_t g_sink;

void touch(const std::uint8_t* p, long n)
{
    check(n >= 0);
    if (n > 0) {
        g_sink = p[0];
        g_sink = p[n - 1];
    }
}

// The 187 bytes of a null packet after its sync byte.
bool is_null_unit(const std::uint8_t* d)
{
    if (d[0] != 0x1F || d[1] != 0xFF || d[2] != 0x10)
        return false;
    for (std::size_t i = 3; i < mpegcore::CT2MIToTS::kUnitSize; ++i)
        if (d[i] != 0xFF)
            return false;
    return true;
}

struct Probe : mpegcore::CT2MIToTS {
    std::uint64_t units = 0, frames = 0;
    explicit Probe(std::uint8_t plp) : CT2MIToTS(true) { SetPLPID(plp); }

    // Within the T2-MI bytes received so far (the sanitizer cannot tell
    // them from the rest of the reassembly buffer).
    bool received(const std::uint8_t* p, std::size_t n) const
    {
        const std::uint8_t* b = m_pT2MIData.get();
        return p >= b && p <= b + m_T2MIDataLen && n <= std::size_t(b + m_T2MIDataLen - p);
    }
    // Within the selected PLP's partial packet store.
    bool partial(const std::uint8_t* p, std::size_t n) const
    {
        const std::uint8_t* s = arrayTSPacket[m_plp_id].pData;
        return p >= s && p <= s + kSlotSize && n <= std::size_t(s + kSlotSize - p);
    }

    int OnTS(std::uint8_t plp, const std::uint8_t* d, std::size_t n) override
    {
        check(n == kUnitSize && plp == m_plp_id);
        check(received(d, n) || partial(d, n) || is_null_unit(d));
        touch(d, static_cast<long>(n));
        ++units;
        return 0;
    }
    int OnBBFrame(mpegcore::T2MIBBFrame* f) override
    {
        check(f->plp_id == m_plp_id && f->lBBFrameSize == f->BBHeader.DFL / 8);
        // The data field lies inside its own T2-MI packet, before the
        // packet's CRC: the packet header stands 6 + 3 + 10 bytes earlier.
        const std::uint8_t* packet = f->pBBFrameData - 19;
        check(received(packet, 6));
        const std::size_t total = 6 + ((std::size_t(packet[4]) << 8 | packet[5]) + 7) / 8 + 4;
        check(received(packet, total));
        check(std::size_t(f->lBBFrameSize) <= total - 4 - 19);
        touch(f->pBBFrameData, f->lBBFrameSize);
        ++frames;
        return 0;
    }
    int OnAuxiliaryStream(mpegcore::T2MIAuxiliaryStream* a) override
    {
        touch(a->pStartAuxSreamData, a->lStartAuxSreamDataSize);
        touch(a->pAuxSreamData, a->lAuxSreamDataSize);
        check(a->pAuxSreamData + a->lAuxSreamDataSize == a->pStartAuxSreamData + a->lStartAuxSreamDataSize);
        return 0;
    }
};

// Fields a mutation may set: offset in the T2-MI packet and width in bytes.
struct Field {
    std::uint8_t at, bytes;
    bool bbframe;
};
constexpr Field kFields[] = {
    {0, 1, false},  // packet_type
    {1, 1, false},  // packet_count
    {4, 2, false},  // payload_len (bits)
    {7, 1, true},   // plp_id
    {9, 1, true},   // MATYPE-1: TS/GS, SIS/MIS, CCM/ACM, ISSYI, NPD, EXT
    {11, 2, true},  // UPL
    {13, 2, true},  // DFL
    {16, 2, true},  // SYNCD
};

std::uint32_t near(std::uint32_t old, std::uint32_t max, std::minstd_rand& rng)
{
    switch (rng() % 8) {
    case 0:
        return 0;
    case 1:
        return max;
    case 2:
        return (old + 1) & max;
    case 3:
        return (old - 1) & max;
    case 4:
        return (old + 8) & max;
    case 5:
        return (old - 8) & max;
    case 6:
        return old ^ (1u << (rng() % (max == 0xFF ? 8 : 16)));
    default:
        return rng() & max;
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max, unsigned int seed)
{
    std::minstd_rand rng(seed);
    if (size < 3 || rng() % 2)
        return LLVMFuzzerMutate(data, size, max);
    std::uint8_t* ts = data + 3;
    const std::size_t n = size - 3;
    const std::set<std::uint16_t> pids = fuzzfix::single_stream_pids(ts, n, fuzzfix::pmt_pids(ts, n), 0x06);
    if (pids.empty())
        return LLVMFuzzerMutate(data, size, max);
    const fuzzfix::PidStream s = fuzzfix::gather_pid(ts, n, *pids.begin());
    std::vector<std::pair<std::size_t, bool>> packets;  // start, is a BB frame
    fuzzfix::for_each_t2mi_packet(s, [&](std::size_t pos, std::size_t total) {
        packets.emplace_back(pos, s[pos] == 0x00 && total >= 6 + 3 + 10 + 4);
    });
    if (packets.empty())
        return LLVMFuzzerMutate(data, size, max);
    const auto& pick = packets[rng() % packets.size()];
    const Field& f = kFields[rng() % (pick.second ? std::size(kFields) : 3)];
    std::uint32_t old = 0;
    for (unsigned i = 0; i < f.bytes; ++i)
        old = old << 8 | s[pick.first + f.at + i];
    const std::uint32_t v = near(old, f.bytes == 1 ? 0xFF : 0xFFFF, rng);
    for (unsigned i = 0; i < f.bytes; ++i)
        *s.at[pick.first + f.at + i] = static_cast<std::uint8_t>(v >> (8 * (f.bytes - 1 - i)));
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t plp = data[0];
    const std::size_t chunk = 1 + data[1] * 3u;
    const std::uint8_t flags = data[2];
    std::vector<std::uint8_t> ts(data + 3, data + size);
    if (!(flags & 1)) {
        const std::set<std::uint16_t> pmts = fuzzfix::fix_psi(ts.data(), ts.size());
        for (std::uint16_t pid : fuzzfix::single_stream_pids(ts.data(), ts.size(), pmts, 0x06))
            fuzzfix::fix_t2mi(ts.data(), ts.size(), pid);
    }

    Probe p(plp);
    const std::size_t half = ts.size() / 2;
    bool changed = false;
    for (std::size_t at = 0; at < ts.size(); at += chunk) {
        if (!changed && at >= half) {
            changed = true;
            // Half-way through: start over, or move to another PLP and back.
            if (flags & 2)
                p.Clear();
            if (flags & 4) {
                p.SetPLPID(static_cast<std::uint8_t>(plp + 1));
                p.SetPLPID(plp);
            }
        }
        const std::size_t n = ts.size() - at < chunk ? ts.size() - at : chunk;
        std::vector<std::uint8_t> c(ts.data() + at, ts.data() + at + n);  // exact size: overreads show
        p.Process(c.data(), c.size());
    }
    const mpegcore::T2MICounters& k = p.GetCounters();
    check(p.units == k.ts_packets && k.null_packets <= k.ts_packets && p.frames == k.bbframes);
    return 0;
}
