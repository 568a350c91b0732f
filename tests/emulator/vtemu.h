// Board emulator: interposes open/close/ioctl/mmap/munmap/poll/select for the
// device paths named in the file that VT_EMULATOR_CONFIG points at, and passes
// every other call through. Usable with LD_PRELOAD (libvtemu.so) or linked
// into a test program (target vt_emulator).
//
// Configuration (one "key = value" a line, '#' comments):
//   log = <file>                  ioctl log of every emulated call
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
//   genlock_state, genlock_source, audio_format = n
//   audio_channels = 4 | 8 | 16   embedded audio generated on SDI inputs
//   timecode = anc | flag | both | none, timecode_dbb1 = n
//   ts_file = <file>, ts_bitrate = bits/s, buffer_size = bytes (ASI)
//   mplane = 0 | 1                ASI nodes: answer only the multi-planar type
//   record = <file>, record_picture = none | full, record_input = 0 | 1
//   hw_clock_base = n, rx_timestamp_valid = 0 | 1
//   vanc = <row>, <did>, <sdid>, <hex bytes>   extra packet in every first-field
//                                 VBI row of an input (repeatable; row 8
//                                 carries the emulator's own test packet)
// Faults:
//   refuse_controls = all | <id>,<id>   control access fails with EINVAL
//   fail_mmap = all | <index>,...       mmap of those buffers fails (ENOMEM)
//   grant_buffers = n                   REQBUFS grants at most n buffers
//   error_every = n, error_at = <seq>,...   buffers flagged V4L2_BUF_FLAG_ERROR
//   drop_every = n, drop_at = <tick>,...    ticks that complete no buffer
//   stall_after = n, stall_for = n (0: for ever)  device completes nothing
//   fail_ioctl = VIDIOC_STREAMON[:EIO],...  named ioctls fail
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define VT_EMULATOR_CONFIG_ENV "VT_EMULATOR_CONFIG"

// Forgets every node and reads the configuration again; -1 while a node is open.
int vtemu_reload(void);
// Changes one configuration key of a node at run time (faults, signal, ...);
// a null or empty path changes a board-wide key ("drift_ppm").
int vtemu_set(const char* path, const char* key, const char* value);
// Counters of a node: "played", "repeats", "delivered", "lost", "queued",
// "done", "buffers", "mapped", "opens", "watchdog_fired", "inverted" (fields
// played in a slot of the other parity), "ticks"; -1 for an unknown node.
long vtemu_stat(const char* path, const char* what);
// The board clock in ns: CLOCK_MONOTONIC, running drift_ppm fast or slow.
long long vtemu_board_ns(void);
// The CLOCK_MONOTONIC time of a board clock time.
long long vtemu_mono_ns(long long board_ns);

#ifdef __cplusplus
}
#endif
