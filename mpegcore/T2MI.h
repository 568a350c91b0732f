#pragma once
// Records of the T2-MI converter: the decoded BBHEADER of a DVB-T2 baseband
// frame (ETSI EN 302 755, 5.1.7) and the payloads of the T2-MI packet types
// it hands to its handlers (ETSI TS 102 773). Plain structures.
#include <cstddef>
#include <cstdint>

namespace mpegcore {

struct T2MIMatype {
    std::uint8_t TS_TG;    // 2 bits: 3 = transport stream
    std::uint8_t SIS_MIS;  // 1 bit
    std::uint8_t CCM_ACM;  // 1 bit
    std::uint8_t ISSYI;    // 1 bit
    std::uint8_t NPD;      // 1 bit
    std::uint8_t EXT;      // 2 bits
    std::uint8_t ISI;      // 8 bits
};

struct T2MIBBHeader {
    T2MIMatype MATYPE;
    std::uint16_t UPL;
    std::uint16_t DFL;
    std::uint8_t SYNC;
    std::uint16_t SYNCD;
    std::uint8_t CRC8;
};

struct T2MIBBFrame {
    std::uint8_t frame_idx;
    std::uint8_t plp_id;
    std::uint8_t intl_frame_start;  // 1 bit
    std::uint8_t rfu;               // 7 bits
    T2MIBBHeader BBHeader;
    // The data field (DFL / 8 bytes after the BBHEADER), valid for the call.
    const std::uint8_t* pBBFrameData;
    long lBBFrameSize;
};

struct T2MITimeStampValue {
    std::int64_t seconds_since_2000;  // 40 bits
    std::uint32_t subseconds;         // 27 bits
};

struct T2MITimeStamp {
    std::uint8_t rfu;  // 4 bits
    std::uint8_t bw;   // 4 bits
    T2MITimeStampValue T2_timestamp;
    std::uint16_t utco;  // 13 bits
};

struct T2MIAuxiliaryStream {
    std::uint8_t frame_idx;
    std::uint8_t aux_id;  // 4 bits
    std::uint16_t rfu;    // 12 bits
    // From frame_idx on, and from the byte after rfu on, each up to the end
    // of the T2-MI packet with its CRC-32; valid for the call.
    const std::uint8_t* pStartAuxSreamData;
    long lStartAuxSreamDataSize;
    const std::uint8_t* pAuxSreamData;
    long lAuxSreamDataSize;
};

}  // namespace mpegcore
