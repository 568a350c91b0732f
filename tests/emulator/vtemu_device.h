// The emulated board's objects, shared by the pieces of the emulator: the
// vb2 queue, the pacing and faults, the controls and timings, the
// descriptor registry, the recorder and the node kinds. Everything here runs
// under the emulator's one mutex unless a comment says otherwise.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/emulator/vtemu_config.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"
#include "tests/emulator/vtemu_record.h"

namespace vtemu {

constexpr size_t page = 4096;
inline size_t page_round(size_t n)
{
    return (n + page - 1) & ~(page - 1);
}

int64_t now_ns();  // CLOCK_MONOTONIC
inline int fail(int err)
{
    errno = err;
    return -1;
}

enum class bstate { dequeued, queued, done };

struct buffer {
    bstate state = bstate::dequeued;
    uint32_t bytesused[3] = {0, 0, 0};
    uint32_t flags = 0;
    uint32_t field = V4L2_FIELD_NONE;
    uint32_t sequence = 0;
    timeval timestamp{0, 0};
    v4l2_timecode timecode{};
    int stripe = -1;  // stripe row painted last (input pictures)
    bool ever_mapped = false;
    bool prepared = false;      // VIDIOC_PREPARE_BUF done, not queued yet
    size_t len[3] = {0, 0, 0};  // plane lengths (VIDIOC_CREATE_BUFS may ask for more than the format)
    size_t off[3] = {0, 0, 0};  // plane offsets in the node's memory
};

struct clock_group {
    int64_t t0 = 0;  // board time of tick 0
    int streaming = 0;
};

// Plane geometry of the current format.
struct geometry {
    uint32_t width = 0, height = 0;
    bool interlaced = false;
    uint32_t vbi_lines[2] = {0, 0};
    uint32_t vbi_bytes[2] = {0, 0};  // packed 10-bit bytes per field
    uint32_t picture_rows[2] = {0, 0};
    uint32_t sizes[3] = {0, 0, 0};
};

// What an output put on the wire in one slot, kept for an input looped to
// it: the picture rows, the VBI rows as aired (packed 10-bit on a
// multi-planar node, 16-bit samples on a VBI node), the audio words with
// their channel count and the position of their first sample in the
// output's sound, and the time code when it aired. The vectors keep their
// capacity, so keeping a slot allocates nothing once the stream runs.
struct wire_slot {
    uint64_t slot = 0;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> vbi;
    std::vector<uint32_t> audio;
    uint32_t audio_channels = 0;
    uint64_t first_sample = 0;
    bool has_timecode = false;
    v4l2_timecode timecode{};
};

struct device;
struct emulator;
class asi_wire;

// What differs between the node kinds: buffer type, format, plane sizes and
// what a completed slot does (fill an input buffer, or play an output one).
class node_kind {
public:
    virtual ~node_kind() = default;
    virtual bool output() const = 0;
    virtual uint32_t buf_type(const device& d) const = 0;
    virtual uint32_t pixfmt() const = 0;
    virtual const char* format_name() const = 0;
    // Planes per buffer.
    virtual uint32_t planes() const { return 1; }
    virtual void plane_sizes(emulator& e, const device& d, geometry& g) const = 0;
    virtual void fill_format(emulator& e, const device& d, v4l2_format& f) const = 0;
    // The first buffer sequence after STREAMON.
    virtual uint32_t sequence_base(const device& d) const;
    // Completes buffer `index` in tick k at board time t.
    virtual void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const = 0;
    // Kinds that can carry one field per buffer: whether the client chose it.
    virtual bool wants_alternate(const device&) const { return false; }
};
const node_kind& kind_ops(kind k);

// One scheduled configuration change (a fault switched on or off).
struct scheduled {
    bool by_time = false;
    uint64_t when = 0;  // slot number, or ms since stream on
    std::string key, value;
    bool done = false;
};

struct pending_event {
    v4l2_event ev;
};

struct device {
    node_config cfg;
    const node_kind* ops = nullptr;
    uint32_t index = 0;
    int memfd = -1;
    uint8_t* mem = nullptr;
    size_t mem_size = 0;
    std::vector<int> fds;
    int owner = -1;  // open file description owning the buffers
    // Format.
    v4l2_dv_timings timings{};
    int mode = 2;
    uint32_t quantization = V4L2_QUANTIZATION_DEFAULT;
    bool alternate = false;  // single-planar SDI: one field per buffer
    // Queue.
    std::vector<buffer> bufs;
    uint32_t nplanes = 1;
    size_t plane_len[3] = {0, 0, 0};  // plane sizes of the format
    size_t mem_end = 0;               // bytes of the node's memory given to buffers
    std::deque<int> queued;
    std::deque<int> done;
    bool streaming = false;
    int64_t t0 = 0;  // board time of tick 0
    int64_t t0_mono = 0;
    uint64_t ticks = 0;
    // Frame of its clock in which the node's stream began: its buffers count
    // from there, as a driver's sequence counts from stream on, however long
    // its clock has been running for other nodes (a VBI node counts with its
    // video node).
    uint64_t seq_frame0 = 0;
    int64_t last_qbuf = 0;
    bool watchdog_armed = false;
    // Woken (futex) whenever a blocked dequeue must look again: stream off,
    // close, a completed buffer.
    std::atomic<uint32_t> wake_gen{0};
    // Controls and their events.
    std::map<uint32_t, int32_t> ctrls;
    std::map<int, std::vector<uint32_t>> subscriptions;  // description -> control ids
    std::map<int, std::deque<v4l2_event>> events;        // description -> pending
    std::set<int> source_change;                         // descriptions told of signal changes
    uint32_t event_sequence = 0;
    std::vector<scheduled> schedule;
    // Content and recording.
    picture_painter painter;
    ts_source ts;
    double ts_carry = 0;
    FILE* record = nullptr;
    std::vector<uint16_t> scratch16;
    std::vector<uint16_t> words;
    std::vector<uint16_t> packet_words;
    std::vector<uint8_t> scratch8;
    std::vector<uint16_t> teletext16;  // teletext lines drawn once
    // Pictures an output played in its last slots, kept for an input looped
    // to it (only then: the copy costs a picture a slot).
    bool keep_wire = false;
    wire_slot wire[8];
    // ASI input looped to an ASI output: the bytes on the cable, the board
    // time the input started receiving, and the overrun already logged.
    std::shared_ptr<asi_wire> asi_rx;
    int64_t asi_rx_from = 0;
    uint64_t asi_rx_overrun = 0;
    // Audio samples an output aired since stream on (embedded audio).
    uint64_t audio_aired = 0;
    // Counters.
    long played = 0, repeats = 0, delivered = 0, lost = 0, mapped = 0, opens = 0, watchdog_fired = 0, inverted = 0;

    bool is_output() const { return ops->output(); }
    bool is_asi() const { return cfg.type == kind::asi_in || cfg.type == kind::asi_out; }
    bool is_vbi() const { return cfg.type == kind::sdi_out_vbi || cfg.type == kind::sdi_in_vbi; }
    bool is_sdi_mplane() const { return cfg.type == kind::sdi_out_mplane || cfg.type == kind::sdi_in_mplane; }
    bool uses_mplane_type() const { return is_sdi_mplane() || (is_asi() && cfg.mplane); }
    uint32_t buf_type() const { return ops->buf_type(*this); }
    uint32_t pixfmt() const { return ops->pixfmt(); }
    uint32_t device_caps() const;
};

struct emulator {
    std::mutex lock;
    config cfg;
    std::vector<std::unique_ptr<device>> devices;
    std::map<std::string, clock_group> clocks;
    FILE* log = nullptr;
    int64_t log_t0 = 0;
    // Board clock: runs `drift_ppm` fast (positive) or slow against
    // CLOCK_MONOTONIC from `anchor` on, and `slowdown` times slower on top.
    int64_t drift_ppm = 0;
    int64_t slowdown = 1;
    int64_t anchor_mono = 0;
    int64_t anchor_board = 0;
};

// ------------------------------------------------------------- registry
emulator* emu();
void logf(emulator& e, const device* d, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
device* find_path(emulator& e, const std::string& path);
// The SDI output an SDI input shows (its `loop`, or for a VBI input the VBI
// node beside the output its video node is looped to), or null.
device* looped_output(emulator& e, const device& in);
// The device and open file description of a node descriptor, or null.
device* node_of(emulator& e, int fd, int* desc = nullptr);
void release_buffers(emulator& e, device& d);
void release_memory(device& d);
void forget_priority(const device& d, int desc);
void open_priority(const device& d, int desc);

// ------------------------------------------------------------- board clock
int64_t board_ns(const emulator& e, int64_t mono);
int64_t mono_of_board(const emulator& e, int64_t board);
// Re-anchors the board clock and sets its rate.
void set_rate(emulator& e, int64_t ppm, int64_t slowdown);
uint32_t hw_clock(const device& d, int64_t board);

// ------------------------------------------------------------- pacing
const device& timing_dev(emulator& e, const device& d);
bool field_alternate(emulator& e, const device& d);
period tick_period(emulator& e, const device& d);
int64_t tick_time(emulator& e, const device& d, uint64_t k);  // board time
uint64_t ticks_at(emulator& e, const device& d, int64_t board);
uint32_t tick_sequence(emulator& e, const device& d, uint64_t k);
int tick_field(emulator& e, const device& d, uint64_t k);  // 0 first, 1 second
void advance(emulator& e, device& d);
int64_t next_event(emulator& e, const device& d);  // CLOCK_MONOTONIC
void wake(device& d);
void check_watchdog(emulator& e, device& d, int64_t now_board);
bool signal_lost(const device& d);

// ------------------------------------------------------------- geometry
geometry geometry_of(emulator& e, const device& d);
bool sd_mode(int mode);
int32_t audio_format(const device& d, int mode);
uint32_t colorspace_of(int mode);

// ------------------------------------------------------------- vb2 queue
uint8_t* plane_mem(device& d, int index, int p);
uint32_t plane_offset(const device& d, uint32_t index, uint32_t p);
int do_reqbufs(emulator& e, device& d, int desc, v4l2_requestbuffers& r);
int do_create_bufs(emulator& e, device& d, int desc, v4l2_create_buffers& c);
int do_querybuf(emulator& e, device& d, v4l2_buffer& v);
int do_qbuf(emulator& e, device& d, int desc, v4l2_buffer& v, bool prepare_only);
int do_dqbuf(emulator& e, device& d, int desc, int real_fd, v4l2_buffer& v, std::unique_lock<std::mutex>& guard);
int do_streamon(emulator& e, device& d, int desc, uint32_t type);
int do_streamoff(emulator& e, device& d, int desc, uint32_t type);
void stream_off(emulator& e, device& d);
void* map_buffer(emulator& e, device& d, void* addr, size_t len, int prot, int flags, int fd, off_t offset);

// ------------------------------------------------------------- controls, timings
void init_controls(device& d);
int control_ioctl(emulator& e, device& d, int desc, unsigned long req, void* arg, bool& handled);
int timing_ioctl(emulator& e, device& d, unsigned long req, void* arg, bool& handled);
int event_ioctl(emulator& e, device& d, int desc, unsigned long req, void* arg, bool& handled);
void queue_ctrl_event(device& d, uint32_t id, int32_t value, uint32_t changes, int except_desc);
bool has_event(const device& d, int desc);
void queue_source_change(device& d);
const char* ioctl_name(unsigned long r);

// ------------------------------------------------------------- recorder
// Up to four blobs a record, held on the stack: recording a slot allocates
// nothing.
struct blob_list {
    struct item {
        blob_type type;
        const uint8_t* data;
        size_t size;
    };
    item items[4];
    size_t count = 0;
    void add(blob_type t, const uint8_t* p, size_t n)
    {
        if (count < 4)
            items[count++] = item{t, p, n};
    }
};
record_header new_record(emulator& e, const device& d, uint64_t k, int64_t board_t);
void write_record(device& d, record_header& h, const blob_list& blobs);
void record_repeat_slot(emulator& e, device& d, uint64_t k);
void record_close(device& d);

// ------------------------------------------------------------- content helpers
void fill_info(emulator& e, device& d, int index, uint32_t seq, int field, uint64_t k, const geometry& g,
               uint32_t anc_size);
void fill_vbi16(emulator& e, device& d, uint16_t* lines, uint32_t count, uint32_t spl, bool sd, uint32_t seq,
                int field);
bool vanc_enabled(const device& d);
void set_buffer_time(emulator& e, buffer& b, int64_t board_t);

}  // namespace vtemu
