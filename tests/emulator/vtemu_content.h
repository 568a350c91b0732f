// What the emulated inputs deliver: a moving test picture with frame and
// field markers, VANC lines, embedded audio ramps, ancillary time code and a
// transport stream for ASI inputs. Everything is a pure function of the frame
// number, so tests can compute what they should receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/videodev2.h>

namespace vtemu {

// 10-bit word of an ancillary 8-bit value: even parity in bit 8, bit 9 = !bit 8.
uint16_t anc_word(uint8_t value);
// Appends a complete ST 291 packet (flag, DID, SDID/DBN, DC, user words,
// checksum) to a 10-bit word list. User words are given as 10-bit values.
void append_anc_packet(std::vector<uint16_t>& out, uint8_t did, uint8_t sdid, const uint16_t* udw, size_t count);

// Marker carried in the first row of each field: 32 blocks of 16 pixels,
// luma 235 for a one bit, 16 for a zero; value = frame << 1 | field.
constexpr int marker_bits = 32;
constexpr int marker_block = 16;
void draw_marker(uint8_t* uyvy_row, int width, uint32_t value);
// Reads a marker row back; false when a block is neither clearly 16 nor 235.
bool read_marker(const uint8_t* uyvy_row, int width, uint32_t& value);

// Test picture rows: eight colour bars, with a moving white stripe. Rows not
// covered by the stripe are identical, so a buffer is refreshed cheaply.
class picture_painter {
public:
    void init(int width);
    // Paints one picture (a frame or one field) of `rows` rows into memory.
    // `previous_stripe` is the stripe row this memory had (-1: paint everything).
    int paint(uint8_t* mem, int stride, int rows, uint64_t frame, int field, bool both_field_markers,
              int previous_stripe) const;
    static int stripe_row(uint64_t frame, int rows);
    static constexpr int stripe_height = 16;

private:
    std::vector<uint8_t> m_row;
    int m_width = 0;
};

// Audio ramp sample (24 bits) of channel c at absolute sample s. The upper
// 16 bits count samples, bits 4-7 name the channel, so SD 20-bit audio keeps
// every distinguishing bit.
inline uint32_t ramp_sample(int channel, uint64_t sample)
{
    return (static_cast<uint32_t>(sample & 0xFFFF) << 8) | (static_cast<uint32_t>(channel & 0xF) << 4);
}

// Audio samples (48 kHz) of frame n at rate num/den: [start(n), start(n+1)).
uint64_t audio_start(uint64_t frame, uint32_t num, uint32_t den);

// Time code of frame n at the nominal integer rate, non-drop.
v4l2_timecode frame_timecode(uint64_t frame, uint32_t num, uint32_t den);

// The 16 user words of an ST 12-2 ancillary time code packet (DID/SDID 0x60).
void timecode_udw(const v4l2_timecode& tc, uint8_t dbb1, uint16_t out[16]);

// Embedded audio of one buffer as ancillary packets: ST 299 (HD) or ST 272 (SD).
void append_audio_packets(std::vector<uint16_t>& words, bool sd, int groups, uint64_t first_sample, uint32_t count);
// The same carrying given sound: `count` periods of `channels` interleaved
// 24-bit words (the low 24 bits of each), silence on channels beyond them.
void append_audio_packets(std::vector<uint16_t>& words, bool sd, int groups, uint64_t first_sample, uint32_t count,
                          const uint32_t* samples, uint32_t channels);

// A VANC test line: black with one test packet (DID 0x50, SDID 0x01) whose
// user words carry the frame number (4 bytes, big-endian) and "VTEM".
// HD puts the packet in the luma samples, SD in the interleaved samples.
void vanc_test_line(uint16_t* line, int samples, bool sd, uint64_t frame);
void black_line(uint16_t* line, int samples);
// Writes one packet of 8-bit user data into a line (HD: luma samples).
void put_packet(uint16_t* line, int samples, bool sd, uint8_t did, uint8_t sdid, const uint8_t* data, size_t count,
                std::vector<uint16_t>& scratch);
constexpr uint8_t test_packet_did = 0x50;
constexpr uint8_t test_packet_sdid = 0x01;
// Row index (0-based, first field) that carries the test packet.
constexpr int test_packet_row = 8;

// Packs 16-bit samples into 10-bit groups of four in five bytes (LSB first).
size_t pack10(const uint16_t* in, size_t samples, uint8_t* out);
size_t unpack10(const uint8_t* in, size_t bytes, uint16_t* out, size_t max_samples);

// Transport stream source for ASI inputs: a file played in a loop, or, with
// no file, PID 0x100 packets with a running continuity counter and payload.
class ts_source {
public:
    bool open(const std::string& path);
    // Fills `count` whole 188-byte packets.
    void fill(uint8_t* out, size_t count);
    uint64_t packets() const { return m_nPackets; }

    // Byte stream of packets as an ASI receiver sees it: 188- or 204-byte
    // packets (the 16 extra bytes stand for Reed-Solomon parity), `garbage`
    // bytes after every `every` packets, starting `offset` bytes in. Whole
    // packets are never promised: a buffer ends wherever its bytes end.
    void configure_stream(uint32_t packet_size, uint32_t garbage, uint32_t every, uint32_t offset);
    void fill_stream(uint8_t* out, size_t bytes);

private:
    void next_unit();
    std::vector<uint8_t> m_file;
    size_t m_pos = 0;
    uint64_t m_nPackets = 0;
    uint32_t m_packetSize = 188, m_garbage = 0, m_every = 1, m_offset = 0;
    uint8_t m_unit[204 + 4096] = {};
    size_t m_unitSize = 0, m_unitPos = 0;
    uint32_t m_noise = 0x12345678;
    bool m_started = false;
};

}  // namespace vtemu
