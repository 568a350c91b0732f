#pragma once
// Collects the teletext of one frame's VBI lines as DVB teletext data units
// (EN 300 472) behind the data identifier: the "application/x-teletext"
// payload of the capture element.
#include "vt_kr_capture/VTVBITeletextDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class VTDVBTeletextDecoder {
public:
    static constexpr long cDVBDataCapacity = 2166;
    static constexpr long cUnitSize = 46;
    static constexpr uint8_t cDataIdentifier = 0x10;  // EBU data
    static constexpr size_t cWorkLineSize = 16384;    // 8-bit work line, bytes

    // Starts a frame: no data, resampler ready (made on the first call).
    // The mask is not used.
    bool Init(unsigned int nVBILinesMask);

    // One SD line of 720 pixels of 10-bit UYVY (1440 16-bit samples):
    // appends a data unit when it holds teletext.
    bool AddSDVBILine(bool bFirstField, int nVBILineNumber, const unsigned char* pUYVY_720_Data);
    // One HD line of nWidth pixels (2 × nWidth 16-bit samples, chroma
    // first) in a row of nDataSize samples; scans the first nDataSize
    // converted bytes for OP-47 packets. Field and line come from the
    // packets.
    int AddHDVBILine(bool bFirstField, int nVBILineNumber, const unsigned char* pY10_HD_Data, int nDataSize,
                     unsigned long nWidth);

    // 10 to 8 bits, ancillary packets keeping their low 8 bits.
    static void ConvertSDIPacketsInUYVY10to8(unsigned char* pDst, const unsigned short* pSrc, unsigned long DX);
    static void ConvertSDIPacketsInYOnly10to8(unsigned char* pDst, const unsigned short* pSrc, unsigned long DX);

    // The payload of one frame: StartPayload, the frame's lines, then
    // FinishPayload, which pads with stuffing units so that the payload and
    // the 45-byte PES header fill whole 184-byte packet payloads. False
    // (and nothing handed out) when no line gave a unit.
    void StartPayload();
    bool FinishPayload(uint8_t** ppDVBData, size_t& nDVBSize);
    // Padded size of a payload of nSize bytes.
    static size_t PaddedSize(size_t nSize) { return (nSize + 228) / 184 * 184 - 45; }

    VTVBITeletextDecoder m_Decoder;
    uint8_t m_DVBData[cDVBDataCapacity];
    long m_nDVBDataSize = 0;
    size_t m_nSizeSrc8Bit = 0;
    std::unique_ptr<unsigned char[]> m_pDataSrc8Bit;

private:
    unsigned char* workLine();
};
