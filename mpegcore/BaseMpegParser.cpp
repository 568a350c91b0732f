#include "mpegcore/BaseMpegParser.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "mpegcore/mpeg2_descriptors.h"

namespace mpegcore {

namespace {

constexpr std::uint16_t kFixedPSIPids[] = {0x0000, 0x0001, 0x0002, 0x0010, 0x0011, 0x0012, 0x0014};
constexpr std::uint16_t kEitPid = 0x0012;

// The longest section_length a private section may declare.
constexpr std::size_t kMaxSectionLength = 4093;

// Everything of the adaptation field but the private bytes, which are
// cleared as far as a packet filled them.
constexpr std::size_t kAfHead = offsetof(adaptation_field, private_data_byte);

}  // namespace

CBaseMpegParser::CBaseMpegParser(bool bUseTail)
    : m_pPIDs(new std::unique_ptr<CBasePID>[kPIDCount]),
      m_framer(bUseTail),
      m_routeStart(new std::uint32_t[kPIDCount + 1]()),
      m_slots(new PidSlot[kPIDCount]())
{
    for (std::uint16_t pid : kFixedPSIPids)
        m_slots[pid].flags = kFixedPSI;
    routeSections();
}

CBaseMpegParser::~CBaseMpegParser()
{
    _clear();
}

void CBaseMpegParser::Clear()
{
    _clear();
}

void CBaseMpegParser::_clear()
{
    m_PAT.Clear();
    m_CAT.Clear();
    m_TSDT.Clear();
    m_EIT_Actual.Clear();
    m_EIT_Other.Clear();
    m_EIT_Actual_Shedule.Clear();
    m_EIT_Other_Shedule.Clear();
    m_SDT_Actual.Clear();
    m_SDT_Other.Clear();
    m_BAT.Clear();
    m_NIT_Actual.Clear();
    m_NIT_Other.Clear();
    m_TDT.Clear();
    m_TOT.Clear();
    m_router.clear_dynamic();
    m_routes.clear();
    m_MapPMT.clear();
    m_framer.clear();
    std::memset(&m_tp, 0, sizeof m_tp);
    m_bAfDirty = false;
    for (std::size_t pid = 0; pid < kPIDCount; ++pid) {
        m_slots[pid].flags &= kFixedPSI;
        m_slots[pid].firstRoute = m_slots[pid].endRoute = 0;
        if (m_pPIDs[pid]) {
            m_pPIDs[pid]->clear();
            configurePid(static_cast<std::uint16_t>(pid));
        }
    }
}

// ---- the section table

template <class T, class Handed>
void CBaseMpegParser::take(CPacketWrapper<T>& w, std::uint8_t* section, std::size_t size, Handed&& handed)
{
    std::lock_guard<std::mutex> lock(m_cs);
    // A table repeated unchanged is the table already held: the wrapper skips
    // the parse (and the allocations a table read makes), and that table is
    // handed on again.
    ts_reader reader(section, size);
    bool fresh = false;
    if (w.ParseChanged(reader, fresh))
        handed(w.m_pLast.get(), fresh);
}

void CBaseMpegParser::routeSections()
{
    auto to = [this](auto& wrapper, auto&& handed) {
        return [this, &wrapper, handed](std::uint8_t* s, std::size_t n) { take(wrapper, s, n, handed); };
    };
    m_router.add(0x0000, 0x00, 0x00, to(m_PAT, [this](CPAT* t, bool fresh) {
                     if (fresh)
                         ClearPMT(*t);
                     OnPAT(t);
                 }));
    m_router.add(0x0001, 0x01, 0x01, to(m_CAT, [this](CCAT* t, bool fresh) {
                     if (fresh)
                         rebuildRoutes();
                     OnCAT(t);
                 }));
    m_router.add(0x0002, 0x03, 0x03, to(m_TSDT, [this](CTSDT* t, bool) { OnTSDT(t); }));
    m_router.add(0x0010, 0x40, 0x40, to(m_NIT_Actual, [this](CNIT* t, bool) { OnNIT(t); }));
    m_router.add(0x0010, 0x41, 0x41, to(m_NIT_Other, [this](CNIT* t, bool) { OnNIT(t); }));
    m_router.add(0x0011, 0x42, 0x42, to(m_SDT_Actual, [this](CSDT* t, bool) { OnSDT(t); }));
    m_router.add(0x0011, 0x46, 0x46, to(m_SDT_Other, [this](CSDT* t, bool) { OnSDT(t); }));
    m_router.add(0x0011, 0x4A, 0x4A, to(m_BAT, [this](CBAT* t, bool) { OnBAT(t); }));
    m_router.add(kEitPid, 0x4E, 0x4E, to(m_EIT_Actual, [this](CEIT* t, bool) { OnEIT(t); }));
    m_router.add(kEitPid, 0x4F, 0x4F, to(m_EIT_Other, [this](CEIT* t, bool) { OnEIT(t); }));
    m_router.add(kEitPid, 0x50, 0x5F, to(m_EIT_Actual_Shedule, [this](CEIT* t, bool) { OnEIT(t); }));
    m_router.add(kEitPid, 0x60, 0x6F, to(m_EIT_Other_Shedule, [this](CEIT* t, bool) { OnEIT(t); }));
    m_router.add(0x0014, 0x70, 0x70, to(m_TDT, [this](CTDT* t, bool) { OnTDT(t); }));
    m_router.add(0x0014, 0x73, 0x73, to(m_TOT, [this](CTOT* t, bool) { OnTOT(t); }));
}

// ---- framing and the packet header

std::size_t CBaseMpegParser::Process(const std::uint8_t* pData, std::size_t lLength)
{
    return m_framer.process(pData, lLength, *this);
}

// Inlined into the framer's loop, which runs it for every packet: no call,
// no saving of registers per packet.
__attribute__((always_inline)) inline void CBaseMpegParser::onPacket(const std::uint8_t* pkt)
{
    // The header bytes once, into locals: the stores into the record below
    // could alias the packet and would make them reloaded.
    const unsigned b1 = pkt[1], b3 = pkt[3];
    const auto pid = static_cast<std::uint16_t>((b1 << 8 | pkt[2]) & 0x1FFF);
    transport_packet& tp = m_tp;
    if (m_bAfDirty)
        clearAf();
    tp.sync_byte = kTsSyncByte;
    tp.transport_error_indicator = static_cast<std::uint8_t>(b1 >> 7);
    tp.payload_unit_start_indicator = static_cast<std::uint8_t>((b1 >> 6) & 1);
    tp.transport_priority = static_cast<std::uint8_t>((b1 >> 5) & 1);
    tp.PID = pid;
    tp.transport_scrambling_control = static_cast<std::uint8_t>(b3 >> 6);
    tp.adaptation_field_control = static_cast<std::uint8_t>((b3 >> 4) & 3);
    tp.continuity_counter = static_cast<std::uint8_t>(b3 & 0x0F);
    tp.pStartDataPkt = pkt;
    tp.lSizePkt = kTsPacketSize;
    tp.pCurrDataPkt = pkt + 4;
    tp.lCurrSizePkt = kTsPacketSize - 4;
    OnPreProcess(0, tp);
    // The common packet of an elementary stream (payload only, no unit
    // start, the next counter) takes the short way; everything else, and
    // this one whenever its counter is not the next, the general one.
    const PidSlot& slot = m_slots[pid];
    CBasePID* st = slot.state;
    if (__builtin_expect(slot.flags == (kES | kOneES) && (b3 & 0x30) == 0x10 && !(b1 & 0x40) && st && m_PAT.IsValid() &&
                             pid != kNullPID && st->next_payload(static_cast<std::uint8_t>(b3 & 0x0F)),
                         1)) {
        // What elementary() does for it: no adaptation field (so no PCR), no
        // unit completed, the PID's one route an elementary stream.
        const Route& r = m_routes[slot.firstRoute];
        OnPES(r.pmtPid, static_cast<const CBaseStreamTypeMap*>(r.entry), &tp);
        OnPES(r.pmtPid, r.pmt->program_number, r.entry, &tp);
        st->continue_unit(pkt + 4);
        if (m_bUnitsUnread && m_bGatherPES)
            stopGatheringPES();
        onOtherPid(&tp);
    } else {
        dispatch(tp);
    }
    OnProcess(0, tp);
}

void CBaseMpegParser::clearAf()
{
    // Every packet starts with an empty field: none of a previous packet's
    // values may show through.
    adaptation_field& af = m_tp.af;
    std::memset(af.private_data_byte, 0, af.transport_private_data_length);
    std::memset(&af, 0, kAfHead);
    m_bAfDirty = false;
}

// ---- dispatch by PID

CBasePID& CBaseMpegParser::newPidState(std::uint16_t pid)
{
    std::unique_ptr<CBasePID>& st = m_pPIDs[pid];
    st.reset(new CBasePID());
    st->set_alarm_event(this);
    m_slots[pid].state = st.get();
    configurePid(pid);
    return *st;
}

void CBaseMpegParser::configurePid(std::uint16_t pid)
{
    CBasePID* st = m_pPIDs[pid].get();
    if (!st)
        return;
    const std::uint8_t f = m_slots[pid].flags;
    // Units are gathered only where someone reads them: sections on the
    // PSI/SI and PMT PIDs, PES packets on elementary streams.
    if (f & (kFixedPSI | kPMT))
        st->set_unit_mode(unit_mode::sections, CBasePID::kSectionUnitLimit);
    else if ((f & kES) && m_bGatherPES)
        st->set_unit_mode(unit_mode::pes, kPESUnitLimit);
    else
        st->set_unit_mode(unit_mode::none, 0);
}

void CBaseMpegParser::dispatch(transport_packet& tp)
{
    if (tp.adaptation_field_control & 2) {
        m_bAfDirty = true;
        if (!decode_adaptation_field(tp.pCurrDataPkt, tp.af))
            return;
        if (tp.adaptation_field_control == 3) {
            const std::int64_t n = std::int64_t(tp.af.adaptation_field_length) + 1;
            tp.pCurrDataPkt += n;
            tp.lCurrSizePkt -= n;
        }
        if (tp.af.PCR_flag)
            OnPCR(&tp);
    }
    const std::uint16_t pid = tp.PID;
    const PidSlot& slot = m_slots[pid];
    CBasePID& st = slot.state ? *slot.state : newPidState(pid);
    // The one allowed repetition of a packet brings nothing new.
    if (st.counter(tp) == cc_result::duplicate)
        return;
    const std::uint8_t f = slot.flags;
    if (f & kFixedPSI) {
        sections(pid, st, tp);
        return;
    }
    if (pid == kNullPID) {
        OnNULL(&tp);
        return;
    }
    if (!m_PAT.IsValid()) {
        st.gather(tp);
        onOtherPid(&tp);
        return;
    }
    if (f & kPMT) {
        sections(pid, st, tp);
        return;
    }
    elementary(tp, st, slot.firstRoute, slot.endRoute);
}

void CBaseMpegParser::elementary(transport_packet& tp, CBasePID& st, std::uint32_t firstRoute, std::uint32_t endRoute)
{
    // A unit start completes the unit before it: handed on while it is
    // whole, before the new packet's payload begins the next one.
    CDataAccumulator* unit = st.completes(tp);
    std::uint32_t pcrTaken = 0x10000;  // PMT PID whose PCR this packet fed
    for (std::uint32_t i = firstRoute; i < endRoute; ++i) {
        const Route& r = m_routes[i];
        switch (r.kind) {
        case Route::ES:
            if (unit && unit->getLength())
                OnPES(r.pmtPid, r.entry, unit->get(), unit->getLength());
            OnPES(r.pmtPid, static_cast<const CBaseStreamTypeMap*>(r.entry), &tp);
            OnPES(r.pmtPid, r.pmt->program_number, r.entry, &tp);
            break;
        case Route::PCR:
            if ((tp.adaptation_field_control & 2) && tp.af.PCR_flag) {
                for (const auto& es : r.pmt->stream_map)
                    if (es.first < kPIDCount)
                        pidState(es.first).putPCR(tp);
                OnPES(r.pmtPid, static_cast<const CBaseStreamTypeMap*>(nullptr), &tp);
                pcrTaken = r.pmtPid;
            }
            break;
        case Route::ECM:
            if (r.pmtPid != pcrTaken)
                OnECM(&tp);
            break;
        case Route::EMM:
            OnEMM(&tp);
            break;
        }
    }
    st.gather(tp);
    if (m_bUnitsUnread && m_bGatherPES)
        stopGatheringPES();
    onOtherPid(&tp);
}

void CBaseMpegParser::stopGatheringPES()
{
    m_bGatherPES = false;
    for (std::size_t pid = 0; pid < kPIDCount; ++pid)
        if (m_slots[pid].flags & kES)
            configurePid(static_cast<std::uint16_t>(pid));
}

// ---- sections

void CBaseMpegParser::sections(std::uint16_t pid, CBasePID& st, const transport_packet& tp)
{
    if (CDataAccumulator* done = st.completes(tp))
        readSections(pid, done, st.section_pos());
    st.gather(tp);
    CDataAccumulator* cur = st.getCurData();
    if (pid == kEitPid && (!cur || cur->getLength() == 0)) {
        // Repeats on every EIT packet before the first unit start: say it
        // a few times, then now and then.
        const unsigned n = m_nEitSkipLines++;
        if (n < 3 || n % 100 == 0)
            std::puts("mpegcore: eit pkt skip");
        return;
    }
    readSections(pid, cur, st.section_pos());
}

void CBaseMpegParser::readSections(std::uint16_t pid, CDataAccumulator* unit, std::size_t& pos)
{
    if (!unit)
        return;
    while (pos != CBasePID::kSectionDone && pos < unit->getLength()) {
        std::uint8_t* d = unit->get();
        const std::size_t left = unit->getLength() - pos;
        if (d[pos] == 0xFF) {  // stuffing: no further section in this unit
            pos = CBasePID::kSectionDone;
            return;
        }
        if (left < 3)
            return;
        const std::size_t length = std::size_t(d[pos + 1] & 0x0F) << 8 | d[pos + 2];
        if (length > kMaxSectionLength) {  // cannot be framed: give up the unit
            pos = CBasePID::kSectionDone;
            return;
        }
        if (left < length + 3)
            return;
        std::uint8_t* section = d + pos;
        const std::size_t size = length + 3;
        pos += size;
        // A "next" version is announced, not in force yet: its current twin
        // will follow.
        if ((section[1] & 0x80) && size >= 8 && !(section[5] & 0x01))
            continue;
        if (const CSectionRouter::handler* h = m_router.find(pid, section[0]))
            (*h)(section, size);
    }
}

void CBaseMpegParser::applyPMT(std::uint16_t pid, std::uint8_t* section, std::size_t size)
{
    if (size < 5)
        return;
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_PAT.IsValid())
        return;
    auto& programs = m_PAT.m_pLast->program_map;
    auto prog = programs.find(pid);
    if (prog == programs.end() || prog->second.program_number == 0)
        return;
    // A PMT PID may carry the maps of several programs: only the one the PAT
    // names for it applies.
    const std::uint16_t number = static_cast<std::uint16_t>(section[3] << 8 | section[4]);
    if (number != prog->second.program_number)
        return;
    std::shared_ptr<CPacketWrapper<CPMT>>& w = m_MapPMT[pid];
    if (!w)
        w = std::make_shared<CPacketWrapper<CPMT>>();
    ts_reader reader(section, size);
    bool fresh = false;
    if (!w->ParseChanged(reader, fresh))
        return;
    if (fresh)
        rebuildRoutes();
    OnPMT(&prog->second, w->m_pLast.get());
}

// ---- what the PAT, the PMTs and the CAT make of the PIDs

void CBaseMpegParser::ClearPMT(const CPAT& pat)
{
    auto named = [&pat](std::uint16_t pid) {
        auto it = pat.program_map.find(pid);
        return it != pat.program_map.end() && it->second.program_number != 0;
    };
    for (auto it = m_MapPMT.begin(); it != m_MapPMT.end();) {
        if (named(it->first)) {
            ++it;
            continue;
        }
        if (CBasePID* st = m_pPIDs[it->first].get())
            st->clear();
        if (it->second->IsValid())
            for (const auto& es : it->second->m_pLast->stream_map)
                if (es.first < kPIDCount && m_pPIDs[es.first])
                    m_pPIDs[es.first]->clear();
        it = m_MapPMT.erase(it);
    }
    // The PMT PIDs the PAT names take PMT sections (other private sections
    // may share them and are not routed).
    m_router.clear_dynamic();
    for (std::size_t pid = 0; pid < kPIDCount; ++pid) {
        const bool pmt = !(m_slots[pid].flags & kFixedPSI) && pid != kNullPID && named(static_cast<std::uint16_t>(pid));
        if (pmt) {
            const auto p = static_cast<std::uint16_t>(pid);
            m_router.add(
                p, 0x02, 0x02, [this, p](std::uint8_t* s, std::size_t n) { applyPMT(p, s, n); }, false);
        }
        const std::uint8_t f = static_cast<std::uint8_t>((m_slots[pid].flags & ~kPMT) | (pmt ? kPMT : 0));
        if (f != m_slots[pid].flags) {
            m_slots[pid].flags = f;
            configurePid(static_cast<std::uint16_t>(pid));
        }
    }
    rebuildRoutes();
}

void CBaseMpegParser::rebuildRoutes()
{
    // Every route in dispatch order (PMTs in ascending PID order, then the
    // CAT); a counting sort by PID then keeps that order within each PID, so
    // a packet finds its routes by index whatever the number of programs.
    auto forEach = [this](auto&& emit) {
        for (const auto& entry : m_MapPMT) {
            if (!entry.second->IsValid())
                continue;
            CPMT* pmt = entry.second->m_pLast.get();
            for (const auto& es : pmt->stream_map)
                emit(es.first, Route{Route::ES, entry.first, pmt, es.second.get()});
            if (pmt->PCR_PID != kNullPID && !pmt->stream_map.count(pmt->PCR_PID))
                emit(pmt->PCR_PID, Route{Route::PCR, entry.first, pmt, nullptr});
            pmt->descriptors.for_each<CA_descriptor>([&](const CA_descriptor& ca) {
                if (!pmt->stream_map.count(ca.CA_PID))
                    emit(ca.CA_PID, Route{Route::ECM, entry.first, pmt, nullptr});
            });
        }
        if (m_CAT.IsValid())
            m_CAT.m_pLast->descriptors.for_each<CA_descriptor>([&](const CA_descriptor& ca) {
                emit(ca.CA_PID, Route{Route::EMM, 0, nullptr, nullptr});
            });
    };
    std::uint32_t* start = m_routeStart.get();
    std::memset(start, 0, (kPIDCount + 1) * sizeof(std::uint32_t));
    std::size_t total = 0;
    forEach([&](std::uint16_t pid, const Route&) {
        if (pid < kPIDCount) {
            ++start[pid + 1];
            ++total;
        }
    });
    for (std::size_t pid = 0; pid < kPIDCount; ++pid)
        start[pid + 1] += start[pid];
    m_routes.resize(total);
    // Place with a moving cursor per PID (start[pid] advances), then shift
    // the offsets back.
    forEach([&](std::uint16_t pid, const Route& r) {
        if (pid < kPIDCount)
            m_routes[start[pid]++] = r;
    });
    for (std::size_t pid = kPIDCount; pid > 0; --pid)
        start[pid] = start[pid - 1];
    start[0] = 0;

    for (std::size_t pid = 0; pid < kPIDCount; ++pid) {
        PidSlot& slot = m_slots[pid];
        slot.firstRoute = start[pid];
        slot.endRoute = start[pid + 1];
        bool es = false;
        for (std::uint32_t i = slot.firstRoute; i < slot.endRoute && !es; ++i)
            es = m_routes[i].kind == Route::ES;
        const bool one = es && slot.endRoute - slot.firstRoute == 1;
        const std::uint8_t f =
            static_cast<std::uint8_t>((slot.flags & ~(kES | kOneES)) | (es ? kES : 0) | (one ? kOneES : 0));
        if (f != slot.flags) {
            slot.flags = f;
            configurePid(static_cast<std::uint16_t>(pid));
        }
    }
}

}  // namespace mpegcore
