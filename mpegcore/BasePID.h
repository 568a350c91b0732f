#pragma once
// Per-PID state of the transport stream parser: the continuity check of
// ISO/IEC 13818-1 2.4.3.3, the payload byte count between PCRs with the data
// rate it gives, and the gathering of the PID's payload into units that
// begin at payload_unit_start_indicator.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mpegcore/DataAccumulator.h"
#include "mpegcore/MpegHeader.h"

namespace mpegcore {

// What the continuity check made of the last packet.
enum class cc_result : std::uint8_t {
    none,           // not checked (null PID) or no packet yet
    first,          // first packet since construction or clear: recorded only
    ok,             // the expected counter
    duplicate,      // the one allowed repetition of a payload packet
    discontinuity,  // a jump the packet flags with discontinuity_indicator
    error,          // a continuity break
};

// How a PID's payload is gathered.
enum class unit_mode : std::uint8_t {
    none,      // nothing is gathered (no one reads this PID's units)
    pes,       // plain units from one unit start to the next
    sections,  // section units: the bytes before a unit start's pointer_field
               // target complete the section in progress
};

class CBasePID {
public:
    // Most a unit of sections can hold: the payload of the packet that starts
    // it plus the continuation of its last section, at most 4096 bytes.
    static constexpr std::size_t kSectionUnitLimit = 4096 + 2 * kTsPacketSize;
    static constexpr std::size_t kSectionDone = static_cast<std::size_t>(-1);

    std::uint8_t continuity_counter = 0xFF;  // 0xFF: no packet since construction or clear
    std::uint64_t data_counter = 0;          // payload bytes since the last PCR update
    std::int64_t continuity_counter_error = 0;
    std::int64_t lastPCR = 0;        // 100 ns units; 0 after clear
    std::int64_t data_rate_pcr = 0;  // bit/s over the last PCR interval
    std::int64_t units_dropped = 0;  // units given up at their limit

    CBasePID();
    virtual ~CBasePID();

    CBasePID(const CBasePID&) = delete;
    CBasePID& operator=(const CBasePID&) = delete;

    void set_alarm_event(vt_mpeg_alarm_event* p) { m_p_mpeg_alarm_event = p; }
    // Gathering mode and the bound of one unit. Switching drops the unit in
    // progress; gathering resumes at the next unit start.
    void set_unit_mode(unit_mode mode, std::size_t limit = CDataAccumulator::kDefaultLimit);
    unit_mode get_unit_mode() const { return m_eMode; }

    // The unit being gathered; none before the PID's first unit start.
    CDataAccumulator* getCurData() const { return m_pCurrent.get(); }
    cc_result last_result() const { return m_eLast; }

    // Section mode: where the next unread section starts in the unit being
    // gathered, and in the unit the last packet completed. kSectionDone once
    // stuffing or a broken section ended the unit.
    std::size_t& section_pos() { return m_nSectionPos; }
    std::size_t& last_section_pos() { return m_nLastSectionPos; }

    // Forgets the counter, the PCR reference and the unit in progress; keeps
    // the buffers, the error count and the last rate.
    virtual void clear();
    // Counts, checks and gathers one packet. Returns the unit this packet
    // completed (possibly empty) when it starts a new one, else none.
    virtual CDataAccumulator* putPacket(const transport_packet& tp);
    // Closes a PCR interval with the packet's PCR (the caller checked that
    // it carries one).
    virtual void putPCR(const transport_packet& tp);

protected:
    cc_result counter(const transport_packet& tp);
    CDataAccumulator* accumulation(const transport_packet& tp);
    void dropUnit();
    bool append(const std::uint8_t* p, std::size_t n);

    std::unique_ptr<CDataAccumulator> m_pCurrent;
    std::unique_ptr<CDataAccumulator> m_pLast;
    vt_mpeg_alarm_event* m_p_mpeg_alarm_event = nullptr;

private:
    bool m_bPayload = false;        // a unit start was seen: gathering
    bool m_bLastHadPayload = false;  // the packet before carried payload
    bool m_bDuplicateSeen = false;   // it already was a repetition
    bool m_bHavePCR = false;
    unit_mode m_eMode = unit_mode::pes;
    cc_result m_eLast = cc_result::none;
    std::uint64_t m_lastPCR27 = 0;
    std::size_t m_nLimit = CDataAccumulator::kDefaultLimit;
    std::size_t m_nSectionPos = kSectionDone;
    std::size_t m_nLastSectionPos = kSectionDone;
};

}  // namespace mpegcore
