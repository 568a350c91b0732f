#include "mpegcore/BasePID.h"

namespace mpegcore {

namespace {
// The PCR counts 2^33 periods of 300 ticks before it wraps.
constexpr std::uint64_t kPcrWrap = (std::uint64_t(1) << 33) * 300;
}  // namespace

CBasePID::CBasePID()
{
    clear();
}

CBasePID::~CBasePID() = default;

void CBasePID::set_unit_mode(unit_mode mode, std::size_t limit)
{
    if (mode == m_eMode && limit == m_nLimit)
        return;
    dropUnit();
    m_eMode = mode;
    m_nLimit = limit;
    if (m_unit)
        m_unit->setLimit(limit);
}

void CBasePID::clear()
{
    continuity_counter = 0xFF;
    data_counter = 0;
    lastPCR = 0;
    m_bHavePCR = false;
    m_lastPCR27 = 0;
    m_bLastHadPayload = false;
    m_bDuplicateSeen = false;
    m_eLast = cc_result::none;
    dropUnit();
}

void CBasePID::dropUnit()
{
    m_bPayload = false;
    if (m_unit)
        m_unit->clear();
    m_nSectionPos = kSectionDone;
}

cc_result CBasePID::check(const transport_packet& tp)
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

void CBasePID::begin(const transport_packet& tp, std::size_t n)
{
    if (!m_unit)
        m_unit.emplace(0, m_nLimit);
    m_unit->clear();
    m_bPayload = true;
    // In section mode the unit keeps the pointer_field; its first section
    // starts where the pointer says.
    m_nSectionPos = kSectionDone;
    if (m_eMode == unit_mode::sections && n > 0 && std::size_t(tp.pCurrDataPkt[0]) + 1 <= n)
        m_nSectionPos = std::size_t(tp.pCurrDataPkt[0]) + 1;
    if (!append(tp.pCurrDataPkt, n))
        m_nSectionPos = kSectionDone;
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
            data_rate_pcr =
                static_cast<std::int64_t>(static_cast<double>(data_counter) * 8.0 * 27e6 / static_cast<double>(d));
    }
    m_bHavePCR = true;
    m_lastPCR27 = pcr;
    lastPCR = t;
    data_counter = 0;
}

}  // namespace mpegcore
