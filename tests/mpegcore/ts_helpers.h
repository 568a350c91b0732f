#pragma once
// Helpers of the transport stream parser tests: a packet builder that writes
// the header and adaptation field bit by bit from ISO/IEC 13818-1's syntax
// (independently of the parser), section packetisation with a libavutil CRC,
// and a parser that logs every callback as a line of text.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mpegcore/BaseMpegParser.h"
#include "section_helpers.h"

namespace tstest {

using Bytes = std::vector<std::uint8_t>;

struct Pkt {
    std::uint16_t pid = 0x100;
    std::uint8_t cc = 0;
    std::uint8_t afc = 1;  // 1 payload, 2 field only, 3 both, 0 reserved
    bool pusi = false;
    bool tei = false;
    std::uint8_t scrambling = 0;
    Bytes af;           // adaptation field bytes after the length byte (afc 2 or 3)
    int afLength = -1;  // the length byte; -1: af.size(), or all 183/rest for afc 2
    Bytes payload;      // padded with 0xFF to the packet's end
};

inline Bytes packet(const Pkt& p)
{
    Bytes b(188, 0xFF);
    b[0] = 0x47;
    b[1] = static_cast<std::uint8_t>((p.tei ? 0x80 : 0) | (p.pusi ? 0x40 : 0) | (p.pid >> 8 & 0x1F));
    b[2] = static_cast<std::uint8_t>(p.pid & 0xFF);
    b[3] = static_cast<std::uint8_t>(p.scrambling << 6 | p.afc << 4 | (p.cc & 0x0F));
    std::size_t at = 4;
    if (p.afc & 2) {
        std::size_t len = p.afLength >= 0 ? std::size_t(p.afLength) : p.af.size();
        if (p.afLength < 0 && p.afc == 2)
            len = 183;
        else if (p.afLength < 0 && p.afc == 3 && p.payload.size() + p.af.size() + 1 < 184)
            len = 183 - p.payload.size();  // stuff the field so the payload ends the packet
        b[at] = static_cast<std::uint8_t>(len);
        for (std::size_t i = 0; i < p.af.size() && at + 1 + i < 188; ++i)
            b[at + 1 + i] = p.af[i];
        at += 1 + (len < 184 ? len : 0);
    }
    for (std::size_t i = 0; i < p.payload.size() && at + i < 188; ++i)
        b[at + i] = p.payload[i];
    return b;
}

// Flags byte and a PCR field: base (33 bits), 6 reserved ones, extension.
inline Bytes pcr_field(std::uint64_t base, std::uint16_t ext, std::uint8_t flags = 0x10)
{
    return {flags,
            static_cast<std::uint8_t>(base >> 25),
            static_cast<std::uint8_t>(base >> 17),
            static_cast<std::uint8_t>(base >> 9),
            static_cast<std::uint8_t>(base >> 1),
            static_cast<std::uint8_t>((base & 1) << 7 | 0x7E | (ext >> 8 & 1)),
            static_cast<std::uint8_t>(ext & 0xFF)};
}

inline void append(Bytes& to, const Bytes& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

// Splits sections (back to back) over packets of one PID: pointer_field 0 in
// the first packet, the rest carried on; the last packet is stuffed.
inline Bytes packetise(std::uint16_t pid, const Bytes& sections, std::uint8_t& cc)
{
    Bytes out;
    std::size_t at = 0;
    bool first = true;
    while (at < sections.size() || first) {
        Pkt p;
        p.pid = pid;
        p.cc = cc++ & 0x0F;
        p.pusi = first;
        if (first)
            p.payload.push_back(0);
        const std::size_t room = 184 - p.payload.size();
        const std::size_t n = std::min(room, sections.size() - at);
        p.payload.insert(p.payload.end(), sections.begin() + at, sections.begin() + at + n);
        at += n;
        first = false;
        append(out, packet(p));
    }
    return out;
}

inline Bytes pat_section(std::uint16_t tsid, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& programs,
                         std::uint8_t version = 0, bool current = true)
{
    Bytes s = {0x00,
               0xB0,
               0x00,
               static_cast<std::uint8_t>(tsid >> 8),
               static_cast<std::uint8_t>(tsid),
               static_cast<std::uint8_t>(0xC0 | version << 1 | (current ? 1 : 0)),
               0x00,
               0x00};
    for (auto& p : programs) {
        s.push_back(static_cast<std::uint8_t>(p.first >> 8));
        s.push_back(static_cast<std::uint8_t>(p.first));
        s.push_back(static_cast<std::uint8_t>(0xE0 | p.second >> 8));
        s.push_back(static_cast<std::uint8_t>(p.second));
    }
    const std::size_t len = s.size() - 3 + 4;
    s[1] = static_cast<std::uint8_t>(0xB0 | len >> 8);
    s[2] = static_cast<std::uint8_t>(len);
    const std::uint32_t crc = sectest::av_mpeg_crc(s.data(), s.size());
    for (int sh = 24; sh >= 0; sh -= 8)
        s.push_back(static_cast<std::uint8_t>(crc >> sh));
    return s;
}

struct Es {
    std::uint8_t type;
    std::uint16_t pid;
};

// A PMT; `ca` adds program-level CA descriptors (CA_system_ID 0x0B00) on those PIDs.
inline Bytes pmt_section(std::uint16_t program, std::uint16_t pcrPid, const std::vector<Es>& streams,
                         const std::vector<std::uint16_t>& ca = {})
{
    Bytes info;
    for (std::uint16_t c : ca) {
        const Bytes d = {
            0x09, 0x04, 0x0B, 0x00, static_cast<std::uint8_t>(0xE0 | c >> 8), static_cast<std::uint8_t>(c)};
        info.insert(info.end(), d.begin(), d.end());
    }
    Bytes s = {0x02,
               0xB0,
               0x00,
               static_cast<std::uint8_t>(program >> 8),
               static_cast<std::uint8_t>(program),
               0xC1,
               0x00,
               0x00,
               static_cast<std::uint8_t>(0xE0 | pcrPid >> 8),
               static_cast<std::uint8_t>(pcrPid),
               static_cast<std::uint8_t>(0xF0 | info.size() >> 8),
               static_cast<std::uint8_t>(info.size())};
    s.insert(s.end(), info.begin(), info.end());
    for (auto& e : streams) {
        s.push_back(e.type);
        s.push_back(static_cast<std::uint8_t>(0xE0 | e.pid >> 8));
        s.push_back(static_cast<std::uint8_t>(e.pid));
        s.push_back(0xF0);
        s.push_back(0x00);
    }
    const std::size_t len = s.size() - 3 + 4;
    s[1] = static_cast<std::uint8_t>(0xB0 | len >> 8);
    s[2] = static_cast<std::uint8_t>(len);
    const std::uint32_t crc = sectest::av_mpeg_crc(s.data(), s.size());
    for (int sh = 24; sh >= 0; sh -= 8)
        s.push_back(static_cast<std::uint8_t>(crc >> sh));
    return s;
}

// Logs every callback with its arguments; `log` is the whole history.
class LogParser : public mpegcore::CBaseMpegParser {
public:
    using mpegcore::CBaseMpegParser::OnPES;
    explicit LogParser(bool tail = true, bool perPacket = true) : CBaseMpegParser(tail), m_perPacket(perPacket) {}

    std::vector<std::string> log;
    std::size_t n_pre = 0, n_proc = 0, n_sync = 0, n_lost = 0, n_cc = 0, n_pat = 0, n_pmt = 0, n_sdt = 0, n_cat = 0,
                n_pes_pkt = 0, n_pes_unit = 0, n_pes_prog = 0, n_pcr = 0, n_null = 0, n_other = 0, n_ecm = 0, n_emm = 0,
                n_pcr_pes = 0, n_eit = 0, n_nit = 0, n_tdt = 0, n_tot = 0, n_bat = 0, n_tsdt = 0;
    std::vector<std::uint16_t> cc_pids;
    std::vector<mpegcore::adaptation_field> afs;  // af of each packet, seen in OnProcess
    std::vector<Bytes> units;                     // OnPES units
    bool keepAf = false;

    void on_sync_byte_error() override
    {
        ++n_sync;
        add("sync");
    }
    void on_ts_sync_lost() override
    {
        ++n_lost;
        add("lost");
    }
    void on_cc_error(std::uint16_t pid) override
    {
        ++n_cc;
        cc_pids.push_back(pid);
        add("cc " + std::to_string(pid));
    }
    int OnPreProcess(std::uint32_t a, const mpegcore::transport_packet& tp) override
    {
        ++n_pre;
        if (m_perPacket)
            add("pre " + std::to_string(a) + " " + std::to_string(tp.PID) + " " +
                std::to_string(tp.continuity_counter));
        return 0;
    }
    int OnProcess(std::uint32_t a, mpegcore::transport_packet& tp) override
    {
        ++n_proc;
        if (keepAf)
            afs.push_back(tp.af);
        if (m_perPacket)
            add("proc " + std::to_string(a) + " " + std::to_string(tp.PID) + " " + std::to_string(tp.lCurrSizePkt) +
                " " + vttest::to_hex(tp.pStartDataPkt, 188));
        return 0;
    }
    int OnPAT(mpegcore::CPAT* p) override
    {
        ++n_pat;
        add("pat " + std::to_string(p->transport_stream_id) + " " + std::to_string(p->program_map.size()) + " " +
            std::to_string(p->CRC));
        return 0;
    }
    int OnPMT(mpegcore::CBaseMpegProgram* prog, mpegcore::CPMT* p) override
    {
        ++n_pmt;
        add("pmt " + std::to_string(prog->program_number) + " " + std::to_string(p->program_number) + " " +
            std::to_string(p->stream_map.size()) + " " + std::to_string(p->CRC));
        return 0;
    }
    int OnCAT(mpegcore::CCAT* c) override
    {
        ++n_cat;
        add("cat " + std::to_string(c->CRC));
        return 0;
    }
    int OnTSDT(mpegcore::CTSDT*) override
    {
        ++n_tsdt;
        add("tsdt");
        return 0;
    }
    int OnSDT(mpegcore::CSDT* s) override
    {
        ++n_sdt;
        add("sdt " + std::to_string(s->table_id) + " " + std::to_string(s->CRC));
        return 0;
    }
    int OnEIT(mpegcore::CEIT* e) override
    {
        ++n_eit;
        add("eit " + std::to_string(e->table_id));
        return 0;
    }
    int OnNIT(mpegcore::CNIT* n) override
    {
        ++n_nit;
        add("nit " + std::to_string(n->table_id));
        return 0;
    }
    int OnTDT(mpegcore::CTDT*) override
    {
        ++n_tdt;
        add("tdt");
        return 0;
    }
    int OnTOT(mpegcore::CTOT*) override
    {
        ++n_tot;
        add("tot");
        return 0;
    }
    int OnBAT(mpegcore::CBAT*) override
    {
        ++n_bat;
        add("bat");
        return 0;
    }
    int OnPES(std::uint16_t pmt, const mpegcore::CBaseStreamTypeMap* e, mpegcore::transport_packet* tp) override
    {
        if (e) {
            ++n_pes_pkt;
            if (m_perPacket)
                add("pes " + std::to_string(pmt) + " " + std::to_string(e->elementary_PID) + " " +
                    std::to_string(tp->PID));
        } else {
            ++n_pcr_pes;
            add("pcrpes " + std::to_string(pmt) + " " + std::to_string(tp->PID));
        }
        return 0;
    }
    int OnPES(std::uint16_t pmt, mpegcore::CBaseStreamTypeMap* e, std::uint8_t* d, std::size_t n) override
    {
        ++n_pes_unit;
        units.emplace_back(d, d + n);
        add("unit " + std::to_string(pmt) + " " + std::to_string(e->elementary_PID) + " " + std::to_string(n) + " " +
            vttest::to_hex(d, n < 16 ? n : 16));
        return 0;
    }
    int OnPES(std::uint16_t pmt, std::uint16_t prog, const mpegcore::CBaseStreamTypeMap* e,
              mpegcore::transport_packet* tp) override
    {
        ++n_pes_prog;
        if (m_perPacket)
            add("pesprog " + std::to_string(pmt) + " " + std::to_string(prog) + " " +
                std::to_string(e->elementary_PID) + " " + std::to_string(tp->PID));
        return 0;
    }
    int OnPCR(mpegcore::transport_packet* tp) override
    {
        ++n_pcr;
        add("pcr " + std::to_string(tp->PID) + " " + std::to_string(mpegcore::pcr_27mhz(tp->af)));
        return 0;
    }
    int OnEMM(mpegcore::transport_packet* tp) override
    {
        ++n_emm;
        add("emm " + std::to_string(tp->PID));
        return 0;
    }
    int OnECM(mpegcore::transport_packet* tp) override
    {
        ++n_ecm;
        add("ecm " + std::to_string(tp->PID));
        return 0;
    }
    int OnNULL(mpegcore::transport_packet*) override
    {
        ++n_null;
        if (m_perPacket)
            add("null");
        return 0;
    }
    int onOtherPid(mpegcore::transport_packet* tp) override
    {
        ++n_other;
        if (m_perPacket)
            add("other " + std::to_string(tp->PID));
        return 0;
    }

private:
    void add(std::string s) { log.push_back(std::move(s)); }
    bool m_perPacket;
};

}  // namespace tstest
