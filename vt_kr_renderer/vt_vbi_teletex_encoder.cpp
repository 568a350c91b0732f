#include "vt_kr_renderer/vt_vbi_teletex_encoder.h"

#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Waveform levels around the slicing level (luma 88): a 1 bit is luma 160,
// a 0 bit luma 16 (black).
constexpr int kHigh = 72;
constexpr int kLow = -72;
constexpr int kZeroLuma = 88;
// Rates given to the resampler, both divided by 100: five samples a bit of
// 6.9375 Mbit/s, and the 13.5 MHz luma sampling.
constexpr int kWaveRate = 346875;
constexpr int kLumaRate = 135000;
// Samples at the start of every line that do not depend on its data: the
// four lead samples and the clock run-in.
constexpr int kFixedStart = 4 + 16 * vt_vbi_teletex_encoder::kSamplesPerBit;

constexpr std::uint8_t kBlackChroma = 0x80;
constexpr std::uint8_t kBlackLuma = 0x10;

// Draws bit cells: a cell that keeps the level is five samples of it; one
// that changes goes previous level, 3/4 of it, 0, 3/4 of the new, new.
struct CellWriter {
    std::int16_t* out;
    int at;
    int prev;

    void bit(bool one)
    {
        const int level = one ? kHigh : kLow;
        if (level == prev) {
            for (int k = 0; k < vt_vbi_teletex_encoder::kSamplesPerBit; ++k)
                out[at++] = static_cast<std::int16_t>(level);
        } else {
            out[at++] = static_cast<std::int16_t>(prev);
            out[at++] = static_cast<std::int16_t>(prev * 3 / 4);
            out[at++] = 0;
            out[at++] = static_cast<std::int16_t>(level * 3 / 4);
            out[at++] = static_cast<std::int16_t>(level);
        }
        prev = level;
    }

    void lead_and_run_in()
    {
        for (int k = 0; k < 4; ++k)
            out[at++] = static_cast<std::int16_t>(kLow);
        prev = kLow;
        for (int k = 0; k < 16; ++k)
            bit((k & 1) == 0);
    }
};

// The fixed start of every line, computed once.
struct FixedStart {
    std::int16_t s[kFixedStart];
    FixedStart() : s()
    {
        CellWriter w{s, 0, kLow};
        w.lead_and_run_in();
    }
};

const FixedStart& fixed_start()
{
    static const FixedStart start;
    return start;
}

// The samples behind a line's waveform, up to the next line: silence, then
// the mirror image of the fixed start, which is the history a freshly set-up
// resampler gives its first line. Every line thus comes out exactly as if the
// resampler had been set up anew for it, without doing so.
void write_tail(std::int16_t* buf)
{
    const FixedStart& start = fixed_start();
    std::fill(buf + vt_vbi_teletex_encoder::kWaveSamples, buf + vt_vbi_teletex_encoder::kLineInput, 0);
    for (int k = 1; k < kFixedStart; ++k)
        buf[vt_vbi_teletex_encoder::kLineInput - k] = start.s[k];
}

std::uint8_t reverse_bits(unsigned v)
{
    unsigned r = 0;
    for (int b = 0; b < 8; ++b)
        if (v & (1u << b))
            r |= 0x80u >> b;
    return static_cast<std::uint8_t>(r);
}

void black_16(std::uint16_t* dst, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        dst[2 * i] = kBlackChroma << 2;
        dst[2 * i + 1] = kBlackLuma << 2;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SD line coder

bool vt_vbi_teletex_encoder::init()
{
    for (unsigned v = 0; v < 256; ++v)
        m_SwapByte[v] = reverse_bits(v);
    if (m_pResampler)
        return true;
    SwrContext* s = swr_alloc();
    if (s) {
        m_pResampler.reset(s, [](SwrContext* p) { swr_free(&p); });
        if (!configure())
            m_pResampler.reset();
    }
    return true;
}

void vt_vbi_teletex_encoder::release()
{
    m_pResampler.reset();
    m_nCarry = 0;
}

bool vt_vbi_teletex_encoder::configure()
{
    SwrContext* s = m_pResampler.get();
    if (!s)
        return false;
    av_opt_set_sample_fmt(s, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_sample_fmt(s, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    av_opt_set_int(s, "in_sample_rate", kWaveRate, 0);
    av_opt_set_int(s, "out_sample_rate", kLumaRate, 0);
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_opt_set_chlayout(s, "in_chlayout", &mono, 0);
    av_opt_set_chlayout(s, "out_chlayout", &mono, 0);
#else
    av_opt_set_int(s, "in_channel_layout", AV_CH_FRONT_CENTER, 0);
    av_opt_set_int(s, "out_channel_layout", AV_CH_FRONT_CENTER, 0);
#endif
    if (swr_init(s) < 0)
        return false;
    m_nCarry = 0;
    // Two silent lines: the resampler grows its buffers on its first two
    // conversions, so every line after them converts without allocating.
    std::fill(m_DataBuf, m_DataBuf + kWaveSamples, 0);
    write_tail(m_DataBuf);
    for (int k = 0; k < 2; ++k) {
        const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(m_DataBuf)};
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(m_DataY)};
        const int got = swr_convert(s, out, kOutputRoom, in, kLineInput);
        const int mine = got - m_nCarry;
        if (got < 0 || mine < 0 || mine > kLineOutput)
            return false;
        m_nCarry = kLineOutput - mine;
    }
    return true;
}

void vt_vbi_teletex_encoder::build_waveform(const std::uint8_t* packet43)
{
    CellWriter w{m_DataBuf, 0, kLow};
    w.lead_and_run_in();
    // Each byte from bit 7 to bit 0: in the DVB data unit's bit order that
    // is the order of transmission.
    for (int u = 0; u < 43; ++u)
        for (int b = 7; b >= 0; --b)
            w.bit((packet43[u] >> b) & 1u);
    // Back down to black, and silence after it.
    const int last = w.prev;
    const bool high = last != kLow;
    m_DataBuf[w.at++] = static_cast<std::int16_t>(last);
    m_DataBuf[w.at++] = static_cast<std::int16_t>(high ? last * 3 / 4 : kLow);
    m_DataBuf[w.at++] = static_cast<std::int16_t>(high ? 0 : kLow);
    m_DataBuf[w.at++] = static_cast<std::int16_t>(high ? kLow * 3 / 4 : kLow);
    for (int k = 0; k < 36; ++k)
        m_DataBuf[w.at++] = static_cast<std::int16_t>(kLow);
    std::fill(m_DataBuf + w.at, m_DataBuf + kWaveSamples, 0);
    write_tail(m_DataBuf);
}

bool vt_vbi_teletex_encoder::encode(const std::uint8_t* packet43, std::uint8_t* uyvy720)
{
    if (!m_pResampler || !packet43 || !uyvy720)
        return false;
    build_waveform(packet43);
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(m_DataBuf)};
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(m_DataY)};
    const int lead = m_nCarry;
    const int got = swr_convert(m_pResampler.get(), out, kOutputRoom, in, kLineInput);
    const int mine = got - lead;
    if (got < 0 || mine < kWavePixels || mine > kLineOutput) {
        // The resampler is out of step: set it up again for the next line.
        if (!configure())
            m_pResampler.reset();
        return false;
    }
    m_nCarry = kLineOutput - mine;

    const std::int16_t* y = m_DataY + lead;
    std::uint8_t* p = uyvy720;
    for (int i = 0; i < kLeadPixels; ++i) {
        *p++ = kBlackChroma;
        *p++ = kBlackLuma;
    }
    for (int i = 0; i < kWavePixels; ++i) {
        // The first two samples are set: the filter's start-up is not wanted
        // on the line.
        const int v = i == 0 ? -80 : i == 1 ? -68 : y[i];
        *p++ = kBlackChroma;
        *p++ = ByteOfValue(static_cast<std::int16_t>(std::clamp(v + kZeroLuma, -32768, 32767)));
    }
    for (int i = kLeadPixels + kWavePixels; i < kLinePixels; ++i) {
        *p++ = kBlackChroma;
        *p++ = kBlackLuma;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Frame of teletext into VBI lines

bool vt_vanc_teletext_encoder::init(std::uint32_t lineMask, bool progressive, bool hd, int width)
{
    m_nMaxLines = 0;
    for (int n = 1; n <= 32 && m_nMaxLines < kMaxVBILines; ++n)
        if (lineMask & (1u << (n - 1)))
            m_nVBILineIndex[m_nMaxLines++] = n;
    m_bProgressive = progressive;
    m_bHD = hd;
    m_nTTLineNumber = 0;
    m_nDX = 0;
    m_nMaxTTPacketInVBILine = 0;
    m_pUYVYData8Bit.reset();
    m_encoder.init();

    const bool usable =
        width > 0 && width <= kMaxWidth && (hd ? width >= kPixelsPerSDP : width >= vt_vbi_teletex_encoder::kLinePixels);
    if (!usable)
        return false;
    m_nDX = width;
    m_nMaxTTPacketInVBILine = hd ? std::min(kPacketsPerSDP * (width / kPixelsPerSDP), kMaxVBILines) : 1;
    m_pUYVYData8Bit.reset(new std::uint8_t[2 * static_cast<std::size_t>(width)]);
    vt_vanc_scte104_encoder::fill(m_pUYVYData8Bit.get(), 2 * static_cast<std::size_t>(width));
    return hd || m_encoder.has_resampler();
}

void vt_vanc_teletext_encoder::release()
{
    m_nMaxLines = 0;
    m_nTTLineNumber = 0;
    m_nDX = 0;
    m_nMaxTTPacketInVBILine = 0;
    m_encoder.release();
    m_pUYVYData8Bit.reset();
}

bool vt_vanc_teletext_encoder::next_data(const std::uint8_t* data, std::size_t size, int& lines)
{
    m_nTTLineNumber = 0;
    lines = 0;
    if (!data || size < 1 + kUnitBytes || data[0] != 0x10 || m_nMaxTTPacketInVBILine == 0)
        return false;
    const std::size_t units = std::min<std::size_t>((size - 1) / kUnitBytes, kMaxPackets);

    int nextLine[2] = {0, 0};
    int packets = 0;
    TTLineInfo* open = nullptr;
    auto close = [&](int& counter) {
        ++counter;
        ++m_nTTLineNumber;
        open = nullptr;
    };
    for (int field = 0; field < 2; ++field) {
        // A progressive format has one sequence of lines for both fields.
        int& counter = nextLine[m_bProgressive ? 0 : field];
        for (std::size_t u = 0; u < units; ++u) {
            const std::uint8_t* unit = data + 1 + u * kUnitBytes;
            const std::uint8_t id = unit[0];
            if ((id != 0x02 && id != 0x03 && id != 0xC0) || unit[1] != 0x2C)
                break;
            const int unitField = (unit[2] & 0x20) ? 0 : 1;
            if (unitField != field)
                continue;
            if (counter >= m_nMaxLines)
                break;
            if (!open) {
                open = &m_TTLineInfo[m_nTTLineNumber];
                open->m_nVBIFieldIndex = m_bProgressive ? 0 : field;
                open->m_nVBILineNumber = m_nVBILineIndex[counter];
                open->m_nTTPacketNumber = 0;
            }
            const int k = open->m_nTTPacketNumber++;
            open->m_nTTFieldIndex[k] = unitField;
            open->m_nTTLineNumber[k] = unit[2] & 0x1F;
            std::uint8_t* copy = m_DVBData + packets * kPacketBytes;
            std::memcpy(copy, unit + 3, kPacketBytes);
            open->m_pTTData[k] = copy;
            ++packets;
            if (open->m_nTTPacketNumber == m_nMaxTTPacketInVBILine)
                close(counter);
        }
        if (open && !(m_bProgressive && field == 0))
            close(counter);
    }
    lines = m_nTTLineNumber;
    return lines > 0;
}

bool vt_vanc_teletext_encoder::get_line_info(int index, bool& firstField, int& line) const
{
    if (index < 0 || index >= m_nTTLineNumber)
        return false;
    firstField = m_TTLineInfo[index].m_nVBIFieldIndex == 0;
    line = m_TTLineInfo[index].m_nVBILineNumber;
    return true;
}

void vt_vanc_teletext_encoder::encode_hd(const TTLineInfo& info)
{
    std::uint8_t* line = m_pUYVYData8Bit.get();
    vt_vanc_scte104_encoder::fill(line, 2 * static_cast<std::size_t>(m_nDX));
    const std::uint8_t* swap = m_encoder.swap_table();
    for (int first = 0, g = 0; first < info.m_nTTPacketNumber; first += kPacketsPerSDP, ++g) {
        const int n = std::min(kPacketsPerSDP, info.m_nTTPacketNumber - first);
        // The footer's counter tells consecutive packets apart: it moves on
        // with every packet, also between two packets on one line.
        const std::uint16_t seq = ++m_nHDSequenceIndex;
        const std::uint8_t dc = static_cast<std::uint8_t>(45 * n + 13);
        std::uint8_t* out = line + 2 * kPixelsPerSDP * g + 1;
        unsigned sum = 0;
        auto put = [&](std::uint8_t v) {
            *out = v;
            out += 2;
        };
        auto udw = [&](std::uint8_t v) {
            put(v);
            sum += v;
        };
        put(0x00);
        put(0xFF);
        put(0xFF);
        put(0x43);
        put(0x02);
        put(dc);
        udw(0x51);
        udw(0x15);
        udw(dc);
        udw(0x02);  // format code: WST teletext
        // Packet descriptors: bit 7 set for a packet of the first field, the
        // line offset in bits 0-4; 0 where there is no packet.
        for (int i = 0; i < kPacketsPerSDP; ++i) {
            std::uint8_t d = 0;
            if (i < n) {
                const int k = first + i;
                d = static_cast<std::uint8_t>((info.m_nTTFieldIndex[k] == 0 ? 0x80 : 0x00) |
                                              (info.m_nTTLineNumber[k] & 0x1F));
            }
            udw(d);
        }
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* p = info.m_pTTData[first + i];
            if (p[0] == 0xE4) {
                udw(0x55);
                udw(0x55);
                udw(0x27);
            } else {
                udw(0xAA);
                udw(0xAA);
                udw(0xD8);
            }
            for (int b = 1; b < kPacketBytes; ++b)
                udw(swap[p[b]]);
        }
        udw(0x74);
        udw(static_cast<std::uint8_t>(seq >> 8));
        udw(static_cast<std::uint8_t>(seq & 0xFF));
        put(static_cast<std::uint8_t>(-sum & 0xFF));
        put(0x00);  // the conversion writes the ancillary checksum here
    }
}

bool vt_vanc_teletext_encoder::encode_line(int index, std::uint16_t* dst, std::size_t dst_bytes)
{
    if (!dst || index < 0 || index >= m_nTTLineNumber || !m_pUYVYData8Bit)
        return false;
    const TTLineInfo& info = m_TTLineInfo[index];
    const std::size_t pixels = std::min(static_cast<std::size_t>(m_nDX), dst_bytes / 4);
    std::uint8_t* line = m_pUYVYData8Bit.get();
    bool ok;
    if (m_bHD) {
        encode_hd(info);
        ok = ConvertSDIPacketsInYOnly8to10(dst, line, pixels);
    } else {
        if (!m_encoder.encode(info.m_pTTData[0], line)) {
            // The row is already taken for this frame: leave it black rather
            // than with what an earlier frame left in it.
            black_16(dst, pixels);
            return false;
        }
        ok = ConvertSDIPacketsInUYVY8to10(dst, line, pixels);
    }
    return ok && pixels == static_cast<std::size_t>(m_nDX);
}
