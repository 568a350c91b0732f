#include "vt_kr_capture/VTVBITeletextDecoder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLineSamples = VTVBITeletextDecoder::cSrcSize + VTVBITeletextDecoder::cSrcFltSize;
static_assert(kLineSamples % 72 == 0, "the resampler must end each line at the phase it started");

constexpr int kLow = VTVBITeletextDecoder::cZeroLevel - 1;  // 87 and below read as low
constexpr int kUnitSize = 46;
constexpr uint8_t kUnitTeletext = 0x02;
constexpr uint8_t kUnitInverted = 0xC0;
constexpr uint8_t kUnitLength = 0x2C;

constexpr uint8_t kOp47Did = 0x43;
constexpr uint8_t kOp47SdidSingle = 0x02;
constexpr uint8_t kOp47SdidMulti = 0x03;

// Longest span the slicer reads behind its start index: the level average
// over 360 bits, or 43 bytes of bits after up to 18 alignment steps.
constexpr int kSlicerReach = 21 + 5 * 18 + 5 * (VTVBITeletextDecoder::cTTBitsCnt - 1) + 1;

void free_resampler(SwrContext* ctx)
{
    swr_free(&ctx);
}

inline uint8_t field_line_byte(bool first_field, unsigned line)
{
    return (uint8_t)((first_field ? 0xE0 : 0xC0) | (line & 0x1F));
}

}  // namespace

VTVBITeletextDecoder::VTVBITeletextDecoder()
{
    std::memset(m_DataY, 0, sizeof m_DataY);
    std::memset(m_DataTT, 0, sizeof m_DataTT);
    for (int v = 0; v < 256; ++v) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b))
                r |= (uint8_t)(0x80 >> b);
        m_SwapByte[v] = r;
    }
}

bool VTVBITeletextDecoder::Init()
{
    // One context for the life of the decoder: the device calls this once
    // per frame, and a context costs several allocations to make.
    if (!m_pResampler) {
        if (SwrContext* ctx = swr_alloc()) {
            m_pResampler.reset(ctx, free_resampler);
            resetResampler();
        }
    }
    return true;
}

bool VTVBITeletextDecoder::resetResampler()
{
    SwrContext* ctx = m_pResampler.get();
    if (!ctx)
        return false;
    av_opt_set_sample_fmt(ctx, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(ctx, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_int(ctx, "in_sample_rate", cSrcRate, 0);
    av_opt_set_int(ctx, "out_sample_rate", cDstRate, 0);
    av_opt_set_int(ctx, "in_channel_layout", 4, 0);  // front centre: mono
    av_opt_set_int(ctx, "out_channel_layout", 4, 0);
    if (swr_init(ctx) < 0) {
        m_pResampler.reset();
        return false;
    }
    // Prime with one blank line: from then on every line enters with the
    // same samples held back and the same phase, so lines decode alike and
    // the resampler's buffers are allocated here, not per line.
    std::memset(m_DataY, 0, sizeof m_DataY);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(m_DataY);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_DataTT);
    if (swr_convert(ctx, &out, cDstBufSize, &in, kLineSamples) < 0) {
        m_pResampler.reset();
        return false;
    }
    const int64_t delay = swr_get_delay(ctx, cDstRate);
    if (delay < 0 || delay + kSlicerReach > cDstBufSize) {
        m_pResampler.reset();
        return false;
    }
    m_nDelay = (int)delay;
    return true;
}

int VTVBITeletextDecoder::DecodeSDTeletext(const unsigned char* pUYVY_720_Data, unsigned char* pTT_43_Data)
{
    SwrContext* ctx = m_pResampler.get();
    if (!ctx)
        return -1;
    if (!pUYVY_720_Data || !pTT_43_Data)
        return 0;
    const unsigned char* Y = pUYVY_720_Data + 1;  // luma: odd bytes
    auto y = [Y](int k) { return (int)Y[2 * k]; };

    // Clock run-in: highs every four pixels (two bits), lows between.
    int i = 0;
    for (; i < 24; ++i) {
        bool ok = true;
        for (int k = 0; k < 24 && ok; k += 4)
            ok = y(i + k) > cZeroLevel && y(i + k + 2) <= kLow;
        if (ok)
            break;
    }
    if (i == 24)
        return 0;

    // Start one pixel before the last low ahead of the run-in.
    int x0 = 0;
    for (int j = i - 1; j >= 1; --j)
        if (y(j) <= kLow) {
            x0 = j - 1;
            break;
        }

    const int n = cSrcSize - x0;
    for (int k = 0; k < n; ++k)
        m_DataY[k] = (short)(y(x0 + k) - cZeroLevel);
    std::fill(m_DataY + n, m_DataY + kLineSamples, (short)0);

    const uint8_t* in = reinterpret_cast<const uint8_t*>(m_DataY);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_DataTT);
    const int got = swr_convert(ctx, &out, cDstBufSize, &in, kLineSamples);
    if (got < 0)
        return -1;
    std::fill(m_DataTT + got, m_DataTT + cDstBufSize, (short)-1);
    return sliceResampled(m_DataTT + m_nDelay, cDstBufSize - m_nDelay, pTT_43_Data);
}

int VTVBITeletextDecoder::sliceResampled(const short* T, int nCount, unsigned char* pTT_43_Data) const
{
    if (nCount < kSlicerReach)
        return -1;

    // Peak of the first run-in bit, then the trough after it.
    int s = 0;
    for (int k = 1; k < 10; ++k)
        if (T[k] > T[s])
            s = k;
    const int v = T[s];
    int d = v, e = s;
    for (int k = s + 1; k <= s + 14; ++k)
        if (T[k] < d) {
            d = T[k];
            e = k;
        }

    // Falling edge through the middle: the bit centre is two samples
    // before it.
    const int mid = (v + d) / 2;
    for (int l = s; l < e; ++l)
        if (T[l] >= mid && T[l + 1] < mid) {
            s = l - 2;
            break;
        }
    // An edge at the very start leaves the centre before the line: take the
    // next run-in bit of the same value instead.
    while (s < 0)
        s += 2 * cTTScale;

    int sumLow = 0, nLow = 0, sumHigh = 0, nHigh = 0;
    for (int k = 0; k < cTTBitsCnt; ++k) {
        const int t = T[s + cTTScale * k];
        if (t < 0) {
            sumLow += t;
            ++nLow;
        } else {
            sumHigh += t;
            ++nHigh;
        }
    }
    if (nLow == 0 || nHigh == 0)
        return 0;
    const int low = sumLow / nLow;
    const int high = sumHigh / nHigh;
    const int m = (low + high) / 2;
    const int tl = m + (low - m) / 4;
    const int th = m + (high - m) / 4;

    // The framing code starts at the first two equal bits after the run-in.
    int p = T[s];
    for (int k = 0; k < 18; ++k) {
        const int c = T[s + cTTScale * (k + 1)];
        if (c >= tl && c <= th)
            return 0;
        if (p > th && c > th) {
            s += cTTScale * k;
            break;
        }
        if (p < tl && c < tl) {
            s += cTTScale * (k + 1);
            break;
        }
        p = c;
    }
    if (s <= 59)
        return 0;

    unsigned char bytes[cTTBytes];
    for (int u = 0; u < cTTBytes; ++u) {
        unsigned b = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const int t = T[s + 8 * cTTScale * u + cTTScale * bit];
            if (t > th)
                b |= 0x80u >> bit;
            else if (t >= tl)
                return 0;
        }
        bytes[u] = (unsigned char)b;
    }
    std::memcpy(pTT_43_Data, bytes, sizeof bytes);
    return bytes[0] == 0xE4 ? 1 : 0;
}

bool VTVBITeletextDecoder::CheckSum4Aux(const unsigned char* ptr, int cnt, int rest)
{
    // The checksum word itself must lie inside the data.
    if (!ptr || cnt < 0 || 2 * cnt >= rest)
        return false;
    unsigned sum = 0;
    for (int j = 0; j < cnt; ++j)
        sum += ptr[2 * j];
    return (uint8_t)sum == ptr[2 * cnt];
}

bool VTVBITeletextDecoder::AddHDTT(unsigned char nLine, bool bFirstField, const unsigned char* data,
                                   unsigned char* pTT_43_Data, long& nTT_43_DataOffset, long nTT_43_DataSize)
{
    if (!pTT_43_Data || nTT_43_DataOffset < 0 || nTT_43_DataOffset + 45 >= nTT_43_DataSize)
        return false;
    // Framing code 0x27 is the packet in transmission order; 0xE4 already
    // in DVB order; 0x1B and 0xD8 are their inversions.
    const uint8_t f = data[0];
    const bool reverse = f != 0xE4 && f != 0x1B;
    const uint8_t id = (f == 0xE4 || f == 0x27) ? kUnitTeletext : kUnitInverted;
    unsigned char* o = pTT_43_Data + nTT_43_DataOffset;
    o[0] = id;
    o[1] = kUnitLength;
    o[2] = field_line_byte(bFirstField, nLine);
    for (int j = 0; j < cTTBytes; ++j) {
        const uint8_t w = data[2 * j];
        o[3 + j] = reverse ? m_SwapByte[w] : w;
    }
    nTT_43_DataOffset += kUnitSize;
    return true;
}

int VTVBITeletextDecoder::ScanSDP(const unsigned char* ptr, int nCnt, unsigned char* pTT_43_Data,
                                  long& nTT_43_DataOffset, long nTT_43_DataSize)
{
    auto w = [ptr](int j) { return ptr[2 * j]; };
    if (nCnt > 0) {
        unsigned sum = 0;
        for (int j = 0; j < nCnt; ++j)
            sum += w(j);
        if ((uint8_t)sum != 0)
            return eScanTT_WrangSDPChecksum;
    }
    if (nCnt <= 53 || w(0) != 0x51 || w(1) != 0x15 || w(2) != nCnt || w(3) != 0x02 || w(nCnt - 4) != 0x74)
        return eScanTT_WrangSDPHeader;
    if (w(4) == 0)
        return eScanTT_WrangSDPHeader;
    for (int k = 0; k < 5; ++k) {
        const uint8_t st = w(4 + k);
        if (st == 0 || nCnt <= 53 + 45 * k)
            break;
        // Bit 7 of a descriptor marks the first field, as subtitling
        // distribution packets from the playout side and other equipment set it.
        AddHDTT(st & 0x1F, (st & 0x80) != 0, ptr + 2 * (11 + 45 * k), pTT_43_Data, nTT_43_DataOffset, nTT_43_DataSize);
    }
    return eScanTT_OK;
}

int VTVBITeletextDecoder::DecodeHDTeletext(const unsigned char* b, int nDataSize, unsigned char* pTT_43_Data,
                                           long& nTT_43_DataOffset, long nTT_43_DataSize)
{
    int r = eScanTT_None;
    if (!b)
        return r;
    for (int i = 0; i < nDataSize - 12;) {
        if (!(b[i + 1] == 0x00 && b[i + 3] == 0xFF && b[i + 5] == 0xFF)) {
            i += 2;
            continue;
        }
        const uint8_t did = b[i + 7], sdid = b[i + 9], dc = b[i + 11];
        const unsigned char* from_did = b + i + 7;
        const int rest = nDataSize - (i + 7);
        if (did == kOp47Did && sdid == kOp47SdidSingle) {
            if (CheckSum4Aux(from_did, dc + 3, rest))
                r = ScanSDP(b + i + 13, dc, pTT_43_Data, nTT_43_DataOffset, nTT_43_DataSize);
            else
                r = eScanTT_WrangAuxChecksum;
        } else if (did == kOp47Did && sdid == kOp47SdidMulti) {
            // The multipacket is an ordinary ancillary packet: its checksum
            // covers DID, SDID, DC and the user data like any other.
            if (!CheckSum4Aux(from_did, dc + 3, rest)) {
                r = eScanTT_WrangAuxChecksum;
            } else if (dc > 5) {
                // Embedded packets: word 1 DID, 2 SDID, 3 size, data from
                // word 4. A size of 0, or one that runs past the user data,
                // ends the walk.
                const unsigned char* end = b + i + 13 + 2 * dc;
                const unsigned char* q = b + i + 15;
                for (int n = dc - 1; n > 4;) {
                    if (q + 6 >= end)
                        break;
                    const int size = q[6];
                    if (size == 0 || q + 8 + 2 * (size - 1) >= end)
                        break;
                    if (q[2] == kOp47Did && q[4] == kOp47SdidSingle)
                        r = ScanSDP(q + 8, size, pTT_43_Data, nTT_43_DataOffset, nTT_43_DataSize);
                    n -= size;
                    q += 2 * size;
                }
            }
        }
        i += 2 * dc + 14;
    }
    return r;
}
