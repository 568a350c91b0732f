// Transport stream bytes, in arbitrary chunks, through the transport stream
// parser, reading everything its handlers are given so that a packet, unit
// or table pointing outside live memory trips the address sanitizer.
// Input: a flags byte (bit 0: keep a partial packet between calls; bit 1:
// leave the CRCs as they come), a seed for the chunk sizes, then the
// stream. Unless told otherwise the CRC-32 of every section on the PSI/SI
// PIDs and on the PMT PIDs the PAT names is recomputed after mutation, so
// mutated tables reach their readers and the routing behind them. The seeds
// carry PAT, PMT (with CA and PCR PIDs), CAT, TSDT, NIT, SDT, BAT, EIT, TDT
// and TOT sections, PES units and adaptation fields of every kind.
//
// Reaches: CBaseMpegParser::Process, CBaseMpegParser::dispatch,
// CBaseMpegParser::sections, CBaseMpegParser::readSections,
// CBaseMpegParser::elementary, CBaseMpegParser::applyPMT,
// CBaseMpegParser::ClearPMT, CBaseMpegParser::rebuildRoutes,
// CBaseMpegParser::routeSections, Probe::OnCAT, Probe::OnTSDT, Probe::OnNIT,
// Probe::OnSDT, Probe::OnBAT, Probe::OnEIT, Probe::OnTDT, Probe::OnTOT,
// Probe::OnPCR, Probe::OnECM, Probe::OnEMM, Probe::OnPES.
//
// Checks: every packet handed on is a whole packet with its payload inside
// it; each table reaches the handler of its kind only; a PMT reaches its
// handler with the program the PAT names for it; PCR packets carry a PCR;
// the packets handed on add up to no more than the bytes fed.
#include "mpegcore/BaseMpegParser.h"
#include "tests/fuzz/fixups.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzzfix::check;

volatile std::uint64_t g_sink;

void touch(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i];
    g_sink += s;
}

class Probe : public mpegcore::CBaseMpegParser {
public:
    using mpegcore::CBaseMpegParser::OnPES;
    explicit Probe(bool tail) : CBaseMpegParser(tail) {}
    std::size_t packets = 0, skipped = 0;

    void on_sync_byte_error() override { ++skipped; }
    int OnProcess(std::uint32_t, mpegcore::transport_packet& tp) override
    {
        ++packets;
        check(tp.pStartDataPkt[0] == 0x47 && tp.lSizePkt == 188);
        check(tp.lCurrSizePkt >= 0 && tp.lCurrSizePkt <= 184);
        check(tp.pCurrDataPkt + tp.lCurrSizePkt == tp.pStartDataPkt + 188);
        check(tp.af.adaptation_field_length <= 183);
        check(tp.af.transport_private_data_length <= tp.af.adaptation_field_length);
        touch(tp.pStartDataPkt, 188);
        touch(tp.af.private_data_byte, tp.af.transport_private_data_length);
        return 0;
    }
    int OnPAT(mpegcore::CPAT* t) override
    {
        check(t->table_id == 0x00);
        for (auto& e : t->program_map)
            g_sink += e.second.program_number;
        return 0;
    }
    int OnPMT(mpegcore::CBaseMpegProgram* prog, mpegcore::CPMT* t) override
    {
        check(t->table_id == 0x02 && prog && prog->program_number == t->program_number);
        for (auto& e : t->stream_map)
            g_sink += e.second->stream_type + e.second->descriptors.getSize();
        g_sink += t->descriptors.getSize();
        return 0;
    }
    int OnCAT(mpegcore::CCAT* t) override
    {
        check(t->table_id == 0x01);
        g_sink += t->descriptors.getSize();
        return 0;
    }
    int OnTSDT(mpegcore::CTSDT* t) override
    {
        check(t->table_id == 0x03);
        g_sink += t->descriptors.getSize();
        return 0;
    }
    int OnSDT(mpegcore::CSDT* t) override
    {
        check(t->table_id == 0x42 || t->table_id == 0x46);
        g_sink += t->sds.size();
        return 0;
    }
    int OnEIT(mpegcore::CEIT* t) override
    {
        check(t->table_id >= 0x4E && t->table_id <= 0x6F);
        return 0;
    }
    int OnNIT(mpegcore::CNIT* t) override
    {
        check(t->table_id == 0x40 || t->table_id == 0x41);
        return 0;
    }
    int OnBAT(mpegcore::CBAT* t) override
    {
        check(t->table_id == 0x4A);
        return 0;
    }
    int OnTDT(mpegcore::CTDT* t) override
    {
        check(t->table_id == 0x70);
        return 0;
    }
    int OnTOT(mpegcore::CTOT* t) override
    {
        check(t->table_id == 0x73);
        return 0;
    }
    int OnPCR(mpegcore::transport_packet* tp) override
    {
        check((tp->adaptation_field_control & 2) && tp->af.PCR_flag);
        return 0;
    }
    int OnNULL(mpegcore::transport_packet* tp) override
    {
        check(tp->PID == 0x1FFF);
        return 0;
    }
    int OnECM(mpegcore::transport_packet* tp) override
    {
        touch(tp->pCurrDataPkt, std::size_t(tp->lCurrSizePkt));
        return 0;
    }
    int OnEMM(mpegcore::transport_packet* tp) override
    {
        touch(tp->pCurrDataPkt, std::size_t(tp->lCurrSizePkt));
        return 0;
    }
    int OnPES(std::uint16_t, mpegcore::CBaseStreamTypeMap* e, std::uint8_t* d, std::size_t n) override
    {
        check(e != nullptr && n <= kPESUnitLimit);
        touch(d, n);
        return 0;
    }
    int OnPES(std::uint16_t, const mpegcore::CBaseStreamTypeMap* e, mpegcore::transport_packet* tp) override
    {
        // A null entry is the PCR packet of a program on a PID of its own.
        check(e ? e->elementary_PID == tp->PID : (tp->af.PCR_flag != 0));
        touch(tp->pCurrDataPkt, static_cast<std::size_t>(tp->lCurrSizePkt));
        return 0;
    }
    int OnPES(std::uint16_t, std::uint16_t, const mpegcore::CBaseStreamTypeMap* e,
              mpegcore::transport_packet* tp) override
    {
        check(e != nullptr && e->elementary_PID == tp->PID);
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool tail = data[0] & 1;
    const bool fixCrc = !(data[0] & 2);
    std::uint32_t seed = data[1];
    std::vector<std::uint8_t> ts(data + 2, data + size);
    if (fixCrc)
        fuzzfix::fix_psi(ts.data(), ts.size());

    Probe p(tail);
    std::size_t fed = 0;
    while (fed < ts.size()) {
        // Chunk lengths from a small generator: 1 byte up to a few packets.
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 700;
        if (n > ts.size() - fed)
            n = ts.size() - fed;
        // Each chunk in its own allocation of exact size.
        std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[n]);
        std::memcpy(chunk.get(), ts.data() + fed, n);
        p.Process(chunk.get(), n);
        fed += n;
        if ((seed >> 8) % 97 == 0)
            p.Clear();
    }
    check(p.packets * 188 + p.skipped <= ts.size());
    return 0;
}
