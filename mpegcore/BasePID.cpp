#include "mpegcore/BasePID.h"

#include <algorithm>

namespace mpegcore {

namespace {
// The PCR counts 2^33 periods of 300 ticks before it wraps.
constexpr std::uint64_t kPcrWrap = (std::uint64_t(1) << 33) * 300;
}  // namespace

CBasePID::CBasePID()
{
    clear();
}

CBasePID::~CBasePID()
{
    m_pLast.reset();
    m_pCurrent.reset();
}

void CBasePID::set_unit_mode(unit_mode mode, std::size_t limit)
{
    if (mode == m_eMode && limit == m_nLimit)
        return;
    dropUnit();
    if (m_pLast)
        m_pLast->clear();
    m_eMode = mode;
    m_nLimit = limit;
    if (m_pCurrent) {
        m_pCurrent->setLimit(limit);
        m_pLast->setLimit(limit);
    }
    m_nSectionPos = m_nLastSectionPos = kSectionDone;
}

void CBasePID::clear()
{
    continuity_counter = 0xFF;
    data_counter = 0;
    lastPCR = 0;
    m_bHavePCR = false;
    m_lastPCR27 = 0;
    m_bPayload = false;
    m_bLastHadPayload = false;
    m_bDuplicateSeen = false;
    m_eLast = cc_result::none;
    if (m_pCurrent)
        m_pCurrent->clear();
    if (m_pLast)
        m_pLast->clear();
    m_nSectionPos = m_nLastSectionPos = kSectionDone;
}

void CBasePID::dropUnit()
{
    m_bPayload = false;
    if (m_pCurrent)
        m_pCurrent->clear();
    m_nSectionPos = kSectionDone;
}

CDataAccumulator* CBasePID::putPacket(const transport_packet& tp)
{
    data_counter += static_cast<std::uint64_t>(tp.lCurrSizePkt);
    if (tp.PID == kNullPID) {
        m_eLast = cc_result::none;
        return nullptr;
    }
    m_eLast = counter(tp);
    // A repeated packet's payload is already held.
    if (m_eLast == cc_result::duplicate)
        return nullptr;
    return accumulation(tp);
}

cc_result CBasePID::counter(const transport_packet& tp)
{
    const std::uint8_t cc = tp.continuity_counter & 0x0F;
    // Only packets that carry payload advance the counter; '00' is reserved
    // and carries none.
    const bool payload = (tp.adaptation_field_control & 1) != 0;
    const std::uint8_t last = continuity_counter;
    const bool lastHadPayload = m_bLastHadPayload;
    continuity_counter = cc;
    m_bLastHadPayload = payload;

    if (last == 0xFF) {
        m_bDuplicateSeen = false;
        return cc_result::first;
    }
    if (payload) {
        if (cc == ((last + 1) & 0x0F)) {
            m_bDuplicateSeen = false;
            return cc_result::ok;
        }
        // One repetition of a payload packet is allowed, not two.
        if (cc == last && lastHadPayload && !m_bDuplicateSeen) {
            m_bDuplicateSeen = true;
            return cc_result::duplicate;
        }
    } else if (cc == last) {
        return cc_result::ok;
    }
    m_bDuplicateSeen = false;
    // Bytes may be missing either way: the unit in progress cannot be trusted.
    dropUnit();
    if (tp.af.discontinuity_indicator)
        return cc_result::discontinuity;
    ++continuity_counter_error;
    if (m_p_mpeg_alarm_event)
        m_p_mpeg_alarm_event->on_cc_error(tp.PID);
    return cc_result::error;
}

bool CBasePID::append(const std::uint8_t* p, std::size_t n)
{
    if (m_pCurrent->addData(p, n))
        return true;
    ++units_dropped;
    dropUnit();
    return false;
}

CDataAccumulator* CBasePID::accumulation(const transport_packet& tp)
{
    if (m_eMode == unit_mode::none || !(tp.adaptation_field_control & 1))
        return nullptr;
    const bool start = tp.payload_unit_start_indicator != 0;
    if (!start && !m_bPayload)
        return nullptr;  // payload before the first unit start
    if (!m_pCurrent) {
        m_pCurrent.reset(new CDataAccumulator(0, m_nLimit));
        m_pLast.reset(new CDataAccumulator(0, m_nLimit));
    }
    const std::uint8_t* p = tp.pCurrDataPkt;
    const std::size_t n = tp.lCurrSizePkt > 0 ? static_cast<std::size_t>(tp.lCurrSizePkt) : 0;
    if (!start) {
        append(p, n);
        return nullptr;
    }
    std::size_t pointer = kSectionDone;
    if (m_eMode == unit_mode::sections) {
        if (n > 0) {
            pointer = p[0];
            // The bytes up to where pointer_field points end the section in
            // progress.
            if (m_bPayload)
                append(p + 1, std::min<std::size_t>(pointer, n - 1));
            pointer = pointer + 1 <= n ? pointer + 1 : kSectionDone;
        }
        m_nLastSectionPos = m_bPayload ? m_nSectionPos : kSectionDone;
    }
    std::swap(m_pCurrent, m_pLast);
    m_pCurrent->clear();
    m_bPayload = true;
    m_nSectionPos = pointer;
    if (!append(p, n))
        m_nSectionPos = kSectionDone;
    return m_pLast.get();
}

void CBasePID::putPCR(const transport_packet& tp)
{
    const std::uint64_t pcr = pcr_27mhz(tp.af) % kPcrWrap;
    const std::int64_t t = static_cast<std::int64_t>(pcr * 10 / 27);
    if (m_bHavePCR) {
        const std::uint64_t d = (pcr + kPcrWrap - m_lastPCR27) % kPcrWrap;
        // A repeated PCR leaves the interval open.
        if (d == 0)
            return;
        // A PCR behind the last one is a new time base: start measuring
        // afresh rather than report a rate over a bogus interval.
        if (d < kPcrWrap / 2)
            data_rate_pcr = static_cast<std::int64_t>(static_cast<double>(data_counter) * 8.0 * 27e6 / static_cast<double>(d));
    }
    m_bHavePCR = true;
    m_lastPCR27 = pcr;
    lastPCR = t;
    data_counter = 0;
}

}  // namespace mpegcore
