#pragma once
// Teletext of the playout element's "sink_teletext" pad into VBI lines.
//
// `vt_vbi_teletex_encoder` codes one teletext packet (framing code and 42
// bytes) as the analogue System B waveform of an SD line: 6.9375 Mbit/s
// drawn at five samples a bit (34.6875 MHz), brought to the 13.5 MHz luma
// samples by libswresample.
//
// `vt_vanc_teletext_encoder` spreads one frame's DVB teletext data units over
// the configured VBI lines and writes each line as 16-bit samples: in SD one
// packet a line as that waveform, in HD up to five packets in each OP-47
// subtitling distribution packet (SMPTE 291, DID 0x43, SDID 0x02, laid out
// as SMPTE RDD 8 describes) on the luma samples.
#include <cstddef>
#include <cstdint>
#include <memory>

struct SwrContext;

class vt_vbi_teletex_encoder {
public:
    static constexpr int kSamplesPerBit = 5;
    // Clock run-in (16 bits) and 43 bytes (framing code and 42 data bytes).
    static constexpr int kBits = 16 + 43 * 8;
    // Samples the waveform of one line spans, and the samples handed to the
    // resampler per line: twelve whole periods of the 185:72 rate ratio, so
    // every line starts at the same phase of the resampler.
    static constexpr int kWaveSamples = 2120;
    static constexpr int kLineInput = 2220;
    static constexpr int kLineOutput = 864;  // kLineInput * 72 / 185
    static constexpr int kOutputRoom = 2798;
    // Pixels of the line: 4 black, 705 of waveform, 11 black.
    static constexpr int kLinePixels = 720;
    static constexpr int kLeadPixels = 4;
    static constexpr int kWavePixels = 705;

    vt_vbi_teletex_encoder() = default;
    vt_vbi_teletex_encoder(const vt_vbi_teletex_encoder&) = delete;
    vt_vbi_teletex_encoder& operator=(const vt_vbi_teletex_encoder&) = delete;

    // Makes and configures the resampler unless one is held already, and
    // builds the bit-reversal table. True also when the resampler could not
    // be set up (SD lines then fail; HD lines need none).
    bool init();
    void release();
    bool has_resampler() const { return static_cast<bool>(m_pResampler); }

    // One packet (43 bytes, each with its first transmitted bit in bit 7) as
    // the 720 pixels (1440 bytes) of an 8-bit UYVY line. False without a
    // resampler or when resampling fails; the line is then not touched.
    bool encode(const std::uint8_t* packet43, std::uint8_t* uyvy720);

    // The bit order of every byte reversed.
    const std::uint8_t* swap_table() const { return m_SwapByte; }
    // The samples handed to the resampler for the last line coded
    // (kLineInput at 34.6875 MHz): its waveform in the first kWaveSamples,
    // then the lead-in of the next line.
    const std::int16_t* waveform() const { return m_DataBuf; }

private:
    bool configure();
    void build_waveform(const std::uint8_t* packet43);

    std::shared_ptr<SwrContext> m_pResampler;
    std::int16_t m_DataBuf[kLineInput] = {};
    std::int16_t m_DataY[kOutputRoom] = {};
    std::uint8_t m_SwapByte[256] = {};
    // Output samples at the start of the next conversion that still belong
    // to the line before (the resampler's delay).
    int m_nCarry = 0;
};

class vt_vanc_teletext_encoder {
public:
    static constexpr int kMaxVBILines = 22;
    static constexpr int kMaxPackets = 44;
    static constexpr int kPacketBytes = 43;
    static constexpr int kUnitBytes = 46;
    static constexpr int kPixelsPerSDP = 247;
    static constexpr int kPacketsPerSDP = 5;
    // Widest line accepted; no board format is wider than 3840 pixels.
    static constexpr int kMaxWidth = 16384;

    struct TTLineInfo {
        int m_nVBIFieldIndex = 0;  // 0 first field, 1 second
        int m_nVBILineNumber = 0;
        int m_nTTFieldIndex[kMaxVBILines] = {};
        int m_nTTLineNumber[kMaxVBILines] = {};
        const std::uint8_t* m_pTTData[kMaxVBILines] = {};
        int m_nTTPacketNumber = 0;
    };

    vt_vanc_teletext_encoder() = default;
    vt_vanc_teletext_encoder(const vt_vanc_teletext_encoder&) = delete;
    vt_vanc_teletext_encoder& operator=(const vt_vanc_teletext_encoder&) = delete;

    // Bit n - 1 of the mask selects VBI line n (1 to 32), the first 22 taken.
    // False, and no line produced later, when the width cannot carry a line:
    // SD needs 720 pixels, HD 247 (one OP-47 packet); or when the resampler
    // could not be made for SD.
    bool init(std::uint32_t lineMask, bool progressive, bool hd, int width);
    void release();

    // Spreads one "application/x-teletext" payload over the lines; true when
    // at least one line was produced.
    bool next_data(const std::uint8_t* data, std::size_t size, int& lines);
    // Field (true for the first) and VBI line number of produced line `index`.
    bool get_line_info(int index, bool& firstField, int& line) const;
    // Writes produced line `index` into `dst` as 16-bit samples (2 per
    // pixel), at most `dst_bytes` bytes. False for an index not produced, a
    // failed waveform, or a `dst` too short for the whole line (the part
    // that fits is written).
    bool encode_line(int index, std::uint16_t* dst, std::size_t dst_bytes);

    int max_lines() const { return m_nMaxLines; }
    int packets_per_line() const { return m_nMaxTTPacketInVBILine; }
    int vbi_line(int i) const { return i >= 0 && i < m_nMaxLines ? m_nVBILineIndex[i] : 0; }
    // The OP-47 footer counter of the last packet written.
    std::uint16_t sequence_counter() const { return m_nHDSequenceIndex; }
    const vt_vbi_teletex_encoder& line_coder() const { return m_encoder; }

private:
    void encode_hd(const TTLineInfo& info);

    vt_vbi_teletex_encoder m_encoder;
    std::uint16_t m_nHDSequenceIndex = 0;
    int m_nVBILineIndex[kMaxVBILines] = {};
    int m_nMaxLines = 0;
    bool m_bProgressive = false;
    bool m_bHD = false;
    int m_nDX = 0;
    int m_nMaxTTPacketInVBILine = 0;
    std::uint8_t m_DVBData[kMaxPackets * kPacketBytes] = {};
    TTLineInfo m_TTLineInfo[kMaxPackets];
    int m_nTTLineNumber = 0;
    std::unique_ptr<std::uint8_t[]> m_pUYVYData8Bit;
};
