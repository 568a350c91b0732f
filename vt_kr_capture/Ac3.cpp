#include "vt_kr_capture/Ac3.h"

namespace mpegcore {

namespace {

// A/52 table 5.18, kbit/s by frmsizecod / 2.
constexpr uint16_t kBitrateKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr uint32_t kSampleRate[4] = {48000, 44100, 32000, 0};
constexpr uint8_t kFullBandwidthChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

constexpr uint8_t kReservedFscod = 3;
constexpr uint8_t kFirstReservedFrmsizecod = 38;

}  // namespace

bool CAc3::nextStartCode(reader_t& bsReader)
{
    bsReader.alignByte();
    while (bsReader.getLength() >= 2) {
        uint16_t code = 0;
        if (bsReader.lookBits<16>(code) && code == 0x0B77)
            return true;
        if (!bsReader.skipBytes(1))
            return false;
    }
    return false;
}

bool CAc3::read(reader_t& bs)
{
    *this = CAc3();
    if (!nextStartCode(bs))
        return false;

    ac3_syncinfo_t si;
    bs.getBits<16>(si.syncword);
    bs.getBits<16>(si.crc1);
    bs.getBits<2>(si.fscod);
    bs.getBits<6>(si.frmsizecod);
    if (bs.failed() || si.fscod == kReservedFscod || si.frmsizecod >= kFirstReservedFrmsizecod)
        return false;

    ac3_bsi_t b;
    bs.getBits<5>(b.bsid);
    bs.getBits<3>(b.bsmod);
    bs.getBits<3>(b.acmod);
    if ((b.acmod & 0x1) && b.acmod != 0x1)
        bs.getBits<2>(b.cmixlev);
    if (b.acmod & 0x4)
        bs.getBits<2>(b.surmixlev);
    if (b.acmod == 0x2)
        bs.getBits<2>(b.dsurmod);
    bs.getBits<1>(b.lfeon);
    bs.getBits<5>(b.dialnorm);
    bs.getBits<1>(b.compre);
    if (b.compre)
        bs.getBits<8>(b.compr);
    bs.getBits<1>(b.langcode);
    if (b.langcode)
        bs.getBits<8>(b.langcod);
    bs.getBits<1>(b.audprodie);
    if (b.audprodie) {
        bs.getBits<5>(b.mixlevel);
        bs.getBits<2>(b.roomtyp);
    }
    if (b.acmod == 0) {
        bs.getBits<5>(b.dialnorm2);
        bs.getBits<1>(b.compr2e);
        if (b.compr2e)
            bs.getBits<8>(b.compr2);
        bs.getBits<1>(b.langcod2e);
        if (b.langcod2e)
            bs.getBits<8>(b.langcod2);
        bs.getBits<1>(b.audprodi2e);
        if (b.audprodi2e) {
            bs.getBits<5>(b.mixlevel2);
            bs.getBits<2>(b.roomtyp2);
        }
    }
    bs.getBits<1>(b.copyrightb);
    bs.getBits<1>(b.origbs);
    bs.getBits<1>(b.timecod1e);
    if (b.timecod1e)
        bs.getBits<14>(b.timecod1);
    bs.getBits<1>(b.timecod2e);
    if (b.timecod2e)
        bs.getBits<14>(b.timecod2);
    bs.getBits<1>(b.addbsie);
    if (b.addbsie)
        bs.getBits<6>(b.addbsil);
    if (bs.failed())
        return false;

    m_syncinfo = si;
    m_bsi = b;
    m_bValid = true;
    return true;
}

uint32_t CAc3::bitrate() const
{
    const unsigned index = m_syncinfo.frmsizecod / 2u;
    return index < sizeof(kBitrateKbps) / sizeof(kBitrateKbps[0]) ? kBitrateKbps[index] * 1000u : 0u;
}

uint32_t CAc3::sample_rate() const
{
    return kSampleRate[m_syncinfo.fscod & 0x3];
}

uint32_t CAc3::channels() const
{
    return kFullBandwidthChannels[m_bsi.acmod & 0x7] + (m_bsi.lfeon ? 1u : 0u);
}

}  // namespace mpegcore
