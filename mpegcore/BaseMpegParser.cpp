#include "mpegcore/BaseMpegParser.h"

#include <cstdio>
#include <cstring>

#include "mpegcore/mpeg2_descriptors.h"

namespace mpegcore {

namespace {

// A kept tail is at most one packet (a sync candidate waiting for the byte
// that confirms it); joining it to a new call needs one more packet and one
// byte of the new data, never the whole call.
constexpr std::size_t kMaxTail = kTsPacketSize;
constexpr std::size_t kJoin = kTsPacketSize + 1;

constexpr std::uint16_t kFixedPSIPids[] = {0x0000, 0x0001, 0x0002, 0x0010, 0x0011, 0x0012, 0x0014};

// The longest section_length a private section may declare.
constexpr std::size_t kMaxSectionLength = 4093;

using packet_reader = VTSDK::VTBSReaderT<const std::uint8_t*>;

}  // namespace

template <class T>
bool CBaseMpegParser::take(CPacketWrapper<T>& w, std::uint8_t* section, std::size_t size, bool& fresh)
{
    // A table repeated unchanged is the table already held: the wrapper skips
    // the parse (and the allocations a table read makes), and that table is
    // handed on again.
    ts_reader reader(section, size);
    return w.ParseChanged(reader, fresh) != 0;
}

CBaseMpegParser::CBaseMpegParser(bool bUseTail)
    : m_pPIDs(new std::unique_ptr<CBasePID>[kPIDCount]),
      m_routeStart(new std::uint32_t[kPIDCount + 1]()),
      m_pidFlags(new std::uint8_t[kPIDCount]()),
      m_bUseTail(bUseTail)
{
    for (std::uint16_t pid : kFixedPSIPids)
        m_pidFlags[pid] = kFixedPSI;
    m_pTailData.alloc(kMaxTail + kJoin, 8);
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
    m_routes.clear();
    std::memset(m_routeStart.get(), 0, (kPIDCount + 1) * sizeof(std::uint32_t));
    m_MapPMT.clear();
    m_lTailLength = 0;
    m_bSynced = false;
    std::memset(&m_tp, 0, sizeof m_tp);
    m_bAfDirty = false;
    for (std::size_t pid = 0; pid < kPIDCount; ++pid) {
        m_pidFlags[pid] &= kFixedPSI;
        if (m_pPIDs[pid]) {
            m_pPIDs[pid]->clear();
            configurePid(static_cast<std::uint16_t>(pid));
        }
    }
}

// ---- framing

std::size_t CBaseMpegParser::Process(const std::uint8_t* pData, std::size_t lLength)
{
    if (!pData)
        lLength = 0;
    const std::size_t tail = m_bUseTail ? m_lTailLength : 0;
    m_lTailLength = 0;
    std::size_t consumed = 0;
    std::size_t pos = 0;
    if (tail) {
        std::uint8_t* joined = m_pTailData.get();
        const std::size_t k = lLength < kJoin ? lLength : kJoin;
        if (k)
            std::memcpy(joined + tail, pData, k);
        pos = scan(joined, tail + k, 0, tail);
        if (pos < tail) {
            // Too few new bytes to settle the kept ones: keep them all.
            const std::size_t keep = tail + k - pos;
            std::memmove(joined, joined + pos, keep);
            m_lTailLength = keep;
            return pos;
        }
        consumed = tail;
        pos -= tail;
    }
    pos = scan(pData, lLength, pos, lLength);
    if (m_bUseTail && pos < lLength) {
        m_lTailLength = lLength - pos;
        std::memmove(m_pTailData.get(), pData + pos, m_lTailLength);
    }
    return consumed + pos;
}

std::size_t CBaseMpegParser::scan(const std::uint8_t* buf, std::size_t len, std::size_t pos, std::size_t stop)
{
    while (pos < stop && pos + kTsPacketSize <= len) {
        if (buf[pos] == kTsSyncByte) {
            if (!m_bSynced) {
                // Out of sync a 0x47 may be any payload byte: take it only
                // when the next packet boundary holds one too, and wait for
                // that byte when it has not arrived yet.
                if (pos + kTsPacketSize >= len)
                    break;
                if (buf[pos + kTsPacketSize] != kTsSyncByte) {
                    on_sync_byte_error();
                    ++pos;
                    continue;
                }
                m_bSynced = true;
            }
            handlePacket(buf + pos);
            pos += kTsPacketSize;
            continue;
        }
        if (m_bSynced) {
            m_bSynced = false;
            on_ts_sync_lost();
        }
        on_sync_byte_error();
        ++pos;
    }
    return pos;
}

void CBaseMpegParser::handlePacket(const std::uint8_t* pkt)
{
    transport_packet& tp = m_tp;
    if (m_bAfDirty) {
        // Every packet starts with an empty field: none of a previous
        // packet's values may show through.
        std::memset(&tp.af, 0, sizeof tp.af);
        m_bAfDirty = false;
    }
    tp.sync_byte = kTsSyncByte;
    tp.transport_error_indicator = pkt[1] >> 7;
    tp.payload_unit_start_indicator = (pkt[1] >> 6) & 1;
    tp.transport_priority = (pkt[1] >> 5) & 1;
    tp.PID = static_cast<std::uint16_t>(((pkt[1] << 8) | pkt[2]) & 0x1FFF);
    tp.transport_scrambling_control = pkt[3] >> 6;
    tp.adaptation_field_control = (pkt[3] >> 4) & 3;
    tp.continuity_counter = pkt[3] & 0x0F;
    tp.pStartDataPkt = pkt;
    tp.lSizePkt = kTsPacketSize;
    tp.pCurrDataPkt = pkt + 4;
    tp.lCurrSizePkt = kTsPacketSize - 4;
    OnPreProcess(0, tp);
    ParserData(tp);
    OnProcess(0, tp);
}

// ---- adaptation field

bool CBaseMpegParser::ParserAdaptationField(transport_packet& tp)
{
    const std::uint8_t* p = tp.pCurrDataPkt;
    const std::uint8_t length = p[0];
    if (length > kTsPacketSize - 5)
        return false;
    adaptation_field& af = tp.af;  // zero: reset for this packet
    m_bAfDirty = true;
    af.adaptation_field_length = length;
    if (length == 0)
        return true;

    // Every field is read inside the declared length. A field that does not
    // fit is dropped with its flag, and so is every field after it, whose
    // place is then unknown.
    packet_reader r(p + 1, length);
    bool cut = false;
    auto fits = [&](std::size_t bytes) {
        if (!cut && r.getLength() >= bytes)
            return true;
        cut = true;
        return false;
    };
    r.getBits<1>(af.discontinuity_indicator);
    r.getBits<1>(af.random_access_indicator);
    r.getBits<1>(af.elementary_stream_priority_indicator);
    r.getBits<1>(af.PCR_flag);
    r.getBits<1>(af.OPCR_flag);
    r.getBits<1>(af.splicing_point_flag);
    r.getBits<1>(af.transport_private_data_flag);
    r.getBits<1>(af.adaptation_field_extension_flag);
    if (af.PCR_flag) {
        if (fits(6)) {
            r.getBits<33>(af.program_clock_reference_base);
            r.getBits<6>(af.reserved);
            r.getBits<9>(af.program_clock_reference_extension);
        } else {
            af.PCR_flag = 0;
        }
    }
    if (af.OPCR_flag) {
        if (fits(6)) {
            std::uint64_t base = 0;
            r.getBits<33>(base);
            af.original_program_clock_reference_base = static_cast<std::int64_t>(base);
            r.getBits<6>(af.reserved1);
            r.getBits<9>(af.original_program_clock_reference_extension);
        } else {
            af.OPCR_flag = 0;
        }
    }
    if (af.splicing_point_flag) {
        if (fits(1))
            r.getBits<8>(af.splice_countdown);
        else
            af.splicing_point_flag = 0;
    }
    if (af.transport_private_data_flag) {
        std::uint8_t n = 0;
        if (fits(1) && (r.getBits<8>(n), fits(n))) {
            af.transport_private_data_length = n;
            if (n) {
                std::memcpy(af.private_data_byte, r.getData(), n);
                r.skipBytes(n);
            }
        } else {
            af.transport_private_data_flag = 0;
        }
    }
    if (af.adaptation_field_extension_flag) {
        if (fits(1)) {
            r.getBits<8>(af.adaptation_field_extension_length);
            // The extension's own length bounds its fields as well.
            const std::size_t avail = r.getLength();
            const std::size_t n = af.adaptation_field_extension_length < avail ? af.adaptation_field_extension_length
                                                                              : avail;
            packet_reader e(r.getData(), n);
            bool ecut = false;
            auto efits = [&](std::size_t bytes) {
                if (!ecut && e.getLength() >= bytes)
                    return true;
                ecut = true;
                return false;
            };
            if (efits(1)) {
                e.getBits<1>(af.ltw_flag);
                e.getBits<1>(af.piecewise_rate_flag);
                e.getBits<1>(af.seamless_splice_flag);
                e.getBits<5>(af.reserved2);
            }
            if (af.ltw_flag) {
                if (efits(2)) {
                    e.getBits<1>(af.ltw_valid_flag);
                    e.getBits<15>(af.ltw_offset);
                } else {
                    af.ltw_flag = 0;
                }
            }
            if (af.piecewise_rate_flag) {
                if (efits(3)) {
                    e.getBits<2>(af.reserved3);
                    e.getBits<22>(af.piecewise_rate);
                } else {
                    af.piecewise_rate_flag = 0;
                }
            }
            if (af.seamless_splice_flag) {
                if (efits(5)) {
                    e.getBits<4>(af.splice_type);
                    e.getBits<3>(af.DTS_next_AU);
                    e.getBits<1>(af.marker_bit);
                    e.getBits<15>(af.DTS_next_AU1);
                    e.getBits<1>(af.marker_bit1);
                    e.getBits<15>(af.DTS_next_AU2);
                    e.getBits<1>(af.marker_bit2);
                } else {
                    af.seamless_splice_flag = 0;
                }
            }
        } else {
            af.adaptation_field_extension_flag = 0;
        }
    }
    return true;
}

// ---- dispatch

CBasePID& CBaseMpegParser::pidState(std::uint16_t pid)
{
    std::unique_ptr<CBasePID>& st = m_pPIDs[pid];
    if (!st) {
        st.reset(new CBasePID());
        st->set_alarm_event(this);
        configurePid(pid);
    }
    return *st;
}

void CBaseMpegParser::configurePid(std::uint16_t pid)
{
    CBasePID* st = m_pPIDs[pid].get();
    if (!st)
        return;
    const std::uint8_t f = m_pidFlags[pid];
    // Units are gathered only where someone reads them: sections on the
    // PSI/SI and PMT PIDs, PES packets on elementary streams.
    if (f & (kFixedPSI | kPMT))
        st->set_unit_mode(unit_mode::sections, CBasePID::kSectionUnitLimit);
    else if (f & kES)
        st->set_unit_mode(unit_mode::pes, kPESUnitLimit);
    else
        st->set_unit_mode(unit_mode::none, 0);
}

int CBaseMpegParser::ParserData(transport_packet& tp)
{
    if (tp.PID >= kPIDCount)
        return 0;
    if (tp.adaptation_field_control & 2) {
        if (!ParserAdaptationField(tp))
            return 0;
        if (tp.adaptation_field_control == 3) {
            const std::int64_t n = std::int64_t(tp.af.adaptation_field_length) + 1;
            tp.pCurrDataPkt += n;
            tp.lCurrSizePkt -= n;
        }
        if (tp.af.PCR_flag)
            OnPCR(&tp);
    }
    const std::uint16_t pid = tp.PID;
    CBasePID& st = pidState(pid);
    CDataAccumulator* unit = st.putPacket(tp);
    // The one allowed repetition of a packet brings nothing new.
    if (st.last_result() == cc_result::duplicate)
        return 1;
    const std::uint8_t f = m_pidFlags[pid];
    if (f & kFixedPSI) {
        deliverSections(pid, st, unit);
        return 1;
    }
    if (pid == kNullPID) {
        OnNULL(&tp);
        return 1;
    }
    otherPid(tp, unit);
    return 1;
}

void CBaseMpegParser::deliverSections(std::uint16_t pid, CBasePID& st, CDataAccumulator* completed)
{
    if (completed)
        readSections(pid, completed, st.last_section_pos());
    CDataAccumulator* cur = st.getCurData();
    if (pid == 0x0012 && (!cur || cur->getLength() == 0)) {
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
        const std::size_t at = pos;
        pos += length + 3;
        applySection(pid, d + at, length + 3);
    }
}

void CBaseMpegParser::applySection(std::uint16_t pid, std::uint8_t* section, std::size_t size)
{
    // A "next" version is announced, not in force yet: its current twin
    // will follow.
    if ((section[1] & 0x80) && size >= 8 && !(section[5] & 0x01))
        return;
    const std::uint8_t tid = section[0];
    if (!(m_pidFlags[pid] & kFixedPSI)) {
        applyPMT(pid, section, size);
        return;
    }
    TableSlot slot = T_NONE;
    switch (pid) {
    case 0x0000:
        if (tid == 0x00)
            slot = T_PAT;
        break;
    case 0x0001:
        if (tid == 0x01)
            slot = T_CAT;
        break;
    case 0x0002:
        if (tid == 0x03)
            slot = T_TSDT;
        break;
    case 0x0010:
        slot = tid == 0x40 ? T_NIT_A : tid == 0x41 ? T_NIT_O : T_NONE;
        break;
    case 0x0011:
        slot = tid == 0x42 ? T_SDT_A : tid == 0x46 ? T_SDT_O : tid == 0x4A ? T_BAT : T_NONE;
        break;
    case 0x0012:
        if (tid == 0x4E)
            slot = T_EIT_A;
        else if (tid == 0x4F)
            slot = T_EIT_O;
        else if (tid >= 0x50 && tid <= 0x5F)
            slot = T_EIT_AS;
        else if (tid >= 0x60 && tid <= 0x6F)
            slot = T_EIT_OS;
        break;
    case 0x0014:
        slot = tid == 0x70 ? T_TDT : tid == 0x73 ? T_TOT : T_NONE;
        break;
    default:
        break;
    }
    if (slot != T_NONE)
        applyTable(slot, section, size);
}

void CBaseMpegParser::applyTable(TableSlot slot, std::uint8_t* section, std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_cs);
    bool fresh = false;
    switch (slot) {
    case T_PAT:
        if (!take(m_PAT, section, size, fresh))
            return;
        if (fresh)
            ClearPMT(*m_PAT.m_pLast);
        OnPAT(m_PAT.m_pLast.get());
        return;
    case T_CAT:
        if (!take(m_CAT, section, size, fresh))
            return;
        if (fresh)
            rebuildRoutes();
        OnCAT(m_CAT.m_pLast.get());
        return;
    case T_TSDT:
        if (take(m_TSDT, section, size, fresh))
            OnTSDT(m_TSDT.m_pLast.get());
        return;
    case T_EIT_A:
    case T_EIT_O:
    case T_EIT_AS:
    case T_EIT_OS: {
        CPacketWrapper<CEIT>& w = slot == T_EIT_A    ? m_EIT_Actual
                                  : slot == T_EIT_O  ? m_EIT_Other
                                  : slot == T_EIT_AS ? m_EIT_Actual_Shedule
                                                     : m_EIT_Other_Shedule;
        if (take(w, section, size, fresh))
            OnEIT(w.m_pLast.get());
        return;
    }
    case T_SDT_A:
    case T_SDT_O: {
        CPacketWrapper<CSDT>& w = slot == T_SDT_A ? m_SDT_Actual : m_SDT_Other;
        if (take(w, section, size, fresh))
            OnSDT(w.m_pLast.get());
        return;
    }
    case T_BAT:
        if (take(m_BAT, section, size, fresh))
            OnBAT(m_BAT.m_pLast.get());
        return;
    case T_NIT_A:
    case T_NIT_O: {
        CPacketWrapper<CNIT>& w = slot == T_NIT_A ? m_NIT_Actual : m_NIT_Other;
        if (take(w, section, size, fresh))
            OnNIT(w.m_pLast.get());
        return;
    }
    case T_TDT:
        if (take(m_TDT, section, size, fresh))
            OnTDT(m_TDT.m_pLast.get());
        return;
    case T_TOT:
        if (take(m_TOT, section, size, fresh))
            OnTOT(m_TOT.m_pLast.get());
        return;
    default:
        return;
    }
}

void CBaseMpegParser::applyPMT(std::uint16_t pid, std::uint8_t* section, std::size_t size)
{
    // Other private sections may share a PMT PID.
    if (section[0] != 0x02 || size < 5)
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
    bool fresh = false;
    if (!take(*w, section, size, fresh))
        return;
    if (fresh)
        rebuildRoutes();
    OnPMT(&prog->second, w->m_pLast.get());
}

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
    for (std::size_t pid = 0; pid < kPIDCount; ++pid) {
        const bool pmt = !(m_pidFlags[pid] & kFixedPSI) && pid != kNullPID && named(static_cast<std::uint16_t>(pid));
        const std::uint8_t f = static_cast<std::uint8_t>((m_pidFlags[pid] & ~kPMT) | (pmt ? kPMT : 0));
        if (f != m_pidFlags[pid]) {
            m_pidFlags[pid] = f;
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
            for (const auto& d : pmt->descriptors.descriptor)
                if (d->descriptor_tag == CA_descriptor::kTag)
                    if (auto* ca = dynamic_cast<const CA_descriptor*>(d.get()))
                        if (!pmt->stream_map.count(ca->CA_PID))
                            emit(ca->CA_PID, Route{Route::ECM, entry.first, pmt, nullptr});
        }
        if (m_CAT.IsValid())
            for (const auto& d : m_CAT.m_pLast->descriptors.descriptor)
                if (d->descriptor_tag == CA_descriptor::kTag)
                    if (auto* ca = dynamic_cast<const CA_descriptor*>(d.get()))
                        emit(ca->CA_PID, Route{Route::EMM, 0, nullptr, nullptr});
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
        bool es = false;
        for (std::uint32_t i = start[pid]; i < start[pid + 1] && !es; ++i)
            es = m_routes[i].kind == Route::ES;
        const std::uint8_t f = static_cast<std::uint8_t>((m_pidFlags[pid] & ~kES) | (es ? kES : 0));
        if (f != m_pidFlags[pid]) {
            m_pidFlags[pid] = f;
            configurePid(static_cast<std::uint16_t>(pid));
        }
    }
}

void CBaseMpegParser::otherPid(transport_packet& tp, CDataAccumulator* unit)
{
    const std::uint16_t pid = tp.PID;
    if (!m_PAT.IsValid()) {
        onOtherPid(&tp);
        return;
    }
    if (m_pidFlags[pid] & kPMT) {
        deliverSections(pid, *m_pPIDs[pid], unit);
        return;
    }
    const std::uint32_t end = m_routeStart[pid + 1];
    std::uint32_t pcrTaken = 0x10000;  // PMT PID whose PCR this packet fed
    for (std::uint32_t i = m_routeStart[pid]; i < end; ++i) {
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
    onOtherPid(&tp);
}

}  // namespace mpegcore
