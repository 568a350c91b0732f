/*
 * Builds one frame's DVB teletext payload in a fixed member buffer, with m_nDVBDataSize as the
 * write position. StartPayload writes the leading identifier, each SD or HD line is narrowed to 8
 * bits in a shared work line and handed to m_Decoder, and FinishPayload pads the result. The lines
 * must come between those two calls, and since buffer, position and work line are shared, one
 * object serves one frame at a time.
 */
#include "vt_kr_capture/VTDVBTeletextDecoder.h"

#include <algorithm>
#include <cstring>

namespace {

// The stride is 1 where the flag's words are adjacent and 2 where they sit on every second sample.
inline bool is_data_flag(const unsigned short* s, int stride)
{
    return s[0] == 0x000 && s[stride] == 0x3FF && s[2 * stride] == 0x3FF;
}

}  // namespace

unsigned char* VTDVBTeletextDecoder::workLine()
{
    if (!m_pDataSrc8Bit) {
        m_pDataSrc8Bit.reset(new unsigned char[cWorkLineSize]());
        m_nSizeSrc8Bit = cWorkLineSize;
    }
    return m_pDataSrc8Bit.get();
}

bool VTDVBTeletextDecoder::Init(unsigned int)
{
    m_nDVBDataSize = 0;
    return m_Decoder.Init();
}

void VTDVBTeletextDecoder::StartPayload()
{
    Init(0xFFFFFFFF);
    m_DVBData[0] = cDataIdentifier;
    m_nDVBDataSize = 1;
}

bool VTDVBTeletextDecoder::FinishPayload(uint8_t** ppDVBData, size_t& nDVBSize)
{
    if (m_nDVBDataSize <= 1)
        return false;
    const size_t s = (size_t)m_nDVBDataSize;
    const size_t p = PaddedSize(s);
    // A unit is 46 bytes and 184 is four of them, so the gap is always whole units: 47 bytes pad
    // to 139, which is two stuffing units. The fullest payload, 2163 bytes, is already a padded
    // size, so padding stays inside the buffer.
    if (s < p) {
        // Stuffing units: id and data 0xFF, the units' length byte.
        std::memset(m_DVBData + s, 0xFF, p - s);
        for (size_t k = s + 1; k < p; k += cUnitSize)
            m_DVBData[k] = m_DVBData[2];
    }
    // The caller gets a pointer into this object, valid until the next frame overwrites it.
    if (ppDVBData)
        *ppDVBData = m_DVBData;
    nDVBSize = p;
    return true;
}

void VTDVBTeletextDecoder::ConvertSDIPacketsInUYVY10to8(unsigned char* pDst, const unsigned short* pSrc,
                                                        unsigned long DX)
{
    const unsigned long n = 2 * DX;
    unsigned long k = 0;
    while (n - k > 6) {
        if (is_data_flag(pSrc + k, 1)) {
            // Three flag words, DID, SDID, count and checksum make the 7; a count of 45 gives 52
            // samples.
            const unsigned long len = (unsigned long)(pSrc[k + 5] & 0xFF) + 7;
            // A packet cut off by the line end: the rest is plain video.
            if (len > n - k)
                break;
            for (unsigned long j = 0; j < len; ++j)
                pDst[k + j] = (unsigned char)pSrc[k + j];
            k += len;
        } else {
            pDst[k] = (unsigned char)(pSrc[k] >> 2);
            ++k;
        }
    }
    for (; k < n; ++k)
        pDst[k] = (unsigned char)(pSrc[k] >> 2);
}

void VTDVBTeletextDecoder::ConvertSDIPacketsInYOnly10to8(unsigned char* pDst, const unsigned short* pSrc,
                                                         unsigned long DX)
{
    const unsigned long n = 2 * DX;
    unsigned long k = 0;
    while (n - k > 13) {
        // The flag is sought on the odd samples only, so the count, the sixth word, is at k + 11.
        if (is_data_flag(pSrc + k + 1, 2)) {
            const unsigned long len = 2 * (unsigned long)(pSrc[k + 11] & 0xFF) + 14;
            if (len > n - k)
                break;
            for (unsigned long j = 0; j < len; j += 2) {
                // Only the odd samples belong to the packet; the even ones between are still video
                // and are scaled.
                pDst[k + j] = (unsigned char)(pSrc[k + j] >> 2);
                pDst[k + j + 1] = (unsigned char)pSrc[k + j + 1];
            }
            k += len;
        } else {
            pDst[k] = (unsigned char)(pSrc[k] >> 2);
            pDst[k + 1] = (unsigned char)(pSrc[k + 1] >> 2);
            k += 2;
        }
    }
    for (; k < n; ++k)
        pDst[k] = (unsigned char)(pSrc[k] >> 2);
}

bool VTDVBTeletextDecoder::AddSDVBILine(bool bFirstField, int nVBILineNumber, const unsigned char* pUYVY_720_Data)
{
    if (m_nDVBDataSize < 0 || m_nDVBDataSize + cUnitSize > cDVBDataCapacity || !pUYVY_720_Data)
        return false;
    unsigned char* line = workLine();
    ConvertSDIPacketsInUYVY10to8(line, reinterpret_cast<const unsigned short*>(pUYVY_720_Data),
                                 VTVBITeletextDecoder::cSrcSize);
    unsigned char* unit = m_DVBData + m_nDVBDataSize;
    unit[0] = 0x02;
    unit[1] = 0x2C;
    unit[2] = (unsigned char)((bFirstField ? 0xE0 : 0xC0) | (nVBILineNumber & 0x1F));
    // The unit is written in place but counted only on success, so the next unit or the stuffing
    // overwrites a rejected one.
    if (m_Decoder.DecodeSDTeletext(line, unit + 3) != 1)
        return false;
    m_nDVBDataSize += cUnitSize;
    return true;
}

int VTDVBTeletextDecoder::AddHDVBILine(bool, int, const unsigned char* pY10_HD_Data, int nDataSize,
                                       unsigned long nWidth)
{
    if (m_nDVBDataSize < 0 || m_nDVBDataSize + cUnitSize > cDVBDataCapacity || !pY10_HD_Data)
        return eScanTT_None;
    if (nDataSize <= 0)
        return eScanTT_None;
    // Only the samples the row is said to hold are read, and no more than
    // the work line takes; the scan stays within what was converted.
    const unsigned long width = std::min({nWidth, (unsigned long)cWorkLineSize / 2, (unsigned long)nDataSize / 2});
    const int size = (int)std::min<long>(nDataSize, (long)(2 * width));
    unsigned char* line = workLine();
    ConvertSDIPacketsInYOnly10to8(line, reinterpret_cast<const unsigned short*>(pY10_HD_Data), width);
    // The decoder advances m_nDVBDataSize itself, as one row may add several units, and checks the
    // room for each.
    return m_Decoder.DecodeHDTeletext(line, size, m_DVBData, m_nDVBDataSize, cDVBDataCapacity);
}
