#pragma once
// Extraction of one PLP's transport stream from a T2-MI stream (ETSI TS
// 102 773) carried on a PID of the parsed transport stream. The T2-MI PID is
// found through the PAT and PMT; T2-MI packets are reassembled from their
// transport packets, each checked by its CRC-32, and the baseband frames of
// the selected PLP (ETSI EN 302 755, 5.1) are cut back into transport stream
// packets, handed out through OnTS as 187 bytes without the sync byte.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mpegcore/BaseMpegParser.h"
#include "mpegcore/T2MI.h"

namespace mpegcore {

// What the converter met since construction (Clear keeps the counts).
struct T2MICounters {
    std::uint64_t t2mi_packets = 0;          // T2-MI packets that passed their CRC-32
    std::uint64_t t2mi_errors = 0;           // T2-MI packets cut short or failing their CRC-32
    std::uint64_t reassembly_drops = 0;      // packets under reassembly dropped (gap, overflow, bad pointer)
    std::uint64_t bbframes = 0;              // BB frames of the selected PLP converted
    std::uint64_t bbframes_dropped = 0;      // of the selected PLP: bad header, CRC-8, DFL or SYNCD
    std::uint64_t bbframes_unconverted = 0;  // of the selected PLP: a stream form not converted
    std::uint64_t ts_packets = 0;            // units handed out, restored null packets included
    std::uint64_t null_packets = 0;          // deleted null packets restored
    std::uint64_t partial_drops = 0;         // split packets given up (lost frame, mismatched SYNCD)
};

class CT2MIToTS : protected CBaseMpegParser {
public:
    // One partial transport packet per PLP: the bytes of a user packet that
    // ran past the end of its BB frame, with the stride they were cut at.
    struct TSPaket {
        std::uint8_t* pData = nullptr;
        std::uint8_t Offset = 0;
        std::uint8_t Stride = 0;
    };
    static constexpr std::size_t kReassemblySize = 65535;
    static constexpr std::size_t kUnitSize = 187;
    // Largest user packet in a data field: 188 bytes, 3 of ISSY, 1 of DNP.
    static constexpr std::size_t kSlotSize = 192;
    static constexpr std::size_t kPLPCount = 256;

    explicit CT2MIToTS(bool bUseTail);
    ~CT2MIToTS() override;

    std::size_t Process(const std::uint8_t* pData, std::size_t lLength)
    {
        return CBaseMpegParser::Process(pData, lLength);
    }
    // Takes effect with the next BB frame. Frames of a PLP not selected are
    // not followed, so a change forgets every split packet kept.
    void SetPLPID(std::uint8_t plp);
    // Empties the reassembly and every partial packet; keeps the PID found,
    // the PLP selected and the counts.
    void Clear() override;

    bool IsValid() const { return m_bIsValid != 0; }
    std::uint16_t GetT2MIPID() const { return m_wT2MIPID; }
    const T2MICounters& GetCounters() const { return m_counters; }

protected:
    int OnPAT(CPAT*) override { return 0; }
    int OnPMT(CBaseMpegProgram* program, CPMT* pmt) override;
    using CBaseMpegParser::OnPES;
    int OnPES(std::uint16_t pmtPid, const CBaseStreamTypeMap* entry, transport_packet* tp) override;

    // One transport packet of the selected PLP without its sync byte (187
    // bytes), valid for the call.
    virtual int OnTS(std::uint8_t /*plp*/, const std::uint8_t* /*data*/, std::size_t /*size*/) { return 0; }
    // A converted BB frame of the selected PLP, after its packets.
    virtual int OnBBFrame(T2MIBBFrame*) { return 0; }
    virtual int OnTimeStamp(T2MITimeStamp*) { return 0; }
    virtual int OnAuxiliaryStream(T2MIAuxiliaryStream*) { return 0; }

    // Parses every T2-MI packet in the reassembly buffer.
    void ParcerT2MI();
    // One BB frame packet's payload (from frame_idx on).
    void ParserBBFrame(const std::uint8_t* payload, std::size_t size);

    volatile std::int32_t m_bIsValid = 0;
    std::uint16_t m_wT2MIPID = 0;
    std::uint8_t m_plp_id = 0;
    std::unique_ptr<std::uint8_t[]> m_pT2MIData;
    std::size_t m_T2MIDataLen = 0;
    bool m_bT2MIDataValid = false;
    TSPaket arrayTSPacket[kPLPCount];

private:
    void dropReassembly();
    void dropPartials();
    void parseOne(const std::uint8_t* p, std::size_t size);
    void emit(std::uint8_t plp, const std::uint8_t* userPacket, unsigned unitOffset, bool dnp);

    std::unique_ptr<std::uint8_t[]> m_pSlots;  // kPLPCount * kSlotSize
    std::uint16_t m_wT2MIPMTPID = 0;           // the PMT that announced the T2-MI PID
    std::uint8_t m_lastCount = 0;              // packet_count of the last packet parsed
    bool m_bHaveCount = false;
    T2MICounters m_counters;
};

}  // namespace mpegcore
