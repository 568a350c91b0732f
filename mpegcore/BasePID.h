#pragma once
// Per-PID state of the transport stream parser: the continuity check of
// ISO/IEC 13818-1 2.4.3.3, the payload byte count between PCRs with the data
// rate it gives, and the gathering of the PID's payload into units that
// begin at payload_unit_start_indicator. The per-packet steps are inline:
// they run for every packet of the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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
    CDataAccumulator* getCurData() { return m_unit ? &*m_unit : nullptr; }
    const CDataAccumulator* getCurData() const { return m_unit ? &*m_unit : nullptr; }
    cc_result last_result() const { return m_eLast; }

    // Section mode: where the next unread section starts in the unit being
    // gathered; kSectionDone once stuffing or a broken section ended it.
    std::size_t& section_pos() { return m_nSectionPos; }

    // Forgets the counter, the PCR reference and the unit in progress; keeps
    // the buffers, the error count and the last rate.
    virtual void clear();
    // Closes a PCR interval with the packet's PCR (the caller checked that
    // it carries one).
    virtual void putPCR(const transport_packet& tp);

    // The three steps of a packet, in this order:
    //
    // counter: counts the packet's payload bytes and checks its continuity
    // counter (not on the null PID, whose result is none); a break drops the
    // unit in progress. A duplicate brings nothing new: skip the other steps.
    cc_result counter(const transport_packet& tp)
    {
        data_counter += static_cast<std::uint64_t>(tp.lCurrSizePkt);
        // The common case first: a payload packet with the next counter.
        const std::uint8_t cc = tp.continuity_counter & 0x0F;
        if ((tp.adaptation_field_control & 1) && continuity_counter == ((cc - 1) & 0x0F) && tp.PID != kNullPID) {
            continuity_counter = cc;
            m_bLastHadPayload = true;
            m_bDuplicateSeen = false;
            return m_eLast = cc_result::ok;
        }
        m_eLast = tp.PID == kNullPID ? cc_result::none : check(tp);
        return m_eLast;
    }
    // completes: for a packet that starts a unit, the unit it completes (in
    // section mode with the bytes up to its pointer_field target added),
    // possibly empty; null for any other packet, or when nothing was being
    // gathered. The unit stays as it is until gather.
    CDataAccumulator* completes(const transport_packet& tp)
    {
        if (!tp.payload_unit_start_indicator || !gathers(tp) || !m_bPayload)
            return nullptr;
        if (m_eMode == unit_mode::sections) {
            const std::size_t n = payload_size(tp);
            if (n > 0)
                append(tp.pCurrDataPkt + 1, std::min<std::size_t>(tp.pCurrDataPkt[0], n - 1));
        }
        return &*m_unit;
    }
    // The two steps of the common packet in one go: counter and gather of a
    // packet of a stream's PID (never the null PID) that carries a whole
    // payload of 184 bytes and no adaptation field, starts no unit and has
    // the next counter. next_payload does the counter step and is false,
    // with nothing changed, for any other counter (the caller then runs the
    // general steps); continue_unit then gathers the payload.
    bool next_payload(std::uint8_t cc)
    {
        if (continuity_counter != ((cc - 1) & 0x0F))
            return false;
        data_counter += kPayload;
        continuity_counter = cc;
        m_bLastHadPayload = true;
        m_bDuplicateSeen = false;
        m_eLast = cc_result::ok;
        return true;
    }
    void continue_unit(const std::uint8_t* payload)
    {
        if (m_bPayload && m_eMode != unit_mode::none)
            append(payload, kPayload);
    }
    // gather: adds the packet's payload to the unit in progress; a unit
    // start begins a new unit with it.
    void gather(const transport_packet& tp)
    {
        if (!gathers(tp))
            return;
        const std::size_t n = payload_size(tp);
        if (!tp.payload_unit_start_indicator) {
            if (m_bPayload)
                append(tp.pCurrDataPkt, n);
            return;
        }
        begin(tp, n);
    }

protected:
    cc_result check(const transport_packet& tp);
    void begin(const transport_packet& tp, std::size_t n);
    void dropUnit();
    bool append(const std::uint8_t* p, std::size_t n)
    {
        if (m_unit->addData(p, n))
            return true;
        ++units_dropped;
        dropUnit();
        return false;
    }

    // Held in place: the per-packet append reaches it without a further
    // pointer. Made at the PID's first unit start.
    std::optional<CDataAccumulator> m_unit;
    vt_mpeg_alarm_event* m_p_mpeg_alarm_event = nullptr;

private:
    static constexpr std::size_t kPayload = kTsPacketSize - 4;

    // Not on the null PID, whose counter result is none.
    bool gathers(const transport_packet& tp) const
    {
        return m_eMode != unit_mode::none && (tp.adaptation_field_control & 1) && m_eLast != cc_result::none;
    }
    static std::size_t payload_size(const transport_packet& tp)
    {
        return tp.lCurrSizePkt > 0 ? static_cast<std::size_t>(tp.lCurrSizePkt) : 0;
    }

    bool m_bPayload = false;         // a unit start was seen: gathering
    bool m_bLastHadPayload = false;  // the packet before carried payload
    bool m_bDuplicateSeen = false;   // it already was a repetition
    bool m_bHavePCR = false;
    unit_mode m_eMode = unit_mode::pes;
    cc_result m_eLast = cc_result::none;
    std::uint64_t m_lastPCR27 = 0;
    std::size_t m_nLimit = CDataAccumulator::kDefaultLimit;
    std::size_t m_nSectionPos = kSectionDone;
};

}  // namespace mpegcore
