// Board emulator: interposes open/close/ioctl/mmap/munmap/poll/select for the
// device paths named in the file that VT_EMULATOR_CONFIG points at, and passes
// every other call through. Usable with LD_PRELOAD (libvtemu.so) or linked
// into a test program (target vt_emulator).
//
// Configuration (one "key = value" a line, '#' comments):
//   log = <file>                  ioctl log of every emulated call
//   drift_ppm = n                 board clocks (pacing, ASI symbols, the 148.5 MHz
//                                 counter, the paced ALSA device) n ppm fast (-: slow)
//   slowdown = n                  board clocks n times slower (1-1000; with drift_ppm)
//   [node <path>]                 one emulated device node
//   kind = sdi-out | sdi-out-vbi | sdi-out-mplane | sdi-in | sdi-in-vbi |
//          sdi-in-mplane | asi-in | asi-out
//   mode = 0..19                  current DV timing (default 2)
//   timings = all | 0,2,4 | none  timings offered by ENUM_DV_TIMINGS
//   signal = <mode> | ENOLINK | ENODATA | ENOLCK | ERANGE | EIO
//   video = <path>                VBI node: its video node (timing and clock)
//   clock = <name>                nodes of one clock start their ticks together
//   sequence_base = n             first buffer sequence after STREAMON
//   max_buffers = n               most buffers REQBUFS grants (default 64)
//   row_padding = n               sdi-in: n bytes after each picture row
//                                 (bytesperline = 2 x width + n; default 0)
//   genlock_state, genlock_source, audio_format = n
//   audio_channels = 4 | 8 | 16   embedded audio generated on SDI inputs
//   timecode = anc | flag | both | none, timecode_dbb1 = n
//   timecode_v4l2_type = n        V4L2 type of the buffers' time codes (default: the mode's)
//   ts_file = <file>, ts_bitrate = bits/s, buffer_size = bytes (ASI)
//   mplane = 0 | 1                ASI nodes: answer only the multi-planar type
//   record = <file>, record_picture = none | full, record_input = 0 | 1
//   hw_clock_base = n, rx_timestamp_valid = 0 | 1
//   vanc = <row>, <did>, <sdid>, <hex bytes>   extra packet in every first-field
//                                 VBI row of an input (repeatable; row 8
//                                 carries the emulator's own test packet)
//   vanc_file = <field 1|2>, <row>, <did>, <sdid>, <file>   the same from a
//                                 file of user data bytes (<= 255), on either field
//   teletext = <line>, <42 bytes hex>   SD input: a teletext packet on wire line
//                                 7-22 or 320-335, drawn by libzvbi (repeatable)
//   field_order = strict | loose  interlaced output: a field plays only in a
//                                 slot of its parity (strict) or in the next
//                                 slot, recorded as inverted when it lands wrong
//   loop = <output path>          input: shows what that output plays, slot by slot
//                                 (SDI: picture, VBI rows, embedded audio, time code,
//                                 on the output's clock);
//                                 an ASI input receives the data bytes an ASI
//                                 output aired, 20 ms (one block) later
//                                 (single-planar sound has a cable of its own: the
//                                 paced ALSA device's PCM key `loop "<playback PCM>"`,
//                                 see vtemu_alsa.cpp, alsa-test.conf and README.md)
//   ts_packet_size = 188 | 204, ts_offset = n, ts_garbage = n[, every m packets],
//   ts_align = packet | byte      ASI input as a byte stream cut anywhere
//   at = <slot> | <n>ms, <key> = <value>   a change when the stream reaches a
//                                 slot (from 1) or a time since stream on (repeatable)
// Faults:
//   refuse_controls = all | <id>,<id>   control access fails with EINVAL
//   fail_mmap = all | <index>,...       mmap of those buffers fails (ENOMEM)
//   grant_buffers = n                   REQBUFS grants at most n buffers
//   error_every = n, error_at = <seq>,...   buffers flagged V4L2_BUF_FLAG_ERROR
//   drop_every = n, drop_at = <tick>,...    ticks that complete no buffer
//   stall_after = n, stall_for = n (0: for ever)  device completes nothing
//   stalled = 0 | 1                     completes nothing while set (for "at")
//   output_timestamp = slot | copy | zero   time stamp of a played output buffer:
//                                       the end of its slot (CLOCK_MONOTONIC, the
//                                       default), the one it was queued with
//                                       (V4L2_BUF_FLAG_TIMESTAMP_COPY, as a driver
//                                       that copies the application's), or 0
//   signal = ENOLINK ...                also stops the input's buffers
//   fail_ioctl = VIDIOC_STREAMON[:EIO],...  named ioctls fail
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define VT_EMULATOR_CONFIG_ENV "VT_EMULATOR_CONFIG"

// Forgets every node and reads the configuration again; -1 while a node is open.
int vtemu_reload(void);
// Changes one configuration key of a node at run time (faults, signal, ...);
// a null or empty path changes a board-wide key ("drift_ppm", "slowdown").
int vtemu_set(const char* path, const char* key, const char* value);
// Controls with effect: VANC enable (0: inputs carry no ANC packets, outputs
// record blank VBI), time code type (0: none delivered or aired; LTC: DBB1 0),
// audio groups (groups embedded on inputs, recorded channel count on
// outputs), watchdog (a record with record_watchdog when the client stops
// queueing for the time-out, or on stop when told to).
//
// Counters of a node: "played", "repeats", "delivered", "lost", "queued",
// "done", "buffers", "mapped", "opens", "watchdog_fired", "inverted" (fields
// played in a slot of the other parity), "ticks"; -1 for an unknown node.
long vtemu_stat(const char* path, const char* what);
// The board clock in ns: CLOCK_MONOTONIC, running drift_ppm fast or slow and
// slowdown times slower.
long long vtemu_board_ns(void);
// The CLOCK_MONOTONIC time of a board clock time.
long long vtemu_mono_ns(long long board_ns);

#ifdef __cplusplus
}
#endif
