// Configuration of the board emulator, read from the file named by
// VT_EMULATOR_CONFIG (format in vtemu.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/emulator/vtemu_core.h"

namespace vtemu {

// An extra ancillary packet put in every first-field VBI line `row` (from 0)
// of an input node, e.g. a SCTE-104 message (DID 0x41, SDID 0x07).
struct vanc_packet {
    uint32_t row = 0;
    uint8_t did = 0;
    uint8_t sdid = 0;
    std::vector<uint8_t> data;
    int field = 0;  // 0 first, 1 second
};

// A teletext packet (42 bytes after the framing code) on an SD input line,
// numbered as on the wire (7-22 first field, 320-335 second field).
struct teletext_line {
    uint32_t line = 0;
    uint8_t data[42] = {};
};

// A configuration change applied when a stream reaches a slot or a time.
struct schedule_entry {
    bool by_time = false;
    uint64_t when = 0;  // slot from 1, or milliseconds since stream on
    std::string key, value;
};

struct node_config {
    std::string path;
    kind type = kind::sdi_out;
    int mode = 2;
    std::vector<int> timings;  // offered modes
    int signal_mode = -2;      // -2: same as the current timing
    int signal_errno = 0;
    std::string video;  // VBI node: its video node
    std::string clock;
    int64_t sequence_base = -1;  // -1: by kind
    uint32_t max_buffers = 64;
    uint32_t row_padding = 0;  // single-planar SDI input: bytes after each picture row
    int32_t genlock_state = 3;
    int32_t genlock_source = 2;
    int32_t audio_format = -1;  // -1: by mode (ST 272 for SD, ST 299 for HD)
    int audio_channels = 16;
    bool timecode_anc = true;
    bool timecode_flag = false;
    bool timecode_set = false;
    uint8_t timecode_dbb1 = 0x01;
    int timecode_v4l2_type = -1;  // type of buffer time codes; -1: the mode's
    std::string ts_file;
    uint64_t ts_bitrate = 10000000;
    uint32_t buffer_size = 0;  // ASI: 0 by kind
    bool mplane = false;
    std::string record;
    bool record_picture = false;
    bool record_input = false;
    uint32_t hw_clock_base = 0;
    std::vector<vanc_packet> vanc;
    bool rx_timestamp_valid = true;
    std::vector<teletext_line> teletext;
    bool field_strict = true;  // interlaced output: a field plays only in a slot of its parity
    std::string loop;          // input: shows what this output node plays
    // ASI input as a byte stream: packets of 188 or 204 bytes, garbage bytes
    // between packets, the first buffer starting `ts_offset` bytes in.
    bool ts_bytes = false;
    uint32_t ts_packet_size = 188;
    uint32_t ts_offset = 0;
    uint32_t ts_garbage = 0;  // bytes after every ts_garbage_every packets
    uint32_t ts_garbage_every = 1;
    std::vector<schedule_entry> schedule;
    // Faults.
    bool refuse_all_controls = false;
    std::set<uint32_t> refuse_controls;
    bool fail_mmap_all = false;
    std::set<uint32_t> fail_mmap;
    uint32_t grant_buffers = 0;  // 0: no limit
    uint64_t error_every = 0;
    std::set<uint64_t> error_at;
    uint64_t drop_every = 0;
    std::set<uint64_t> drop_at;
    uint64_t stall_after = 0;               // 0: never
    uint64_t stall_for = 0;                 // 0: for ever
    bool stalled = false;                   // completes nothing while set
    std::map<std::string, int> fail_ioctl;  // ioctl name -> errno
    // Time stamp of a played output buffer: the end of its slot (as the
    // board's driver gives it), the one the client queued it with, or none.
    enum class out_stamp { slot, copy, zero } output_timestamp = out_stamp::slot;
};

struct config {
    std::string log;
    int64_t drift_ppm = 0;  // board clocks against CLOCK_MONOTONIC
    int64_t slowdown = 1;   // the board clock runs this many times slower
    std::vector<node_config> nodes;
};

// Parses a configuration text; false with a message on the first bad line.
bool parse_config(const std::string& text, config& out, std::string& error);
// Applies one key to a node (also used at run time).
bool apply_key(node_config& node, const std::string& key, const std::string& value, std::string& error);
// Applies a board-wide key ("drift_ppm", "slowdown").
bool apply_board_key(config& cfg, const std::string& key, const std::string& value, std::string& error);
// errno of a name such as "ENOLINK"; 0 when unknown.
int errno_of(const std::string& name);
const char* kind_name(kind k);

}  // namespace vtemu
