#pragma once
// ATSC A/52 (AC-3) syncinfo and bit stream information, as the capture
// element reads it from the first bytes of each AC-3 frame it finds in an
// AES3 data burst: enough to describe the stream in caps (rate, channels,
// nominal bit rate).
#include <cstdint>

#include "vtcore/vtbsreader.h"

namespace mpegcore {

struct ac3_syncinfo_t {
    uint16_t syncword = 0;
    uint16_t crc1 = 0;
    uint8_t fscod = 0;
    uint8_t frmsizecod = 0;
};

struct ac3_bsi_t {
    uint8_t bsid = 0;
    uint8_t bsmod = 0;
    uint8_t acmod = 0;
    uint8_t cmixlev = 0;
    uint8_t surmixlev = 0;
    uint8_t dsurmod = 0;
    uint8_t lfeon = 0;
    uint8_t dialnorm = 0;
    uint8_t compre = 0;
    uint8_t compr = 0;
    uint8_t langcode = 0;
    uint8_t langcod = 0;
    uint8_t audprodie = 0;
    uint8_t mixlevel = 0;
    uint8_t roomtyp = 0;
    uint8_t dialnorm2 = 0;
    uint8_t compr2e = 0;
    uint8_t compr2 = 0;
    uint8_t langcod2e = 0;
    uint8_t langcod2 = 0;
    uint8_t audprodi2e = 0;
    uint8_t mixlevel2 = 0;
    uint8_t roomtyp2 = 0;
    uint8_t copyrightb = 0;
    uint8_t origbs = 0;
    uint8_t timecod1e = 0;
    uint16_t timecod1 = 0;
    uint8_t timecod2e = 0;
    uint16_t timecod2 = 0;
    uint8_t addbsie = 0;
    uint8_t addbsil = 0;
    uint8_t addbsi[64] = {};  // never filled: the extra information is not read
};

class CAc3 {
public:
    using reader_t = VTSDK::VTBSReaderT<unsigned char*>;

    // Reads one header from the reader's position (after looking for the
    // sync word). False, and the object left invalid, when there is no sync
    // word, the header is cut short, or it names a reserved sample rate
    // (fscod 3) or frame size code (38 and above): such a header describes no
    // stream that could be decoded or put in caps.
    bool read(reader_t& bsReader);
    // Moves the reader byte by byte until the next 16 bits are 0x0B77 (not
    // consumed); false when fewer than two bytes remain without a match.
    static bool nextStartCode(reader_t& bsReader);

    bool is_valid() const { return m_bValid; }
    // Nominal bit rate in bit/s; 0 for a reserved frame size code.
    uint32_t bitrate() const;
    // 48000, 44100 or 32000; 0 for the reserved code.
    uint32_t sample_rate() const;
    // Full-bandwidth channels of acmod plus the LFE channel.
    uint32_t channels() const;

    ac3_syncinfo_t m_syncinfo;
    ac3_bsi_t m_bsi;
    bool m_bValid = false;
};

}  // namespace mpegcore
