#pragma once
// SCTE-104 messages as SMPTE ST 2010 ancillary packets (DID 0x41, SDID 0x07)
// on the SCTE-104 VBI lines of the SDI output, and the 8-bit to 10-bit line
// conversions that give ancillary packets their parity bits and checksum
// (the teletext encoder uses them too).
//
// Lines are built as 8-bit UYVY: in the SD layout a packet runs over all
// samples of the line, in the HD layout over the luma samples only. The
// conversion then writes each sample as a 16-bit word holding 10 bits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The value clamped to 0..255.
std::uint8_t ByteOfValue(std::int16_t value);

// Convert `width` pixels (2 x width bytes) of an 8-bit line into as many
// 16-bit words. Plain samples are shifted up by 2 bits; every ancillary packet
// (flag 0x00 0xFF 0xFF) gets 10-bit flag words, parity bits on DID, SDID,
// data count and user data, and its checksum word computed. SD: the packet
// runs over consecutive samples; HD (Y only): over the luma samples, its
// chroma samples shifted like the others. False when a packet's data count
// runs past the line: the part before it is converted, the rest left as it
// was.
bool ConvertSDIPacketsInUYVY8to10(std::uint16_t* dst, const std::uint8_t* src, std::size_t width);
bool ConvertSDIPacketsInYOnly8to10(std::uint16_t* dst, const std::uint8_t* src, std::size_t width);

class vt_vanc_scte104_encoder {
public:
    // One placed packet: the 8-bit line that holds it and its length in
    // words (message bytes + 8).
    using vt_line_image = std::pair<std::uint8_t*, std::size_t>;

    // What the last `encoder` call did with its message.
    enum class place_status {
        placed,         // every byte placed
        empty_message,  // no bytes: nothing to place
        no_lines,       // no SCTE-104 line configured
        too_long,       // longer than the configured lines carry: refused whole
    };

    // A single ST 2010 packet carries at most this many message bytes.
    static constexpr std::size_t kMaxPayloadPerPacket = 254;
    // The longest message ST 2010 carries.
    static constexpr std::size_t kMaxMessage = 2000;
    // Limits of a configuration: the "vbi_lines" table has 64 entries, and no
    // board format is wider than 3840 pixels.
    static constexpr std::size_t kMaxLines = 64;
    static constexpr std::size_t kMaxWidth = 16384;

    vt_vanc_scte104_encoder() = default;
    vt_vanc_scte104_encoder(const vt_vanc_scte104_encoder&) = delete;
    vt_vanc_scte104_encoder& operator=(const vt_vanc_scte104_encoder&) = delete;

    // Drops the old lines and makes `lines` black 8-bit lines of `width`
    // pixels. False (and no line) for 0 or more than kMaxLines lines, or a
    // width of 0 or above kMaxWidth.
    bool init(bool isSD, std::size_t lines, std::size_t width);
    void release();

    // Places one message, one packet per line in line order, on lines that a
    // VBI view of `stride` bytes per line (16-bit samples) can hold. The
    // message goes out whole or not at all: a message longer than the lines
    // carry is refused and counted (`refused_too_long`). The list and its
    // lines stay valid until the next `encoder`, `init` or `release`.
    const std::vector<vt_line_image>& encoder(const std::uint8_t* data, std::size_t size, std::size_t stride);

    // Writes one placed 8-bit line as 16-bit samples into `dst`, at most
    // `dst_bytes` bytes (whole pixels): the SD or HD conversion over the
    // line's width. The packet length is not needed. False for a null
    // argument or when a packet does not fit in `dst`.
    bool convert(const std::uint8_t* line, std::size_t packet_words, std::uint16_t* dst, std::size_t dst_bytes) const;

    // 8-bit black (chroma 0x80, luma 0x10) over floor(size / 2) pixels.
    static void fill(std::uint8_t* line, std::size_t size);

    // Message bytes one line carries in one packet for a VBI view of
    // `stride` bytes per line: at most 254, and the packet must fit both the
    // 8-bit line and the view's line. 0 when not even one byte fits.
    std::size_t line_payload(std::size_t stride) const;

    place_status last_status() const { return m_eLastStatus; }
    // Messages refused as too long since construction.
    std::uint64_t refused_too_long() const { return m_nRefusedTooLong; }

    bool is_sd() const { return m_isSD; }
    std::size_t line_count() const { return m_nLineCount; }
    std::size_t width() const { return m_vbiDX; }

private:
    bool m_isSD = true;
    std::size_t m_nLineCount = 0;
    std::size_t m_vbiDX = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_vLine;
    // Reserved at init for every line, so placing never allocates.
    std::vector<vt_line_image> m_vPlaced;
    place_status m_eLastStatus = place_status::empty_message;
    std::uint64_t m_nRefusedTooLong = 0;
};
