#pragma once
// Teletext out of one VBI line: the System B waveform of an SD line, sliced
// after resampling the 13.5 MHz luma to five samples per teletext bit, and
// the OP-47 subtitling distribution packets (ancillary DID 0x43) of an HD
// line. Each teletext packet found becomes a 46-byte DVB data unit (data
// unit id, length, field and line, framing code and 42 bytes with the first
// transmitted bit in bit 7).
#include <cstdint>
#include <memory>

struct SwrContext;

// Result of an HD line scan: that of the last OP-47 packet looked at.
enum eScanTT {
    eScanTT_None = 0,  // no OP-47 packet on the line
    eScanTT_OK = 1,
    eScanTT_WrangAuxChecksum = 2,  // ancillary packet checksum wrong
    eScanTT_WrangSDPChecksum = 3,
    eScanTT_WrangSDPHeader = 4,
};

class VTVBITeletextDecoder {
public:
    static constexpr int cZeroLevel = 88;  // 8-bit luma: above is a 1, below 88 a 0
    static constexpr int cSrcSize = 720;   // luma samples of an SD line
    // Zero tail behind the line. 720 + 144 = 864 = 12 × 72 input samples
    // give exactly 12 × 185 output samples at 346875/135000 = 185/72, so
    // the resampler ends every line in the same state (same phase, zeros
    // held back) and is never re-initialised per line.
    static constexpr int cSrcFltSize = 144;
    static constexpr int cSrcRate = 135000;  // 13.5 MHz / 100
    static constexpr int cDstRate = 346875;  // 5 × 6.9375 MHz / 100
    static constexpr int cTTScale = 5;       // samples per teletext bit
    static constexpr int cDstBufSize = 4227;
    static constexpr int cTTBitsCnt = 360;  // run-in, framing code, 42 bytes
    static constexpr int cTTBytes = 43;     // framing code and 42 bytes

    VTVBITeletextDecoder();

    // Makes the resampler when there is none (an existing one is kept and
    // reused) and builds the bit reversal table. True also when the
    // resampler could not be set up; SD lines then decode as -1.
    bool Init();
    // Configures and initialises the held resampler and brings it into the
    // state every line starts from. False (and the handle emptied when the
    // initialisation fails) without a working resampler.
    bool resetResampler();

    // One SD line, 720 pixels of 8-bit UYVY, into 43 bytes: 1 with framing
    // code 0xE4, 0 without teletext, -1 without a resampler.
    int DecodeSDTeletext(const unsigned char* pUYVY_720_Data, unsigned char* pTT_43_Data);

    // One 8-bit HD line of nDataSize bytes (ancillary words on the odd
    // bytes); appends a data unit per teletext packet at
    // pTT_43_Data + nTT_43_DataOffset while nTT_43_DataSize allows.
    int DecodeHDTeletext(const unsigned char* pUYVY_HD_Data, int nDataSize, unsigned char* pTT_43_Data,
                         long& nTT_43_DataOffset, long nTT_43_DataSize);

    // The user data words of one OP-47 packet (word j at ptr + 2j).
    int ScanSDP(const unsigned char* ptr, int nCnt, unsigned char* pTT_43_Data, long& nTT_43_DataOffset,
                long nTT_43_DataSize);
    // One teletext packet of 43 words (framing code first) as a data unit.
    bool AddHDTT(unsigned char nLine, bool bFirstField, const unsigned char* data, unsigned char* pTT_43_Data,
                 long& nTT_43_DataOffset, long nTT_43_DataSize);
    // 8-bit sum of words 0 .. cnt-1 equals word cnt; rest is the number of
    // bytes readable from ptr on.
    static bool CheckSum4Aux(const unsigned char* ptr, int cnt, int rest);

    // Output samples the primed resampler holds back: where the current
    // line's first input sample lands in its output.
    int resamplerDelay() const { return m_nDelay; }

    std::shared_ptr<SwrContext> m_pResampler;
    short m_DataY[cSrcSize + cSrcFltSize];
    short m_DataTT[cDstBufSize];
    uint8_t m_SwapByte[256];

private:
    int sliceResampled(const short* T, int nCount, unsigned char* pTT_43_Data) const;

    int m_nDelay = 0;
};
