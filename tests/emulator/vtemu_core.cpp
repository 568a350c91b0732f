// The emulated board: device nodes with vb2 queue rules, paced by
// CLOCK_MONOTONIC. Time advances lazily: every call on a node first completes
// the ticks that have passed since the last call, so no thread runs inside
// the client process.
#include "tests/emulator/vtemu_core.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_config.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"
#include "tests/emulator/vtemu_record.h"

namespace vtemu {

const real_calls& real()
{
  static const real_calls calls = [] {
    real_calls c;
    c.open = reinterpret_cast<decltype(c.open)>(dlsym(RTLD_NEXT, "open"));
    c.open64 = reinterpret_cast<decltype(c.open64)>(dlsym(RTLD_NEXT, "open64"));
    c.openat = reinterpret_cast<decltype(c.openat)>(dlsym(RTLD_NEXT, "openat"));
    c.openat64 = reinterpret_cast<decltype(c.openat64)>(dlsym(RTLD_NEXT, "openat64"));
    c.open_2 = reinterpret_cast<decltype(c.open_2)>(dlsym(RTLD_NEXT, "__open_2"));
    c.open64_2 = reinterpret_cast<decltype(c.open64_2)>(dlsym(RTLD_NEXT, "__open64_2"));
    c.close = reinterpret_cast<decltype(c.close)>(dlsym(RTLD_NEXT, "close"));
    c.dup = reinterpret_cast<decltype(c.dup)>(dlsym(RTLD_NEXT, "dup"));
    c.dup2 = reinterpret_cast<decltype(c.dup2)>(dlsym(RTLD_NEXT, "dup2"));
    c.dup3 = reinterpret_cast<decltype(c.dup3)>(dlsym(RTLD_NEXT, "dup3"));
    c.ioctl = reinterpret_cast<decltype(c.ioctl)>(dlsym(RTLD_NEXT, "ioctl"));
    c.mmap = reinterpret_cast<decltype(c.mmap)>(dlsym(RTLD_NEXT, "mmap"));
    c.mmap64 = reinterpret_cast<decltype(c.mmap64)>(dlsym(RTLD_NEXT, "mmap64"));
    c.munmap = reinterpret_cast<decltype(c.munmap)>(dlsym(RTLD_NEXT, "munmap"));
    c.poll = reinterpret_cast<decltype(c.poll)>(dlsym(RTLD_NEXT, "poll"));
    c.select = reinterpret_cast<decltype(c.select)>(dlsym(RTLD_NEXT, "select"));
    c.stat = reinterpret_cast<decltype(c.stat)>(dlsym(RTLD_NEXT, "stat"));
    c.stat64 = reinterpret_cast<decltype(c.stat64)>(dlsym(RTLD_NEXT, "stat64"));
    c.lstat = reinterpret_cast<decltype(c.lstat)>(dlsym(RTLD_NEXT, "lstat"));
    c.fstat = reinterpret_cast<decltype(c.fstat)>(dlsym(RTLD_NEXT, "fstat"));
    c.fstat64 = reinterpret_cast<decltype(c.fstat64)>(dlsym(RTLD_NEXT, "fstat64"));
    c.fopen = reinterpret_cast<decltype(c.fopen)>(dlsym(RTLD_NEXT, "fopen"));
    c.fopen64 = reinterpret_cast<decltype(c.fopen64)>(dlsym(RTLD_NEXT, "fopen64"));
    return c;
  }();
  return calls;
}

namespace {

constexpr size_t page = 4096;
size_t page_round(size_t n) { return (n + page - 1) & ~(page - 1); }

int64_t now_ns()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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
};

struct device;

struct clock_group {
  int64_t t0 = 0;
  int streaming = 0;
};

struct device {
  node_config cfg;
  uint32_t index = 0;
  int memfd = -1;
  uint8_t* mem = nullptr;
  size_t mem_size = 0;
  std::vector<int> fds;
  int owner = -1;
  // Format.
  v4l2_dv_timings timings{};
  int mode = 2;
  uint32_t pixfmt = 0;
  uint32_t quantization = V4L2_QUANTIZATION_DEFAULT;
  // Queue.
  std::vector<buffer> bufs;
  uint32_t nplanes = 1;
  size_t plane_len[3] = {0, 0, 0};
  size_t plane_off[3] = {0, 0, 0};
  size_t buf_stride = 0;
  std::deque<int> queued;
  std::deque<int> done;
  bool streaming = false;
  int64_t t0 = 0;
  uint64_t ticks = 0;
  int64_t last_qbuf = 0;
  // Controls.
  std::map<uint32_t, int32_t> ctrls;
  // Content and recording.
  picture_painter painter;
  ts_source ts;
  double ts_carry = 0;
  FILE* record = nullptr;
  std::vector<uint16_t> scratch16;
  std::vector<uint16_t> words;
  std::vector<uint16_t> packet_words;
  // Counters.
  long played = 0, repeats = 0, delivered = 0, lost = 0, mapped = 0, opens = 0, watchdog_fired = 0;

  bool is_output() const
  {
    return cfg.type == kind::sdi_out || cfg.type == kind::sdi_out_vbi || cfg.type == kind::sdi_out_mplane ||
           cfg.type == kind::asi_out;
  }
  bool is_asi() const { return cfg.type == kind::asi_in || cfg.type == kind::asi_out; }
  bool is_vbi() const { return cfg.type == kind::sdi_out_vbi || cfg.type == kind::sdi_in_vbi; }
  bool is_sdi_mplane() const { return cfg.type == kind::sdi_out_mplane || cfg.type == kind::sdi_in_mplane; }
  bool uses_mplane_type() const { return is_sdi_mplane() || (is_asi() && cfg.mplane); }
  uint32_t buf_type() const
  {
    switch (cfg.type) {
      case kind::sdi_out: return V4L2_BUF_TYPE_VIDEO_OUTPUT;
      case kind::sdi_out_vbi: return V4L2_BUF_TYPE_VBI_OUTPUT;
      case kind::sdi_out_mplane: return V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
      case kind::sdi_in: return V4L2_BUF_TYPE_VIDEO_CAPTURE;
      case kind::sdi_in_vbi: return V4L2_BUF_TYPE_VBI_CAPTURE;
      case kind::sdi_in_mplane: return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
      case kind::asi_in: return cfg.mplane ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
      case kind::asi_out: return cfg.mplane ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE : V4L2_BUF_TYPE_VIDEO_OUTPUT;
    }
    return 0;
  }
  uint32_t device_caps() const
  {
    uint32_t c = V4L2_CAP_STREAMING;
    switch (buf_type()) {
      case V4L2_BUF_TYPE_VIDEO_OUTPUT: c |= V4L2_CAP_VIDEO_OUTPUT; break;
      case V4L2_BUF_TYPE_VBI_OUTPUT: c |= V4L2_CAP_VBI_OUTPUT; break;
      case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE: c |= V4L2_CAP_VIDEO_OUTPUT_MPLANE; break;
      case V4L2_BUF_TYPE_VIDEO_CAPTURE: c |= V4L2_CAP_VIDEO_CAPTURE; break;
      case V4L2_BUF_TYPE_VBI_CAPTURE: c |= V4L2_CAP_VBI_CAPTURE; break;
      case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE: c |= V4L2_CAP_VIDEO_CAPTURE_MPLANE; break;
    }
    return c;
  }
};

struct emulator {
  std::mutex lock;
  config cfg;
  std::vector<std::unique_ptr<device>> devices;
  std::map<int, device*> by_fd;
  // Open file description of each descriptor: duplicates share one, and
  // buffer ownership belongs to the description, as in the kernel.
  std::map<int, int> desc_of;
  int next_desc = 1;
  std::map<std::string, clock_group> clocks;
  FILE* log = nullptr;
  int64_t log_t0 = 0;
};

std::atomic<int> g_state{0};  // 0 unknown, 1 inactive, 2 active
emulator* g_emu = nullptr;
std::mutex g_init_lock;

std::string read_text(const char* path)
{
  std::string text;
  FILE* f = real().fopen(path, "r");
  if (!f)
    return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  std::fclose(f);
  return text;
}

void init_device(device& d)
{
  d.mode = d.cfg.mode;
  d.timings = mode_timings(d.mode);
  d.ctrls.clear();
  d.ctrls[V4L2_CID_CORVANE_ENABLE_VANC] = 0;
  d.ctrls[V4L2_CID_CORVANE_TIMECODE_TYPE] = 0;
  d.ctrls[V4L2_CID_CORVANE_DV_APPLY] = 0;
  d.ctrls[V4L2_CID_CORVANE_WATCHDOG_ENABLE] = 0;
  d.ctrls[V4L2_CID_CORVANE_WATCHDOG_ON_STOP] = 0;
  d.ctrls[V4L2_CID_CORVANE_WATCHDOG_TIMEOUT] = 0;
  d.ctrls[V4L2_CID_CORVANE_AUDIO_GROUPS] = 1;
  switch (d.cfg.type) {
    case kind::sdi_out:
    case kind::sdi_in: d.pixfmt = V4L2_PIX_FMT_UYVY; break;
    case kind::sdi_out_vbi:
    case kind::sdi_in_vbi: d.pixfmt = V4L2_PIX_FMT_Y10; break;
    case kind::sdi_out_mplane:
    case kind::sdi_in_mplane: d.pixfmt = V4L2_PIX_FMT_CORVANE_VTC8; break;
    case kind::asi_in: d.pixfmt = V4L2_PIX_FMT_MPEG; break;
    case kind::asi_out: d.pixfmt = V4L2_PIX_FMT_CORVANE_VTRA; break;
  }
  if (d.cfg.sequence_base < 0) {
    // Numbering the elements expect: multi-planar progressive output counts
    // from 0, ASI input from 0 (its first three blocks are warm-up), all
    // others from 1.
    const bool il = mode_timings(d.mode).bt.interlaced;
    if ((d.cfg.type == kind::sdi_out_mplane && !il) || d.cfg.type == kind::asi_in)
      d.cfg.sequence_base = 0;
    else
      d.cfg.sequence_base = 1;
  }
}

void load_locked(emulator& e)
{
  const char* path = std::getenv(VT_EMULATOR_CONFIG_ENV);
  e.devices.clear();
  e.clocks.clear();
  if (e.log) {
    std::fclose(e.log);
    e.log = nullptr;
  }
  if (!path || !*path)
    return;
  std::string error;
  if (!parse_config(read_text(path), e.cfg, error)) {
    std::fprintf(stderr, "vtemu: %s: %s\n", path, error.c_str());
    e.cfg = config();
    return;
  }
  for (size_t i = 0; i < e.cfg.nodes.size(); ++i) {
    auto d = std::make_unique<device>();
    d->cfg = e.cfg.nodes[i];
    d->index = static_cast<uint32_t>(i);
    init_device(*d);
    e.devices.push_back(std::move(d));
  }
  if (!e.cfg.log.empty()) {
    e.log = real().fopen(e.cfg.log.c_str(), "a");
    e.log_t0 = now_ns();
  }
}

emulator* emu()
{
  if (g_state.load(std::memory_order_acquire) != 0)
    return g_emu;
  std::lock_guard<std::mutex> guard(g_init_lock);
  if (g_state.load(std::memory_order_relaxed) == 0) {
    const char* path = std::getenv(VT_EMULATOR_CONFIG_ENV);
    if (path && *path) {
      g_emu = new emulator();
      load_locked(*g_emu);
    }
    g_state.store(g_emu && !g_emu->devices.empty() ? 2 : 1, std::memory_order_release);
  }
  return g_emu;
}

void logf(emulator& e, const device* d, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void logf(emulator& e, const device* d, const char* fmt, ...)
{
  if (!e.log)
    return;
  std::fprintf(e.log, "%10.3f %s ", (now_ns() - e.log_t0) / 1e6, d ? d->cfg.path.c_str() : "-");
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(e.log, fmt, ap);
  va_end(ap);
  std::fputc('\n', e.log);
  std::fflush(e.log);
}

device* find_path(emulator& e, const std::string& path)
{
  for (auto& d : e.devices)
    if (d->cfg.path == path)
      return d.get();
  return nullptr;
}

// The node whose timing a VBI node follows.
const device& timing_dev(emulator& e, const device& d)
{
  if (!d.cfg.video.empty()) {
    const device* v = find_path(e, d.cfg.video);
    if (v)
      return *v;
  }
  return d;
}

bool field_alternate(emulator& e, const device& d)
{
  return d.is_sdi_mplane() && timing_dev(e, d).timings.bt.interlaced;
}

// Tick period as a fraction of ns.
period tick_period(emulator& e, const device& d)
{
  if (d.is_asi())
    return period{20000000, 1};
  period p = frame_period(timing_dev(e, d).timings.bt);
  if (field_alternate(e, d))
    p.den *= 2;
  return p;
}

int64_t tick_time(emulator& e, const device& d, uint64_t k)
{
  const period p = tick_period(e, d);
  return d.t0 + static_cast<int64_t>(static_cast<unsigned __int128>(k) * p.num / p.den);
}

uint64_t ticks_at(emulator& e, const device& d, int64_t t)
{
  if (t <= d.t0)
    return 0;
  const period p = tick_period(e, d);
  return static_cast<uint64_t>(static_cast<unsigned __int128>(t - d.t0) * p.den / p.num);
}

uint32_t tick_sequence(emulator& e, const device& d, uint64_t k)
{
  const uint64_t n = k - 1;
  const uint64_t s = field_alternate(e, d) ? n / 2 : n;
  return static_cast<uint32_t>(static_cast<uint64_t>(d.cfg.sequence_base) + s);
}

uint32_t hw_clock(const device& d, int64_t t)
{
  const unsigned __int128 ticks = static_cast<unsigned __int128>(static_cast<uint64_t>(t)) * 297 / 2000;
  return static_cast<uint32_t>(static_cast<uint64_t>(ticks) + d.cfg.hw_clock_base);
}

// Plane geometry of the current format.
struct geometry {
  uint32_t width = 0, height = 0;
  bool interlaced = false;
  uint32_t vbi_lines[2] = {0, 0};
  uint32_t vbi_bytes[2] = {0, 0};  // packed 10-bit bytes per field
  uint32_t picture_rows[2] = {0, 0};
  uint32_t sizes[3] = {0, 0, 0};
};

geometry geometry_of(emulator& e, const device& d)
{
  geometry g;
  const v4l2_bt_timings& bt = timing_dev(e, d).timings.bt;
  g.width = bt.width;
  g.height = bt.height;
  g.interlaced = bt.interlaced != 0;
  const int mode = timing_dev(e, d).mode;
  const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
  switch (d.cfg.type) {
    case kind::sdi_out:
    case kind::sdi_in: g.sizes[0] = g.width * g.height * 2; break;
    case kind::sdi_out_vbi:
    case kind::sdi_in_vbi:
      g.vbi_lines[0] = static_cast<uint32_t>(row.vbi_count[0]);
      g.vbi_lines[1] = static_cast<uint32_t>(row.vbi_count[1]);
      g.sizes[0] = (g.vbi_lines[0] + g.vbi_lines[1]) * static_cast<uint32_t>(row.vbi_sample_per_line) * 2;
      break;
    case kind::sdi_out_mplane:
    case kind::sdi_in_mplane:
      for (int f = 0; f < 2; ++f) {
        g.vbi_lines[f] = vbi_lines(bt, f);
        g.vbi_bytes[f] = g.width * 20 * g.vbi_lines[f] / 8;
        g.picture_rows[f] = g.interlaced ? (f == 0 ? g.height / 2 : (g.height + 1) / 2) : g.height;
      }
      if (!g.interlaced) {
        g.vbi_lines[1] = 0;
        g.vbi_bytes[1] = 0;
      }
      g.sizes[0] = std::max(g.vbi_bytes[0] + g.picture_rows[0] * g.width * 2,
                            g.vbi_bytes[1] + g.picture_rows[1] * g.width * 2);
      // Audio: 16 channels of 32-bit words for the longest frame; ancillary
      // words: 16 channels of HD audio packets plus time code, with room.
      g.sizes[1] = d.cfg.type == kind::sdi_out_mplane ? 16 * 4 * 2048 : 256 * 1024;
      g.sizes[2] = sizeof(corvane_v4l2_complex_info);
      break;
    case kind::asi_in: g.sizes[0] = d.cfg.buffer_size ? d.cfg.buffer_size : 262144; break;
    case kind::asi_out: g.sizes[0] = d.cfg.buffer_size ? d.cfg.buffer_size : 675000; break;
  }
  return g;
}

void release_buffers(emulator& e, device& d)
{
  (void)e;
  d.bufs.clear();
  d.queued.clear();
  d.done.clear();
  d.owner = -1;
}

void release_memory(device& d)
{
  if (d.mem)
    real().munmap(d.mem, d.mem_size);
  d.mem = nullptr;
  d.mem_size = 0;
  if (d.memfd >= 0)
    real().close(d.memfd);
  d.memfd = -1;
}

// ---------------------------------------------------------------- recording

void record_open(device& d)
{
  if (d.record || d.cfg.record.empty())
    return;
  d.record = real().fopen(d.cfg.record.c_str(), "ab");
}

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

void write_record(device& d, record_header& h, const blob_list& blobs)
{
  record_open(d);
  if (!d.record)
    return;
  std::memcpy(h.magic, "VTRC", 4);
  h.header_size = sizeof h;
  h.node = d.index;
  h.kind = static_cast<uint32_t>(d.cfg.type);
  h.blobs = static_cast<uint32_t>(blobs.count);
  std::fwrite(&h, sizeof h, 1, d.record);
  for (size_t i = 0; i < blobs.count; ++i) {
    const auto& b = blobs.items[i];
    blob_header bh{static_cast<uint32_t>(b.type), static_cast<uint32_t>(b.size)};
    std::fwrite(&bh, sizeof bh, 1, d.record);
    if (b.size)
      std::fwrite(b.data, 1, b.size, d.record);
  }
  std::fflush(d.record);
}

uint8_t* plane_mem(device& d, int index, int p)
{
  return d.mem + static_cast<size_t>(index) * d.buf_stride + d.plane_off[p];
}

void picture_markers(record_header& h, const uint8_t* pic, uint32_t width, uint32_t rows)
{
  uint32_t v = 0;
  if (rows > 0 && read_marker(pic, static_cast<int>(width), v)) {
    h.flags |= record_marker;
    h.marker = v;
  }
  if (rows > 1 && read_marker(pic + width * 2, static_cast<int>(width), v)) {
    h.flags |= record_marker2;
    h.marker2 = v;
  }
}

// ---------------------------------------------------------------- content

void fill_info(device& d, int index, uint32_t seq, int field, int64_t t, const geometry& g, uint32_t anc_size)
{
  corvane_v4l2_complex_info info;
  std::memset(&info, 0, sizeof info);
  info.magic = CORVANE_COMPLEX_INFO_MAGIC;
  info.seq = static_cast<int32_t>(seq);
  info.field = field;
  info.timestamp = static_cast<uint64_t>(t);
  info.hw_timestamp = hw_clock(d, t);
  info.video_size = g.picture_rows[field] * g.width * 2;
  info.vbi_size = g.vbi_bytes[field];
  info.anc_size = anc_size;
  info.video_stride = g.width * 2;
  // Samples per unpacked VBI line: the unit the capture side divides by.
  info.vbi_stride = g.width * 2;
  std::memcpy(plane_mem(d, index, 2), &info, sizeof info);
  d.bufs[static_cast<size_t>(index)].bytesused[2] = sizeof info;
}

bool sd_mode(int mode) { return mode == 0 || mode == 1; }

int32_t audio_format(const device& d, int mode)
{
  if (d.cfg.audio_format >= 0)
    return d.cfg.audio_format;
  return sd_mode(mode) ? V4L_CORVANE_COMPLEX_AUDIO_ST272 : V4L_CORVANE_COMPLEX_AUDIO_ST299;
}

void fill_vbi16(device& d, uint16_t* lines, uint32_t count, uint32_t spl, bool sd, uint32_t seq, bool first_field)
{
  for (uint32_t l = 0; l < count; ++l) {
    uint16_t* line = lines + static_cast<size_t>(l) * spl;
    if (first_field && l == static_cast<uint32_t>(test_packet_row))
      vanc_test_line(line, static_cast<int>(spl), sd, seq);
    else
      black_line(line, static_cast<int>(spl));
  }
  if (!first_field)
    return;
  for (const auto& p : d.cfg.vanc)
    if (p.row < count && p.row != static_cast<uint32_t>(test_packet_row))
      put_packet(lines + static_cast<size_t>(p.row) * spl, static_cast<int>(spl), sd, p.did, p.sdid, p.data.data(),
                 p.data.size(), d.packet_words);
}

void fill_capture(emulator& e, device& d, int index, uint64_t k, int64_t t)
{
  buffer& b = d.bufs[static_cast<size_t>(index)];
  const geometry g = geometry_of(e, d);
  const device& td = timing_dev(e, d);
  const int mode = td.mode;
  const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
  const uint32_t seq = tick_sequence(e, d, k);
  const bool alt = field_alternate(e, d);
  const int field = alt ? static_cast<int>((k - 1) & 1) : 0;
  const bool sd = sd_mode(mode);
  b.sequence = seq;
  b.timestamp.tv_sec = t / 1000000000;
  b.timestamp.tv_usec = (t % 1000000000) / 1000;
  b.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
  std::memset(&b.timecode, 0, sizeof b.timecode);
  const bool tc_flag = d.cfg.timecode_set ? d.cfg.timecode_flag : d.cfg.type == kind::sdi_in;
  const bool tc_anc = d.cfg.timecode_set ? d.cfg.timecode_anc : d.cfg.type == kind::sdi_in_mplane;
  const v4l2_timecode tc = frame_timecode(seq, static_cast<uint32_t>(row.fps_r.num), static_cast<uint32_t>(row.fps_r.den));
  switch (d.cfg.type) {
    case kind::sdi_in: {
      d.painter.init(static_cast<int>(g.width));
      b.stripe = d.painter.paint(plane_mem(d, index, 0), static_cast<int>(g.width * 2), static_cast<int>(g.height), seq, 0,
                                 g.interlaced, b.stripe);
      b.bytesused[0] = g.sizes[0];
      b.field = g.interlaced ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
      break;
    }
    case kind::sdi_in_vbi: {
      const uint32_t spl = static_cast<uint32_t>(row.vbi_sample_per_line);
      fill_vbi16(d, reinterpret_cast<uint16_t*>(plane_mem(d, index, 0)), g.vbi_lines[0] + g.vbi_lines[1], spl, sd, seq,
                 true);
      b.bytesused[0] = g.sizes[0];
      b.field = g.interlaced ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
      break;
    }
    case kind::sdi_in_mplane: {
      uint8_t* p0 = plane_mem(d, index, 0);
      const uint32_t spl = g.width * 2;
      d.scratch16.resize(static_cast<size_t>(g.vbi_lines[field]) * spl);
      fill_vbi16(d, d.scratch16.data(), g.vbi_lines[field], spl, sd, seq, field == 0);
      pack10(d.scratch16.data(), d.scratch16.size(), p0);
      d.painter.init(static_cast<int>(g.width));
      b.stripe = d.painter.paint(p0 + g.vbi_bytes[field], static_cast<int>(g.width * 2),
                                 static_cast<int>(g.picture_rows[field]), seq, field, !alt && g.interlaced, b.stripe);
      b.bytesused[0] = g.vbi_bytes[field] + g.picture_rows[field] * g.width * 2;
      // Ancillary plane: embedded audio on stream 0; time code on stream 1
      // (HD, after a line-number reference) or stream 0 (SD).
      d.words.clear();
      const int groups = d.cfg.audio_channels / 4;
      const uint32_t num = static_cast<uint32_t>(row.fps_r.num), den = static_cast<uint32_t>(row.fps_r.den);
      uint64_t a0 = audio_start(seq, num, den), a1 = audio_start(static_cast<uint64_t>(seq) + 1, num, den);
      if (alt) {
        const uint64_t half = (a1 - a0 + 1) / 2;
        if (field == 0)
          a1 = a0 + half;
        else
          a0 += half;
      }
      const bool sd_audio = audio_format(d, mode) == V4L_CORVANE_COMPLEX_AUDIO_ST272;
      if (groups > 0)
        append_audio_packets(d.words, sd_audio, groups, a0, static_cast<uint32_t>(a1 - a0));
      const size_t audio_words = d.words.size();
      if (tc_anc && field == 0) {
        uint16_t udw[16];
        timecode_udw(tc, d.cfg.timecode_dbb1, udw);
        if (!sd) {
          const uint16_t line = 10;
          d.words.push_back(0x3FF);
          d.words.push_back(0x000);
          d.words.push_back(0x000);
          d.words.push_back(0x274);  // EAV
          d.words.push_back(static_cast<uint16_t>(0x200 | ((line & 0x7F) << 2)));
          d.words.push_back(static_cast<uint16_t>(0x200 | (((line >> 7) & 0xF) << 2)));
        }
        append_anc_packet(d.words, 0x60, 0x60, udw, 16);
      }
      uint16_t* p1 = reinterpret_cast<uint16_t*>(plane_mem(d, index, 1));
      const size_t cap = d.plane_len[1] / 2;
      size_t n = 0;
      for (size_t i = 0; i < d.words.size() && n < cap; ++i, ++n) {
        const uint16_t stream = (i >= audio_words && !sd) ? 1 : 0;
        p1[n] = static_cast<uint16_t>(d.words[i] | stream << 10);
      }
      b.bytesused[1] = static_cast<uint32_t>(n * 2);
      b.field = alt ? (field == 0 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM) : V4L2_FIELD_NONE;
      fill_info(d, index, seq, field, t, g, b.bytesused[1]);
      break;
    }
    case kind::asi_in: {
      d.ts_carry += static_cast<double>(d.cfg.ts_bitrate) / 8.0 / 50.0 / 188.0;
      size_t packets = static_cast<size_t>(d.ts_carry);
      d.ts_carry -= static_cast<double>(packets);
      const size_t room = (d.uses_mplane_type() ? d.plane_len[0] : d.plane_len[0]) / 188;
      if (packets > room)
        packets = room;
      d.ts.fill(plane_mem(d, index, 0), packets);
      b.bytesused[0] = static_cast<uint32_t>(packets * 188);
      b.field = V4L2_FIELD_NONE;
      break;
    }
    default: break;
  }
  if (tc_flag && !d.is_asi() && !d.is_vbi()) {
    b.flags |= V4L2_BUF_FLAG_TIMECODE;
    b.timecode = tc;
  }
  if (d.cfg.record_input) {
    record_header h;
    std::memset(&h, 0, sizeof h);
    h.slot = k;
    h.time_ns = static_cast<uint64_t>(t);
    h.sequence = seq;
    h.buffer = index;
    h.field = b.field;
    h.buf_flags = b.flags;
    h.timecode = b.timecode;
    blob_list blobs;
    if (d.cfg.type == kind::asi_in)
      blobs.add(blob_type::ts, plane_mem(d, index, 0), b.bytesused[0]);
    if (d.cfg.type == kind::sdi_in_mplane)
      blobs.add(blob_type::anc, plane_mem(d, index, 1), b.bytesused[1]);
    write_record(d, h, blobs);
  }
}

void play_output(emulator& e, device& d, int index, uint64_t k, int64_t t)
{
  buffer& b = d.bufs[static_cast<size_t>(index)];
  const geometry g = geometry_of(e, d);
  const uint32_t seq = tick_sequence(e, d, k);
  const bool alt = field_alternate(e, d);
  const int field = alt ? static_cast<int>((k - 1) & 1) : 0;
  record_header h;
  std::memset(&h, 0, sizeof h);
  h.slot = k;
  h.time_ns = static_cast<uint64_t>(t);
  h.sequence = seq;
  h.buffer = index;
  h.field = b.field;
  h.buf_flags = b.flags;
  h.timecode = b.timecode;
  h.width = g.width;
  blob_list blobs;
  uint8_t* p0 = plane_mem(d, index, 0);
  auto used = [&](int p) { return std::min<size_t>(b.bytesused[p] ? b.bytesused[p] : d.plane_len[p], d.plane_len[p]); };
  switch (d.cfg.type) {
    case kind::sdi_out: {
      const size_t n = std::min<size_t>(used(0), g.sizes[0]);
      h.height = g.height;
      picture_markers(h, p0, g.width, g.height);
      h.picture_hash = fnv1a(p0, n);
      if (d.cfg.record_picture)
        blobs.add(blob_type::picture, p0, n);
      break;
    }
    case kind::sdi_out_vbi: blobs.add(blob_type::vbi16, p0, used(0)); break;
    case kind::sdi_out_mplane: {
      // The buffer's own field decides which VBI size leads the plane.
      const int bf = alt ? (b.field == V4L2_FIELD_BOTTOM ? 1 : 0) : 0;
      const size_t vbi = g.vbi_bytes[bf];
      const size_t pic = static_cast<size_t>(g.picture_rows[bf]) * g.width * 2;
      h.height = g.picture_rows[bf];
      blobs.add(blob_type::vbi10, p0, vbi);
      picture_markers(h, p0 + vbi, g.width, g.picture_rows[bf]);
      h.picture_hash = fnv1a(p0 + vbi, pic);
      if (d.cfg.record_picture)
        blobs.add(blob_type::picture, p0 + vbi, pic);
      blobs.add(blob_type::audio, plane_mem(d, index, 1), b.bytesused[1]);
      break;
    }
    case kind::asi_out: blobs.add(blob_type::asi_symbols, p0, used(0)); break;
    default: break;
  }
  write_record(d, h, blobs);
  b.sequence = seq;
  b.timestamp.tv_sec = t / 1000000000;
  b.timestamp.tv_usec = (t % 1000000000) / 1000;
  if (d.is_sdi_mplane())
    fill_info(d, index, seq, field, t, g, b.bytesused[1]);
}

// ---------------------------------------------------------------- pacing

bool tick_stalled(const device& d, uint64_t k)
{
  if (d.cfg.stall_after == 0 || k <= d.cfg.stall_after)
    return false;
  return d.cfg.stall_for == 0 || k <= d.cfg.stall_after + d.cfg.stall_for;
}

bool tick_dropped(const device& d, uint64_t k)
{
  return (d.cfg.drop_every && k % d.cfg.drop_every == 0) || d.cfg.drop_at.count(k) != 0;
}

void check_watchdog(emulator& e, device& d, int64_t now)
{
  if (!d.is_output() || !d.streaming || d.ctrls[V4L2_CID_CORVANE_WATCHDOG_ENABLE] == 0)
    return;
  const int32_t ms = d.ctrls[V4L2_CID_CORVANE_WATCHDOG_TIMEOUT];
  if (ms > 0 && d.last_qbuf && now - d.last_qbuf > static_cast<int64_t>(ms) * 1000000) {
    ++d.watchdog_fired;
    d.last_qbuf = now;
    logf(e, &d, "watchdog fired after %d ms without a queued buffer", ms);
  }
}

void advance(emulator& e, device& d)
{
  if (!d.streaming)
    return;
  const int64_t now = now_ns();
  check_watchdog(e, d, now);
  const uint64_t target = ticks_at(e, d, now);
  while (d.ticks < target) {
    const uint64_t k = d.ticks + 1;
    if (d.queued.empty() && !tick_stalled(d, k)) {
      // Nothing to complete: count the rest of the ticks in one step.
      const uint64_t rest = target - d.ticks;
      if (d.is_output()) {
        d.repeats += static_cast<long>(rest);
        // Record each repeated slot while it stays cheap.
        for (uint64_t j = 0; j < rest && j < 256; ++j) {
          if (d.cfg.record.empty())
            break;
          record_header h;
          std::memset(&h, 0, sizeof h);
          h.slot = k + j;
          h.time_ns = static_cast<uint64_t>(tick_time(e, d, k + j));
          h.sequence = tick_sequence(e, d, k + j);
          h.buffer = -1;
          h.flags = record_repeat;
          write_record(d, h, blob_list());
        }
      } else {
        d.lost += static_cast<long>(rest);
      }
      d.ticks = target;
      break;
    }
    d.ticks = k;
    if (tick_stalled(d, k))
      continue;
    const int64_t t = tick_time(e, d, k);
    if (tick_dropped(d, k)) {
      if (d.is_output()) {
        ++d.repeats;
        record_header h;
        std::memset(&h, 0, sizeof h);
        h.slot = k;
        h.time_ns = static_cast<uint64_t>(t);
        h.sequence = tick_sequence(e, d, k);
        h.buffer = -1;
        h.flags = record_repeat;
        write_record(d, h, blob_list());
      } else {
        ++d.lost;
      }
      continue;
    }
    const int index = d.queued.front();
    d.queued.pop_front();
    buffer& b = d.bufs[static_cast<size_t>(index)];
    if (d.is_output()) {
      play_output(e, d, index, k, t);
      ++d.played;
      b.flags &= ~V4L2_BUF_FLAG_ERROR;
    } else {
      fill_capture(e, d, index, k, t);
      ++d.delivered;
    }
    if ((d.cfg.error_every && d.played + d.delivered > 0 &&
         static_cast<uint64_t>(d.played + d.delivered) % d.cfg.error_every == 0) ||
        d.cfg.error_at.count(b.sequence))
      b.flags |= V4L2_BUF_FLAG_ERROR;
    b.state = bstate::done;
    d.done.push_back(index);
  }
}

int64_t next_event(emulator& e, const device& d)
{
  if (!d.streaming)
    return INT64_MAX;
  return tick_time(e, d, d.ticks + 1);
}

// ---------------------------------------------------------------- ioctls

int fail(int err)
{
  errno = err;
  return -1;
}

const char* ioctl_name(unsigned long r)
{
  switch (r) {
#define N(x) \
  case x: return #x;
    N(VIDIOC_QUERYCAP) N(VIDIOC_ENUM_FMT) N(VIDIOC_G_FMT) N(VIDIOC_S_FMT) N(VIDIOC_TRY_FMT) N(VIDIOC_REQBUFS)
    N(VIDIOC_QUERYBUF) N(VIDIOC_QBUF) N(VIDIOC_DQBUF) N(VIDIOC_STREAMON) N(VIDIOC_STREAMOFF) N(VIDIOC_G_CTRL)
    N(VIDIOC_S_CTRL) N(VIDIOC_G_EXT_CTRLS) N(VIDIOC_S_EXT_CTRLS) N(VIDIOC_TRY_EXT_CTRLS) N(VIDIOC_QUERYCTRL)
    N(VIDIOC_QUERY_EXT_CTRL) N(VIDIOC_ENUM_DV_TIMINGS) N(VIDIOC_G_DV_TIMINGS) N(VIDIOC_S_DV_TIMINGS)
    N(VIDIOC_QUERY_DV_TIMINGS) N(VIDIOC_DV_TIMINGS_CAP) N(VIDIOC_ENUMINPUT) N(VIDIOC_G_INPUT) N(VIDIOC_S_INPUT)
    N(VIDIOC_ENUMOUTPUT) N(VIDIOC_G_OUTPUT) N(VIDIOC_S_OUTPUT) N(VIDIOC_CREATE_BUFS) N(VIDIOC_EXPBUF)
    N(VIDIOC_G_PARM) N(VIDIOC_S_PARM) N(VIDIOC_G_PRIORITY) N(VIDIOC_S_PRIORITY) N(VIDIOC_LOG_STATUS)
    N(VIDIOC_SUBSCRIBE_EVENT) N(VIDIOC_UNSUBSCRIBE_EVENT) N(VIDIOC_DQEVENT) N(VIDIOC_G_SELECTION)
    N(VIDIOC_G_STD) N(VIDIOC_ENUMSTD) N(VIDIOC_QUERYMENU) N(VIDIOC_PREPARE_BUF) N(VIDIOC_ENUMAUDIO)
    N(VIDIOC_G_AUDIO) N(VIDIOC_ENUMAUDOUT) N(VIDIOC_G_AUDOUT) N(VIDIOC_G_SLICED_VBI_CAP)
#undef N
    default: return nullptr;
  }
}

bool type_ok(const device& d, uint32_t type) { return type == d.buf_type(); }

void fill_format(emulator& e, const device& d, v4l2_format& f)
{
  const geometry g = geometry_of(e, d);
  const uint32_t type = d.buf_type();
  std::memset(&f.fmt, 0, sizeof f.fmt);
  f.type = type;
  const int mode = timing_dev(e, d).mode;
  const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
  const uint32_t colorspace = sd_mode(mode) ? V4L2_COLORSPACE_SMPTE170M : V4L2_COLORSPACE_REC709;
  switch (type) {
    case V4L2_BUF_TYPE_VBI_OUTPUT:
    case V4L2_BUF_TYPE_VBI_CAPTURE: {
      v4l2_vbi_format& v = f.fmt.vbi;
      v.sampling_rate = static_cast<uint32_t>(timing_dev(e, d).timings.bt.pixelclock * 2);
      v.offset = 0;
      v.samples_per_line = static_cast<uint32_t>(row.vbi_sample_per_line);
      v.sample_format = d.pixfmt;
      v.start[0] = row.vbi_start[0];
      v.start[1] = row.vbi_start[1];
      v.count[0] = static_cast<uint32_t>(row.vbi_count[0]);
      v.count[1] = static_cast<uint32_t>(row.vbi_count[1]);
      v.flags = g.interlaced ? 0 : 0;
      break;
    }
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE: {
      v4l2_pix_format_mplane& m = f.fmt.pix_mp;
      m.width = d.is_asi() ? 0 : g.width;
      m.height = d.is_asi() ? 0 : g.height;
      m.pixelformat = d.pixfmt;
      m.field = d.is_asi() ? V4L2_FIELD_NONE : (g.interlaced ? V4L2_FIELD_ALTERNATE : V4L2_FIELD_NONE);
      m.colorspace = d.is_asi() ? 0 : colorspace;
      m.num_planes = static_cast<uint8_t>(d.is_asi() ? 1 : 3);
      m.quantization = static_cast<uint8_t>(d.quantization);
      for (int p = 0; p < m.num_planes; ++p)
        m.plane_fmt[p].sizeimage = g.sizes[p];
      if (!d.is_asi())
        m.plane_fmt[0].bytesperline = g.width * 2;
      break;
    }
    default: {
      v4l2_pix_format& p = f.fmt.pix;
      p.width = d.is_asi() ? 0 : g.width;
      p.height = d.is_asi() ? 0 : g.height;
      p.pixelformat = d.pixfmt;
      p.field = g.interlaced && !d.is_asi() ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
      p.bytesperline = d.is_asi() ? 0 : g.width * 2;
      p.sizeimage = g.sizes[0];
      p.colorspace = d.is_asi() ? 0 : colorspace;
      p.quantization = d.quantization;
      break;
    }
  }
}

int do_s_fmt(emulator& e, device& d, v4l2_format& f, bool try_only)
{
  if (!type_ok(d, f.type))
    return fail(EINVAL);
  if (!try_only && !d.bufs.empty())
    return fail(EBUSY);
  // The node has one format per timing; only the quantisation is the
  // client's choice. Other requests are corrected, as drivers do.
  if (!try_only && (f.type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE || f.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE))
    d.quantization = f.fmt.pix_mp.quantization;
  else if (!try_only && (f.type == V4L2_BUF_TYPE_VIDEO_OUTPUT || f.type == V4L2_BUF_TYPE_VIDEO_CAPTURE))
    d.quantization = f.fmt.pix.quantization;
  fill_format(e, d, f);
  return 0;
}

int do_reqbufs(emulator& e, device& d, int fd, v4l2_requestbuffers& r)
{
  if (!type_ok(d, r.type) || r.memory != V4L2_MEMORY_MMAP)
    return fail(EINVAL);
  if (d.owner >= 0 && d.owner != fd)
    return fail(EBUSY);
  if (d.streaming)
    return fail(EBUSY);
  r.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
  release_buffers(e, d);
  if (r.count == 0)
    return 0;
  uint32_t count = std::min(r.count, d.cfg.max_buffers);
  if (d.cfg.grant_buffers)
    count = std::min(count, d.cfg.grant_buffers);
  const geometry g = geometry_of(e, d);
  d.nplanes = d.is_sdi_mplane() ? 3 : 1;
  size_t off = 0;
  for (uint32_t p = 0; p < d.nplanes; ++p) {
    d.plane_len[p] = g.sizes[p];
    d.plane_off[p] = off;
    off += page_round(g.sizes[p]);
  }
  d.buf_stride = off;
  const size_t need = off * count;
  if (need > d.mem_size) {
    if (d.mem)
      real().munmap(d.mem, d.mem_size);
    d.mem = nullptr;
    if (ftruncate(d.memfd, static_cast<off_t>(need)) != 0)
      return fail(ENOMEM);
    void* m = real().mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED, d.memfd, 0);
    if (m == MAP_FAILED) {
      d.mem_size = 0;
      return fail(ENOMEM);
    }
    d.mem = static_cast<uint8_t*>(m);
    d.mem_size = need;
  }
  d.bufs.assign(count, buffer());
  d.owner = fd;
  r.count = count;
  logf(e, &d, "granted %u buffers of %zu bytes", count, off);
  return 0;
}

uint32_t plane_offset(const device& d, uint32_t index, uint32_t p)
{
  return static_cast<uint32_t>(index * d.buf_stride + d.plane_off[p]);
}

int export_buffer(const device& d, uint32_t index, v4l2_buffer& out)
{
  const buffer& b = d.bufs[index];
  out.index = index;
  out.type = d.buf_type();
  out.memory = V4L2_MEMORY_MMAP;
  out.flags = b.flags & ~(V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_MAPPED);
  if (b.state == bstate::queued)
    out.flags |= V4L2_BUF_FLAG_QUEUED;
  if (b.state == bstate::done)
    out.flags |= V4L2_BUF_FLAG_DONE;
  if (b.ever_mapped)
    out.flags |= V4L2_BUF_FLAG_MAPPED;
  out.flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  out.field = b.field;
  out.timestamp = b.timestamp;
  out.timecode = b.timecode;
  out.sequence = b.sequence;
  if (d.uses_mplane_type()) {
    if (out.m.planes == nullptr || out.length < d.nplanes)
      return fail(EINVAL);
    for (uint32_t p = 0; p < d.nplanes; ++p) {
      v4l2_plane& pl = out.m.planes[p];
      std::memset(&pl, 0, sizeof pl);
      pl.length = static_cast<uint32_t>(d.plane_len[p]);
      pl.bytesused = b.bytesused[p];
      pl.m.mem_offset = plane_offset(d, index, p);
    }
    out.length = d.nplanes;
  } else {
    out.length = static_cast<uint32_t>(d.plane_len[0]);
    out.bytesused = b.bytesused[0];
    out.m.offset = plane_offset(d, index, 0);
  }
  return 0;
}

int do_qbuf(emulator& e, device& d, int fd, v4l2_buffer& v)
{
  if (!type_ok(d, v.type) || v.memory != V4L2_MEMORY_MMAP)
    return fail(EINVAL);
  if (d.owner != fd || v.index >= d.bufs.size())
    return fail(EINVAL);
  buffer& b = d.bufs[v.index];
  if (b.state != bstate::dequeued)
    return fail(EINVAL);
  if (d.uses_mplane_type() && (v.m.planes == nullptr || v.length < d.nplanes))
    return fail(EINVAL);
  if (d.is_output()) {
    for (uint32_t p = 0; p < d.nplanes; ++p) {
      uint32_t used = d.uses_mplane_type() ? v.m.planes[p].bytesused : v.bytesused;
      if (used == 0 || used > d.plane_len[p])
        used = static_cast<uint32_t>(d.plane_len[p]);
      b.bytesused[p] = used;
    }
    b.flags = v.flags & (V4L2_BUF_FLAG_TIMECODE | V4L2_BUF_FLAG_KEYFRAME);
    b.timecode = (v.flags & V4L2_BUF_FLAG_TIMECODE) ? v.timecode : v4l2_timecode{};
    b.field = v.field == V4L2_FIELD_ANY ? static_cast<uint32_t>(V4L2_FIELD_NONE) : v.field;
    d.last_qbuf = now_ns();
  } else {
    b.flags = 0;
  }
  advance(e, d);
  b.state = bstate::queued;
  d.queued.push_back(static_cast<int>(v.index));
  v.flags = (v.flags & ~V4L2_BUF_FLAG_DONE) | V4L2_BUF_FLAG_QUEUED;
  return 0;
}

bool nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

int do_dqbuf(emulator& e, device& d, int fd, int real_fd, v4l2_buffer& v, std::unique_lock<std::mutex>& guard)
{
  if (!type_ok(d, v.type) || v.memory != V4L2_MEMORY_MMAP)
    return fail(EINVAL);
  if (d.owner != fd)
    return fail(EINVAL);
  if (d.uses_mplane_type() && (v.m.planes == nullptr || v.length < d.nplanes))
    return fail(EINVAL);
  for (;;) {
    if (!d.streaming)
      return fail(EINVAL);
    advance(e, d);
    if (!d.done.empty())
      break;
    if (nonblocking(real_fd))
      return fail(EAGAIN);
    // Sleep until the next tick (in short steps, so a stream-off or a
    // stalled device is noticed).
    const int64_t wake = std::min(next_event(e, d), now_ns() + 10000000);
    guard.unlock();
    timespec ts{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    guard.lock();
    if (d.owner != fd)
      return fail(EINVAL);
  }
  const int index = d.done.front();
  d.done.pop_front();
  d.bufs[static_cast<size_t>(index)].state = bstate::dequeued;
  const uint32_t want = v.length;
  v4l2_plane* planes = v.m.planes;
  std::memset(&v.timecode, 0, sizeof v.timecode);
  v.m.planes = planes;
  v.length = want;
  export_buffer(d, static_cast<uint32_t>(index), v);
  return 0;
}

clock_group* group_of(emulator& e, device& d)
{
  std::string name = d.cfg.clock;
  if (name.empty() && !d.cfg.video.empty())
    name = d.cfg.video;
  if (name.empty()) {
    for (auto& o : e.devices)
      if (o->cfg.video == d.cfg.path)
        name = d.cfg.path;
  }
  if (name.empty())
    return nullptr;
  return &e.clocks[name];
}

int do_streamon(emulator& e, device& d, int fd, uint32_t type)
{
  if (!type_ok(d, type))
    return fail(EINVAL);
  if (d.owner != fd || d.bufs.empty())
    return fail(EINVAL);
  if (d.streaming)
    return 0;
  const int64_t now = now_ns();
  clock_group* g = group_of(e, d);
  d.t0 = now;
  if (g) {
    if (g->streaming == 0)
      g->t0 = now;
    d.t0 = g->t0;
    ++g->streaming;
  }
  if (d.cfg.type == kind::asi_in) {
    // Each stream starts at the beginning of its file.
    d.ts_carry = 0;
    if (!d.cfg.ts_file.empty() && !d.ts.open(d.cfg.ts_file))
      logf(e, &d, "cannot read transport stream file %s; sending generated packets", d.cfg.ts_file.c_str());
  }
  d.streaming = true;
  d.ticks = ticks_at(e, d, now);
  d.last_qbuf = now;
  logf(e, &d, "stream on, %zu buffers queued", d.queued.size());
  return 0;
}

void stream_off(emulator& e, device& d)
{
  if (d.streaming) {
    clock_group* g = group_of(e, d);
    if (g && g->streaming > 0)
      --g->streaming;
  }
  d.streaming = false;
  d.queued.clear();
  d.done.clear();
  for (auto& b : d.bufs)
    b.state = bstate::dequeued;
  d.ticks = 0;
}

bool control_refused(const device& d, uint32_t id)
{
  return d.cfg.refuse_all_controls || d.cfg.refuse_controls.count(id) != 0;
}

struct ctrl_info {
  uint32_t id;
  const char* name;
  uint32_t type;
  int32_t min, max, def;
  uint32_t flags;
  uint32_t payload;  // bytes for compound / array controls
};

const ctrl_info controls[] = {
    {V4L2_CID_CORVANE_ANALOG_RX_TIMESTAMP, "Analog RX Timestamp", V4L2_CTRL_TYPE_U8, 0, 255, 0,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_HAS_PAYLOAD, 20},
    {V4L2_CID_CORVANE_WATCHDOG_ENABLE, "Watchdog Enable", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 0, 0, 0},
    {V4L2_CID_CORVANE_WATCHDOG_TIMEOUT, "Watchdog Timeout", V4L2_CTRL_TYPE_INTEGER, 0, 60000, 0, 0, 0},
    {V4L2_CID_CORVANE_AUDIO_GROUPS, "Audio Groups", V4L2_CTRL_TYPE_INTEGER, 1, 4, 1, 0, 0},
    {V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT, "Complex Audio Format", V4L2_CTRL_TYPE_INTEGER, 0, 6, 3,
     V4L2_CTRL_FLAG_READ_ONLY, 0},
    {V4L2_CID_CORVANE_ENABLE_VANC, "Enable VANC", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 0, 0, 0},
    {V4L2_CID_CORVANE_DV_APPLY, "DV Timings Apply", V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY, 0},
    {V4L2_CID_CORVANE_HW_CLOCK, "Hardware Clock", V4L2_CTRL_TYPE_U32, 0, -1, 0,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_HAS_PAYLOAD, 4},
    {V4L2_CID_CORVANE_TIMECODE_TYPE, "Timecode Type", V4L2_CTRL_TYPE_INTEGER, 0, 3, 0, 0, 0},
    {V4L2_CID_CORVANE_GENLOCK_SOURCE, "Genlock Source", V4L2_CTRL_TYPE_INTEGER, 0, 9, 0, V4L2_CTRL_FLAG_READ_ONLY, 0},
    {V4L2_CID_CORVANE_GENLOCK_STATE, "Genlock State", V4L2_CTRL_TYPE_INTEGER, 0, 4, 0, V4L2_CTRL_FLAG_READ_ONLY, 0},
    {V4L2_CID_CORVANE_WATCHDOG_ON_STOP, "Watchdog On Stop", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 0, 0, 0},
};

const ctrl_info* find_ctrl(uint32_t id)
{
  for (const auto& c : controls)
    if (c.id == id)
      return &c;
  return nullptr;
}

int get_ctrl(emulator& e, device& d, uint32_t id, int32_t& value)
{
  const ctrl_info* c = find_ctrl(id);
  if (!c || control_refused(d, id))
    return fail(EINVAL);
  if (c->payload)
    return fail(EINVAL);
  if (c->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
    return fail(EACCES);
  switch (id) {
    case V4L2_CID_CORVANE_GENLOCK_STATE: value = d.cfg.genlock_state; break;
    case V4L2_CID_CORVANE_GENLOCK_SOURCE: value = d.cfg.genlock_source; break;
    case V4L2_CID_CORVANE_COMPLEX_AUDIO_FORMAT: value = audio_format(d, timing_dev(e, d).mode); break;
    default: value = d.ctrls[id]; break;
  }
  return 0;
}

int set_ctrl(emulator& e, device& d, uint32_t id, int32_t value)
{
  const ctrl_info* c = find_ctrl(id);
  if (!c || control_refused(d, id))
    return fail(EINVAL);
  if (c->flags & V4L2_CTRL_FLAG_READ_ONLY)
    return fail(EACCES);
  if (c->type != V4L2_CTRL_TYPE_BUTTON && (value < c->min || value > c->max))
    return fail(ERANGE);
  if (id == V4L2_CID_CORVANE_AUDIO_GROUPS && value != 1 && value != 2 && value != 4)
    return fail(ERANGE);
  d.ctrls[id] = value;
  if (id == V4L2_CID_CORVANE_WATCHDOG_TIMEOUT)
    d.last_qbuf = now_ns();
  logf(e, &d, "control 0x%08x := %d", id, value);
  return 0;
}

int do_ext_ctrls(emulator& e, device& d, v4l2_ext_controls& x, bool set)
{
  if (x.count > 64)
    return fail(EINVAL);
  if (x.count > 0 && x.controls == nullptr)
    return fail(EFAULT);
  for (uint32_t i = 0; i < x.count; ++i) {
    v4l2_ext_control& c = x.controls[i];
    const ctrl_info* info = find_ctrl(c.id);
    if (!info || control_refused(d, c.id)) {
      x.error_idx = i;
      return fail(EINVAL);
    }
    if (info->payload) {
      if (c.ptr == nullptr && c.size >= info->payload) {
        x.error_idx = i;
        return fail(EFAULT);
      }
      if (set) {
        x.error_idx = i;
        return fail(EACCES);
      }
      if (c.size < info->payload) {
        c.size = info->payload;
        x.error_idx = i;
        return fail(ENOSPC);
      }
      const int64_t now = now_ns();
      if (c.id == V4L2_CID_CORVANE_HW_CLOCK) {
        *c.p_u32 = hw_clock(d, now);
      } else {
        v4l2_corvane_analog_rx_timestamp ts;
        std::memset(&ts, 0, sizeof ts);
        ts.valid = d.cfg.rx_timestamp_valid ? 1 : 0;
        // The reference pulse of the current frame: the last frame boundary
        // of the node's timing.
        const period p = frame_period(timing_dev(e, d).timings.bt);
        const int64_t frame = static_cast<int64_t>(static_cast<unsigned __int128>(now) * p.den / p.num);
        const int64_t pulse = static_cast<int64_t>(static_cast<unsigned __int128>(frame) * p.num / p.den);
        ts.timestamp = d.cfg.rx_timestamp_valid ? hw_clock(d, pulse) : 0;
        ts.cur_hw_time = hw_clock(d, now);
        ts.cur_sys_time = static_cast<uint64_t>(now);
        std::memcpy(c.ptr, &ts, sizeof ts);
      }
      continue;
    }
    int32_t value = c.value;
    int r = set ? set_ctrl(e, d, c.id, value) : get_ctrl(e, d, c.id, value);
    if (r == 0)
      c.value = value;
    if (r != 0) {
      x.error_idx = i;
      return r;
    }
  }
  return 0;
}

int do_queryctrl(const device& d, uint32_t id, const ctrl_info*& out)
{
  const uint32_t mask = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  const bool next = (id & mask) != 0;
  const bool compound = (id & V4L2_CTRL_FLAG_NEXT_COMPOUND) != 0;
  const uint32_t base = id & ~mask;
  out = nullptr;
  for (const auto& c : controls) {
    if (control_refused(d, c.id))
      continue;
    if (!next) {
      if (c.id == base)
        out = &c;
      continue;
    }
    if (c.id <= base)
      continue;
    if (c.payload && !compound)
      continue;
    if ((id & V4L2_CTRL_FLAG_NEXT_CTRL) == 0 && !c.payload)
      continue;
    if (!out || c.id < out->id)
      out = &c;
  }
  return out ? 0 : fail(EINVAL);
}

int do_ioctl(emulator& e, device& d, int fd, int real_fd, unsigned long req, void* arg,
             std::unique_lock<std::mutex>& guard)
{
  if (const char* name = ioctl_name(req)) {
    auto it = d.cfg.fail_ioctl.find(name);
    if (it != d.cfg.fail_ioctl.end())
      return fail(it->second);
  }
  if (!arg && req != static_cast<unsigned long>(VIDIOC_LOG_STATUS))
    return fail(EFAULT);
  switch (req) {
    case VIDIOC_QUERYCAP: {
      auto& c = *static_cast<v4l2_capability*>(arg);
      std::memset(&c, 0, sizeof c);
      std::snprintf(reinterpret_cast<char*>(c.driver), sizeof c.driver, "vtemu");
      std::snprintf(reinterpret_cast<char*>(c.card), sizeof c.card, "Board emulator %s", kind_name(d.cfg.type));
      std::snprintf(reinterpret_cast<char*>(c.bus_info), sizeof c.bus_info, "platform:vtemu-%u", d.index);
      c.version = (6u << 16) | (1u << 8);
      c.device_caps = d.device_caps();
      c.capabilities = c.device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto& f = *static_cast<v4l2_fmtdesc*>(arg);
      if (!type_ok(d, f.type) || f.index != 0 || d.is_vbi())
        return fail(EINVAL);
      const uint32_t idx = f.index, type = f.type;
      std::memset(&f, 0, sizeof f);
      f.index = idx;
      f.type = type;
      f.pixelformat = d.pixfmt;
      const char* desc = d.pixfmt == V4L2_PIX_FMT_UYVY ? "UYVY 4:2:2"
                         : d.pixfmt == V4L2_PIX_FMT_MPEG ? "MPEG-2 Transport Stream"
                         : d.pixfmt == V4L2_PIX_FMT_CORVANE_VTRA ? "ASI 10-bit symbols"
                                                                 : "VBI + UYVY, audio/ANC, info";
      std::snprintf(reinterpret_cast<char*>(f.description), sizeof f.description, "%s", desc);
      if (d.pixfmt == V4L2_PIX_FMT_MPEG)
        f.flags = V4L2_FMT_FLAG_COMPRESSED;
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto& f = *static_cast<v4l2_format*>(arg);
      if (!type_ok(d, f.type))
        return fail(EINVAL);
      fill_format(e, d, f);
      return 0;
    }
    case VIDIOC_S_FMT: return do_s_fmt(e, d, *static_cast<v4l2_format*>(arg), false);
    case VIDIOC_TRY_FMT: return do_s_fmt(e, d, *static_cast<v4l2_format*>(arg), true);
    case VIDIOC_REQBUFS: return do_reqbufs(e, d, fd, *static_cast<v4l2_requestbuffers*>(arg));
    case VIDIOC_QUERYBUF: {
      auto& v = *static_cast<v4l2_buffer*>(arg);
      if (!type_ok(d, v.type) || v.index >= d.bufs.size())
        return fail(EINVAL);
      return export_buffer(d, v.index, v);
    }
    case VIDIOC_QBUF: return do_qbuf(e, d, fd, *static_cast<v4l2_buffer*>(arg));
    case VIDIOC_DQBUF: return do_dqbuf(e, d, fd, real_fd, *static_cast<v4l2_buffer*>(arg), guard);
    case VIDIOC_STREAMON: return do_streamon(e, d, fd, *static_cast<uint32_t*>(arg));
    case VIDIOC_STREAMOFF: {
      if (!type_ok(d, *static_cast<uint32_t*>(arg)))
        return fail(EINVAL);
      if (d.owner >= 0 && d.owner != fd)
        return fail(EBUSY);
      stream_off(e, d);
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto& c = *static_cast<v4l2_control*>(arg);
      return get_ctrl(e, d, c.id, c.value);
    }
    case VIDIOC_S_CTRL: {
      auto& c = *static_cast<v4l2_control*>(arg);
      return set_ctrl(e, d, c.id, c.value);
    }
    case VIDIOC_G_EXT_CTRLS: return do_ext_ctrls(e, d, *static_cast<v4l2_ext_controls*>(arg), false);
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS: return do_ext_ctrls(e, d, *static_cast<v4l2_ext_controls*>(arg), true);
    case VIDIOC_QUERYCTRL: {
      auto& q = *static_cast<v4l2_queryctrl*>(arg);
      const ctrl_info* c = nullptr;
      if (do_queryctrl(d, q.id & ~V4L2_CTRL_FLAG_NEXT_COMPOUND, c) != 0)
        return -1;
      std::memset(&q, 0, sizeof q);
      q.id = c->id;
      q.type = c->type;
      std::snprintf(reinterpret_cast<char*>(q.name), sizeof q.name, "%s", c->name);
      q.minimum = c->min;
      q.maximum = c->max;
      q.step = 1;
      q.default_value = c->def;
      q.flags = c->flags;
      return 0;
    }
    case VIDIOC_QUERY_EXT_CTRL: {
      auto& q = *static_cast<v4l2_query_ext_ctrl*>(arg);
      const ctrl_info* c = nullptr;
      if (do_queryctrl(d, q.id, c) != 0)
        return -1;
      std::memset(&q, 0, sizeof q);
      q.id = c->id;
      q.type = c->type;
      std::snprintf(q.name, sizeof q.name, "%s", c->name);
      q.minimum = c->min;
      q.maximum = c->type == V4L2_CTRL_TYPE_U32 ? 0xFFFFFFFFll : c->max;
      q.step = 1;
      q.default_value = c->def;
      q.flags = c->flags;
      q.elem_size = c->type == V4L2_CTRL_TYPE_U32 ? 4 : (c->payload ? 1 : 4);
      q.elems = c->payload ? c->payload / q.elem_size : 1;
      q.nr_of_dims = c->payload ? 1 : 0;
      q.dims[0] = c->payload ? q.elems : 0;
      return 0;
    }
    case VIDIOC_ENUM_DV_TIMINGS: {
      auto& t = *static_cast<v4l2_enum_dv_timings*>(arg);
      if (d.is_asi() || d.is_vbi() || t.pad != 0 || t.index >= d.cfg.timings.size())
        return fail(EINVAL);
      t.timings = mode_timings(d.cfg.timings[t.index]);
      return 0;
    }
    case VIDIOC_G_DV_TIMINGS: {
      if (d.is_asi())
        return fail(ENODATA);
      *static_cast<v4l2_dv_timings*>(arg) = timing_dev(e, d).timings;
      return 0;
    }
    case VIDIOC_S_DV_TIMINGS: {
      if (d.is_asi() || d.is_vbi())
        return fail(ENODATA);
      auto& t = *static_cast<v4l2_dv_timings*>(arg);
      const int m = t.type == V4L2_DV_BT_656_1120 ? mode_of_timings(t.bt) : -1;
      bool offered = false;
      for (int o : d.cfg.timings)
        offered = offered || o == m;
      if (m < 0 || !offered)
        return fail(EINVAL);
      if (!d.bufs.empty())
        return fail(EBUSY);
      d.mode = m;
      d.timings = mode_timings(m);
      t = d.timings;
      logf(e, &d, "timings set to mode %d", m);
      return 0;
    }
    case VIDIOC_QUERY_DV_TIMINGS: {
      if (d.is_output() && !d.is_asi())
        return fail(ENOTTY);
      if (d.cfg.signal_errno)
        return fail(d.cfg.signal_errno);
      auto& t = *static_cast<v4l2_dv_timings*>(arg);
      if (d.is_asi()) {
        std::memset(&t, 0, sizeof t);
        t.type = V4L2_DV_BT_656_1120;
        return 0;
      }
      t = d.cfg.signal_mode >= 0 ? mode_timings(d.cfg.signal_mode) : timing_dev(e, d).timings;
      return 0;
    }
    case VIDIOC_DV_TIMINGS_CAP: {
      if (d.is_asi() || d.is_vbi())
        return fail(ENOTTY);
      auto& c = *static_cast<v4l2_dv_timings_cap*>(arg);
      const uint32_t pad = c.pad;
      std::memset(&c, 0, sizeof c);
      c.pad = pad;
      c.type = V4L2_DV_BT_656_1120;
      c.bt.min_width = 720;
      c.bt.max_width = 3840;
      c.bt.min_height = 576;
      c.bt.max_height = 2160;
      c.bt.min_pixelclock = 13500000;
      c.bt.max_pixelclock = 594000000;
      c.bt.standards = V4L2_DV_BT_STD_CEA861;
      c.bt.capabilities = V4L2_DV_BT_CAP_INTERLACED | V4L2_DV_BT_CAP_PROGRESSIVE;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto& in = *static_cast<v4l2_input*>(arg);
      if (d.is_output() || in.index != 0)
        return fail(EINVAL);
      std::memset(&in, 0, sizeof in);
      std::snprintf(reinterpret_cast<char*>(in.name), sizeof in.name, "%s", d.is_asi() ? "ASI In" : "SDI In");
      in.type = V4L2_INPUT_TYPE_CAMERA;
      in.capabilities = d.is_asi() || d.is_vbi() ? 0 : V4L2_IN_CAP_DV_TIMINGS;
      in.status = d.cfg.signal_errno ? V4L2_IN_ST_NO_SIGNAL : 0;
      return 0;
    }
    case VIDIOC_G_INPUT:
      if (d.is_output())
        return fail(ENOTTY);
      *static_cast<int*>(arg) = 0;
      return 0;
    case VIDIOC_S_INPUT:
      if (d.is_output())
        return fail(ENOTTY);
      return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMOUTPUT: {
      auto& out = *static_cast<v4l2_output*>(arg);
      if (!d.is_output() || out.index != 0)
        return fail(EINVAL);
      std::memset(&out, 0, sizeof out);
      std::snprintf(reinterpret_cast<char*>(out.name), sizeof out.name, "%s", d.is_asi() ? "ASI Out" : "SDI Out");
      out.type = V4L2_OUTPUT_TYPE_ANALOG;
      out.capabilities = d.is_asi() || d.is_vbi() ? 0 : V4L2_OUT_CAP_DV_TIMINGS;
      return 0;
    }
    case VIDIOC_G_OUTPUT:
      if (!d.is_output())
        return fail(ENOTTY);
      *static_cast<int*>(arg) = 0;
      return 0;
    case VIDIOC_S_OUTPUT:
      if (!d.is_output())
        return fail(ENOTTY);
      return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_LOG_STATUS: return 0;
    default: return fail(ENOTTY);
  }
}

}  // namespace

bool active()
{
  const int s = g_state.load(std::memory_order_acquire);
  if (s != 0)
    return s == 2;
  emu();
  return g_state.load(std::memory_order_acquire) == 2;
}

int open_node(const char* path, int flags)
{
  emulator* e = emu();
  if (!e || !path)
    return -2;
  std::lock_guard<std::mutex> guard(e->lock);
  device* d = find_path(*e, path);
  if (!d)
    return -2;
  if ((flags & O_ACCMODE) == O_WRONLY) {
    logf(*e, d, "open refused: write-only");
    return fail(EINVAL);
  }
  if (d->memfd < 0) {
    d->memfd = static_cast<int>(syscall(SYS_memfd_create, "vtemu", 1u /* MFD_CLOEXEC */));
    if (d->memfd < 0)
      return -1;
  }
  // Each open is its own file description of the node's memory, so flags
  // such as O_NONBLOCK belong to that descriptor alone.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", d->memfd);
  int fd = real().open(self, O_RDWR | (flags & (O_NONBLOCK | O_CLOEXEC)));
  if (fd < 0)
    fd = fcntl(d->memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
  if (fd < 0)
    return -1;
  d->fds.push_back(fd);
  e->by_fd[fd] = d;
  e->desc_of[fd] = e->next_desc++;
  ++d->opens;
  logf(*e, d, "open fd %d%s", fd, (flags & O_NONBLOCK) ? " non-blocking" : "");
  return fd;
}

bool is_node_fd(int fd)
{
  emulator* e = emu();
  if (!e || fd < 0)
    return false;
  std::lock_guard<std::mutex> guard(e->lock);
  return e->by_fd.count(fd) != 0;
}

namespace {

// Forgets one descriptor of a node; the last descriptor of the owning
// description stops streaming and frees the buffers.
void forget_fd(emulator& e, int fd)
{
  auto it = e.by_fd.find(fd);
  if (it == e.by_fd.end())
    return;
  device& d = *it->second;
  const int desc = e.desc_of[fd];
  e.by_fd.erase(it);
  e.desc_of.erase(fd);
  d.fds.erase(std::remove(d.fds.begin(), d.fds.end(), fd), d.fds.end());
  bool shared = false;
  for (const auto& kv : e.desc_of)
    shared = shared || kv.second == desc;
  if (d.owner == desc && !shared) {
    stream_off(e, d);
    release_buffers(e, d);
  }
  if (d.fds.empty()) {
    release_memory(d);
    if (d.record) {
      std::fclose(d.record);
      d.record = nullptr;
    }
  }
  logf(e, &d, "close fd %d", fd);
}

}  // namespace

int dup_node(int oldfd, int newfd, int flags, int (*dup_call)(int, int, int))
{
  emulator* e = emu();
  std::lock_guard<std::mutex> guard(e->lock);
  const bool old_is_node = e->by_fd.count(oldfd) != 0;
  if (newfd >= 0 && newfd != oldfd)
    forget_fd(*e, newfd);  // the target descriptor is closed by the call
  const int r = dup_call(oldfd, newfd, flags);
  if (r >= 0 && old_is_node && r != oldfd) {
    device* d = e->by_fd[oldfd];
    d->fds.push_back(r);
    e->by_fd[r] = d;
    e->desc_of[r] = e->desc_of[oldfd];
    logf(*e, d, "dup fd %d as %d", oldfd, r);
  }
  return r;
}

int close_node(int fd)
{
  emulator* e = emu();
  std::lock_guard<std::mutex> guard(e->lock);
  auto it = e->by_fd.find(fd);
  if (it == e->by_fd.end())
    return real().close(fd);
  forget_fd(*e, fd);
  return real().close(fd);
}

int ioctl_node(int fd, unsigned long request, void* arg)
{
  emulator* e = emu();
  std::unique_lock<std::mutex> guard(e->lock);
  auto it = e->by_fd.find(fd);
  if (it == e->by_fd.end()) {
    guard.unlock();
    return real().ioctl(fd, request, arg);
  }
  device& d = *it->second;
  advance(*e, d);
  const int r = do_ioctl(*e, d, e->desc_of[fd], fd, request, arg, guard);
  const int err = errno;
  if (e->log) {
    const char* name = ioctl_name(request);
    char other[32];
    if (!name) {
      std::snprintf(other, sizeof other, "ioctl 0x%08lx", request);
      name = other;
    }
    if (r == 0 && (request == VIDIOC_QBUF || request == VIDIOC_DQBUF)) {
      const auto* v = static_cast<const v4l2_buffer*>(arg);
      logf(*e, &d, "%s index %u sequence %u flags 0x%x", name, v->index, v->sequence, v->flags);
    } else {
      logf(*e, &d, "%s = %d%s%s", name, r, r ? " " : "", r ? std::strerror(err) : "");
    }
  }
  errno = err;
  return r;
}

void* mmap_node(void* addr, size_t len, int prot, int flags, int fd, off_t offset, bool& handled)
{
  emulator* e = emu();
  if (!e)
    return nullptr;
  std::lock_guard<std::mutex> guard(e->lock);
  auto it = e->by_fd.find(fd);
  if (it == e->by_fd.end())
    return nullptr;
  handled = true;
  device& d = *it->second;
  // The offset must name a plane of a granted buffer, as vb2 requires.
  for (uint32_t i = 0; i < d.bufs.size(); ++i) {
    for (uint32_t p = 0; p < d.nplanes; ++p) {
      if (static_cast<off_t>(plane_offset(d, i, p)) != offset)
        continue;
      if (len == 0 || len > page_round(d.plane_len[p]) || !(flags & MAP_SHARED)) {
        logf(*e, &d, "mmap buffer %u plane %u refused: length %zu", i, p, len);
        errno = EINVAL;
        return MAP_FAILED;
      }
      if (d.cfg.fail_mmap_all || d.cfg.fail_mmap.count(i)) {
        logf(*e, &d, "mmap buffer %u plane %u failed (injected)", i, p);
        errno = ENOMEM;
        return MAP_FAILED;
      }
      void* m = real().mmap(addr, len, prot, flags, fd, offset);
      if (m != MAP_FAILED) {
        d.bufs[i].ever_mapped = true;
        ++d.mapped;
      }
      logf(*e, &d, "mmap buffer %u plane %u length %zu", i, p, len);
      return m;
    }
  }
  logf(*e, &d, "mmap at unknown offset 0x%llx", static_cast<unsigned long long>(offset));
  errno = EINVAL;
  return MAP_FAILED;
}

bool stat_node(const char* path, int fd, struct stat* st)
{
  emulator* e = emu();
  if (!e || !st)
    return false;
  std::lock_guard<std::mutex> guard(e->lock);
  device* d = nullptr;
  if (path) {
    d = find_path(*e, path);
  } else {
    auto it = e->by_fd.find(fd);
    if (it != e->by_fd.end())
      d = it->second;
  }
  if (!d)
    return false;
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  // Video4Linux's major number; minors past any real node.
  st->st_rdev = makedev(81, 200 + d->index);
  st->st_nlink = 1;
  st->st_blksize = 4096;
  return true;
}

FILE* open_uevent(const char* path)
{
  static const char prefix[] = "/sys/dev/char/81:";
  if (std::strncmp(path, prefix, sizeof prefix - 1) != 0)
    return nullptr;
  char* end = nullptr;
  const unsigned long minor = std::strtoul(path + sizeof prefix - 1, &end, 10);
  if (!end || std::strcmp(end, "/uevent") != 0 || minor < 200)
    return nullptr;
  emulator* e = emu();
  if (!e)
    return nullptr;
  std::string name;
  {
    std::lock_guard<std::mutex> guard(e->lock);
    if (minor - 200 >= e->devices.size())
      return nullptr;
    const device& d = *e->devices[minor - 200];
    std::string base = d.cfg.path.substr(d.cfg.path.rfind('/') + 1);
    const char* kind = d.is_vbi() ? "vbi" : "video";
    const size_t kl = std::strlen(kind);
    if (base.compare(0, kl, kind) != 0 || base.size() == kl || !std::isdigit(static_cast<unsigned char>(base[kl])))
      base = std::string(kind) + std::to_string(minor);
    name = "MAJOR=81\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + base + "\n";
  }
  // A real descriptor: stream libraries read through fileno().
  const int fd = static_cast<int>(syscall(SYS_memfd_create, "vtemu-uevent", 1u /* MFD_CLOEXEC */));
  if (fd < 0)
    return nullptr;
  if (write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    real().close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (!f)
    real().close(fd);
  return f;
}

void note_munmap(void* addr, size_t len)
{
  (void)addr;
  (void)len;
}

namespace {

// Readiness of one node for poll: vb2 rules.
short node_events(emulator& e, device& d, short wanted)
{
  advance(e, d);
  if (!d.streaming)
    return POLLERR;
  short ev = 0;
  if (!d.done.empty())
    ev = d.is_output() ? (POLLOUT | POLLWRNORM) : (POLLIN | POLLRDNORM);
  return static_cast<short>(ev & (wanted | POLLERR | POLLHUP));
}

int64_t earliest_event(emulator& e, const std::vector<device*>& devs)
{
  int64_t t = INT64_MAX;
  for (device* d : devs)
    t = std::min(t, next_event(e, *d));
  return t;
}

}  // namespace

int poll_nodes(struct pollfd* fds, nfds_t n, int timeout_ms)
{
  emulator* e = emu();
  std::vector<device*> devs(n, nullptr);
  bool any = false;
  {
    std::lock_guard<std::mutex> guard(e->lock);
    for (nfds_t i = 0; i < n; ++i) {
      auto it = e->by_fd.find(fds[i].fd);
      if (it != e->by_fd.end()) {
        devs[i] = it->second;
        any = true;
      }
    }
  }
  if (!any)
    return real().poll(fds, n, timeout_ms);
  const int64_t deadline = timeout_ms < 0 ? INT64_MAX : now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
  std::vector<pollfd> others(fds, fds + n);
  for (nfds_t i = 0; i < n; ++i)
    if (devs[i])
      others[i].fd = -1;  // poll ignores negative descriptors
  for (;;) {
    int ready = 0;
    int64_t next;
    {
      std::lock_guard<std::mutex> guard(e->lock);
      std::vector<device*> live;
      for (nfds_t i = 0; i < n; ++i) {
        if (!devs[i])
          continue;
        fds[i].revents = e->by_fd.count(fds[i].fd) ? node_events(*e, *devs[i], fds[i].events) : POLLNVAL;
        if (fds[i].revents)
          ++ready;
        live.push_back(devs[i]);
      }
      next = earliest_event(*e, live);
    }
    const int64_t now = now_ns();
    int64_t wait_until = std::min(deadline, next);
    if (ready)
      wait_until = now;
    const int slice = wait_until <= now ? 0 : static_cast<int>(std::min<int64_t>((wait_until - now + 999999) / 1000000, 1000));
    const int r = real().poll(others.data(), n, slice);
    if (r < 0)
      return r;
    for (nfds_t i = 0; i < n; ++i)
      if (!devs[i]) {
        fds[i].revents = others[i].revents;
        if (fds[i].revents)
          ++ready;
      }
    if (ready || now_ns() >= deadline)
      return ready;
  }
}

int select_nodes(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* tv)
{
  emulator* e = emu();
  std::vector<std::pair<int, device*>> nodes;
  {
    std::lock_guard<std::mutex> guard(e->lock);
    for (const auto& kv : e->by_fd) {
      if (kv.first >= nfds)
        continue;
      if ((rd && FD_ISSET(kv.first, rd)) || (wr && FD_ISSET(kv.first, wr)) || (ex && FD_ISSET(kv.first, ex)))
        nodes.push_back({kv.first, kv.second});
    }
  }
  if (nodes.empty())
    return real().select(nfds, rd, wr, ex, tv);
  const int64_t deadline =
      tv ? now_ns() + static_cast<int64_t>(tv->tv_sec) * 1000000000 + static_cast<int64_t>(tv->tv_usec) * 1000 : INT64_MAX;
  fd_set in_r, in_w, in_x;
  FD_ZERO(&in_r);
  FD_ZERO(&in_w);
  FD_ZERO(&in_x);
  if (rd)
    in_r = *rd;
  if (wr)
    in_w = *wr;
  if (ex)
    in_x = *ex;
  for (const auto& nd : nodes) {
    FD_CLR(nd.first, &in_r);
    FD_CLR(nd.first, &in_w);
    FD_CLR(nd.first, &in_x);
  }
  for (;;) {
    fd_set node_r, node_w, node_x;
    FD_ZERO(&node_r);
    FD_ZERO(&node_w);
    FD_ZERO(&node_x);
    int ready = 0;
    int64_t next = INT64_MAX;
    {
      std::lock_guard<std::mutex> guard(e->lock);
      for (const auto& nd : nodes) {
        if (!e->by_fd.count(nd.first))
          continue;
        const short want = static_cast<short>((rd && FD_ISSET(nd.first, rd) ? POLLIN : 0) |
                                              (wr && FD_ISSET(nd.first, wr) ? POLLOUT : 0) | POLLPRI);
        const short ev = node_events(*e, *nd.second, want);
        if (rd && FD_ISSET(nd.first, rd) && (ev & (POLLIN | POLLERR))) {
          FD_SET(nd.first, &node_r);
          ++ready;
        }
        if (wr && FD_ISSET(nd.first, wr) && (ev & (POLLOUT | POLLERR))) {
          FD_SET(nd.first, &node_w);
          ++ready;
        }
        if (ex && FD_ISSET(nd.first, ex) && (ev & POLLPRI)) {
          FD_SET(nd.first, &node_x);
          ++ready;
        }
        next = std::min(next, next_event(*e, *nd.second));
      }
    }
    const int64_t now = now_ns();
    int64_t wait_until = ready ? now : std::min(deadline, next);
    int64_t slice = wait_until > now ? wait_until - now : 0;
    timeval t{static_cast<time_t>(slice / 1000000000), static_cast<suseconds_t>((slice % 1000000000 + 999) / 1000)};
    fd_set r = in_r, w = in_w, x = in_x;
    const int got = real().select(nfds, rd ? &r : nullptr, wr ? &w : nullptr, ex ? &x : nullptr, &t);
    if (got < 0)
      return got;
    if (got > 0 || ready || now_ns() >= deadline) {
      for (int fd = 0; fd < nfds; ++fd) {
        if (rd && FD_ISSET(fd, &node_r))
          FD_SET(fd, &r);
        if (wr && FD_ISSET(fd, &node_w))
          FD_SET(fd, &w);
        if (ex && FD_ISSET(fd, &node_x))
          FD_SET(fd, &x);
      }
      if (rd)
        *rd = r;
      if (wr)
        *wr = w;
      if (ex)
        *ex = x;
      if (tv) {
        const int64_t left = std::max<int64_t>(0, deadline - now_ns());
        tv->tv_sec = static_cast<time_t>(left / 1000000000);
        tv->tv_usec = static_cast<suseconds_t>((left % 1000000000) / 1000);
      }
      return got + ready;
    }
  }
}

}  // namespace vtemu

extern "C" __attribute__((visibility("default"))) int vtemu_reload(void)
{
  using namespace vtemu;
  std::lock_guard<std::mutex> init(g_init_lock);
  if (!g_emu)
    g_emu = new emulator();
  std::lock_guard<std::mutex> guard(g_emu->lock);
  if (!g_emu->by_fd.empty())
    return -1;
  for (auto& d : g_emu->devices) {
    release_memory(*d);
    if (d->record)
      std::fclose(d->record);
    d->record = nullptr;
  }
  load_locked(*g_emu);
  g_state.store(g_emu->devices.empty() ? 1 : 2, std::memory_order_release);
  return static_cast<int>(g_emu->devices.size());
}

extern "C" __attribute__((visibility("default"))) int vtemu_set(const char* path, const char* key, const char* value)
{
  using namespace vtemu;
  emulator* e = emu();
  if (!e || !path || !key || !value)
    return -1;
  std::lock_guard<std::mutex> guard(e->lock);
  device* d = find_path(*e, path);
  if (!d)
    return -1;
  std::string error;
  if (!apply_key(d->cfg, key, value, error)) {
    std::fprintf(stderr, "vtemu: %s\n", error.c_str());
    return -1;
  }
  logf(*e, d, "set %s = %s", key, value);
  return 0;
}

extern "C" __attribute__((visibility("default"))) long vtemu_stat(const char* path, const char* what)
{
  using namespace vtemu;
  emulator* e = emu();
  if (!e || !path || !what)
    return -1;
  std::lock_guard<std::mutex> guard(e->lock);
  device* d = find_path(*e, path);
  if (!d)
    return -1;
  advance(*e, *d);
  const std::string w = what;
  if (w == "played") return d->played;
  if (w == "repeats") return d->repeats;
  if (w == "delivered") return d->delivered;
  if (w == "lost") return d->lost;
  if (w == "queued") return static_cast<long>(d->queued.size());
  if (w == "done") return static_cast<long>(d->done.size());
  if (w == "buffers") return static_cast<long>(d->bufs.size());
  if (w == "mapped") return d->mapped;
  if (w == "opens") return d->opens;
  if (w == "watchdog_fired") return d->watchdog_fired;
  return -1;
}
