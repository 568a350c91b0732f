// Long run of the playout element: 1080i25 UYVY with two stereo audio lines,
// fed live (one frame and its sound every 40 ms by CLOCK_MONOTONIC) into
// vtkrrenderer on the emulated multi-planar output node, for a given time.
// The emulator's recording of what reached the wire is read as it is
// written (through a pipe: an hour of embedded audio would fill gigabytes):
// every field carries the number of its picture in its first row and the
// element's embedded audio words, each sample of a ramp that names its own
// sample index. The A/V offset is the first sample of a field against the
// first sample that field's picture owns, in samples; a drifting output
// shows it moving. Repeated slots (the wire got no fresh buffer) and fields
// missing between two played ones are counted; the resident memory is read
// at the start, every report and the end.
//
//   soak_playout [seconds=3600] [report every n seconds=60] [use_pll=1]
//
// The element keeps eight device buffers queued (hw-buffers=8): on a shared,
// loaded machine three would let a late playout thread miss slots.
//
// Exit status 0 when the offset never moved, nothing was repeated, dropped or
// silent after the first minute (the output starts meanwhile, and the fifo's
// slots are touched for the first time as its depth varies), and the
// resident memory did not grow by more than 4 MiB from then to the end.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_record.h"

extern "C" void gst_plugin_vtkrrenderer_register(void);

namespace {

constexpr const char* kNode = "/dev/vtsoak-mplane0";
constexpr int kMode = 2;  // 1920x1080 50i (25 frames)
constexpr int kWidth = 1920, kHeight = 1080, kLines = 2;
constexpr std::uint64_t kFrameNs = 40000000;
constexpr std::uint64_t kSamplesPerFrame = 1920;
constexpr std::uint64_t kSamplesPerField = kSamplesPerFrame / 2;
constexpr guint kPictures = 4, kBlocks = 8;

std::int64_t mono_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long rss_kib()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// The 16-bit ramp of line l, channel c at sample i, and the sample index it
// gives back (43691 is the inverse of 3 modulo 65536).
std::int16_t ramp(std::uint64_t i, int line, int ch)
{
    return static_cast<std::int16_t>(
        (i * 3 + static_cast<std::uint64_t>(line) * 1000 + static_cast<std::uint64_t>(ch) * 17) & 0xFFFF);
}
long ramp_index(std::uint16_t word, int channel)
{
    const std::uint16_t x = static_cast<std::uint16_t>(word - (channel / 2) * 1000 - (channel % 2) * 17);
    return static_cast<long>((x * 43691ull) & 0xFFFF);
}

// What the wire showed, as the reader found it.
struct wire_counts {
    long fields = 0, repeats = 0, dropped = 0, bad_audio = 0;
    bool have_offset = false;
    long first_offset = 0, last_offset = 0, min_offset = LONG_MAX, max_offset = LONG_MIN;
    // Since the last report.
    long window_min = LONG_MAX, window_max = LONG_MIN;
};
struct wire_state : wire_counts {
    std::mutex lock;
    wire_counts copy()
    {
        std::lock_guard<std::mutex> g(lock);
        return *this;
    }
};

// Reads the recorder's records from the pipe until told to stop.
class wire_reader {
public:
    wire_reader(int fd, wire_state& w) : m_fd(fd), m_wire(w) {}
    void run(const std::atomic<bool>& stop)
    {
        std::vector<std::uint8_t> buf;
        buf.reserve(1 << 20);
        std::vector<std::uint8_t> chunk(1 << 16);
        while (!stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(m_fd, chunk.data(), chunk.size());
            if (n <= 0)
                continue;
            buf.insert(buf.end(), chunk.begin(), chunk.begin() + n);
            std::size_t used = 0;
            while (true) {
                const std::size_t r = parse(buf.data() + used, buf.size() - used);
                if (r == 0)
                    break;
                used += r;
            }
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
        }
    }

private:
    // One whole record at p: its length, or 0 while it is incomplete.
    std::size_t parse(const std::uint8_t* p, std::size_t n)
    {
        if (n < sizeof(vtemu::record_header))
            return 0;
        vtemu::record_header h;
        std::memcpy(&h, p, sizeof h);
        std::size_t at = h.header_size;
        const std::uint8_t* audio = nullptr;
        std::size_t audio_bytes = 0;
        for (std::uint32_t b = 0; b < h.blobs; ++b) {
            if (n < at + sizeof(vtemu::blob_header))
                return 0;
            vtemu::blob_header bh;
            std::memcpy(&bh, p + at, sizeof bh);
            at += sizeof bh;
            if (n < at + bh.size)
                return 0;
            if (bh.type == static_cast<std::uint32_t>(vtemu::blob_type::audio)) {
                audio = p + at;
                audio_bytes = bh.size;
            }
            at += bh.size;
        }
        take(h, audio, audio_bytes);
        return at;
    }

    void take(const vtemu::record_header& h, const std::uint8_t* audio, std::size_t bytes)
    {
        std::lock_guard<std::mutex> g(m_wire.lock);
        if (h.flags & vtemu::record_repeat) {
            ++m_wire.repeats;
            return;
        }
        if (!(h.flags & vtemu::record_marker))
            return;
        ++m_wire.fields;
        const long field = h.field == V4L2_FIELD_BOTTOM ? 1 : 0;
        const long index = static_cast<long>(h.marker) * 2 + field;
        if (m_last_index >= 0 && index > m_last_index + 1)
            m_wire.dropped += index - m_last_index - 1;
        m_last_index = index;
        const std::size_t channels = h.audio_channels ? h.audio_channels : 4;
        if (!audio || bytes < 4 * channels) {
            ++m_wire.bad_audio;
            return;
        }
        // Every channel of the field's first sample period must name the same
        // sample; its distance from the picture's own first sample is the offset.
        long sample = -1;
        for (std::size_t c = 0; c < 2 * kLines; ++c) {
            std::uint32_t w;
            std::memcpy(&w, audio + 4 * c, 4);
            const long i = ramp_index(static_cast<std::uint16_t>(w >> 8), static_cast<int>(c));
            if (c == 0)
                sample = i;
            else if (i != sample)
                sample = -1;
        }
        if (sample < 0) {
            ++m_wire.bad_audio;
            return;
        }
        const std::uint64_t own = h.marker * kSamplesPerFrame + static_cast<std::uint64_t>(field) * kSamplesPerField;
        long offset = (sample - static_cast<long>(own & 0xFFFF)) & 0xFFFF;
        if (offset >= 0x8000)
            offset -= 0x10000;
        if (!m_wire.have_offset) {
            m_wire.have_offset = true;
            m_wire.first_offset = offset;
        }
        m_wire.last_offset = offset;
        m_wire.min_offset = std::min(m_wire.min_offset, offset);
        m_wire.max_offset = std::max(m_wire.max_offset, offset);
        m_wire.window_min = std::min(m_wire.window_min, offset);
        m_wire.window_max = std::max(m_wire.window_max, offset);
    }

    int m_fd;
    wire_state& m_wire;
    long m_last_index = -1;
};

// Buffers of a fixed pool: in steady state the feed allocates nothing, so
// the memory figures are the element's.
GstBufferPool* make_pool(gsize size, guint count)
{
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(size), count, count);
    gst_buffer_pool_set_config(pool, config);
    gst_buffer_pool_set_active(pool, TRUE);
    return pool;
}

void fill_picture(GstBuffer* b, std::uint32_t k)
{
    GstMapInfo m;
    if (!gst_buffer_map(b, &m, GST_MAP_WRITE))
        return;
    // The background once per buffer (the pool hands it back as it was).
    if (m.data[2 * kWidth * 4 + 1] != 0x51) {
        for (gsize i = 0; i < m.size; i += 2) {
            m.data[i] = static_cast<guint8>(i & 2 ? 160 : 96);
            m.data[i + 1] = 0x51;
        }
    }
    vtemu::draw_marker(m.data, kWidth, k);
    vtemu::draw_marker(m.data + kWidth * 2, kWidth, k);
    gst_buffer_unmap(b, &m);
}

void fill_sound(GstBuffer* b, std::uint64_t first, int line)
{
    GstMapInfo m;
    if (!gst_buffer_map(b, &m, GST_MAP_WRITE))
        return;
    auto* s = reinterpret_cast<std::int16_t*>(m.data);
    for (std::uint64_t i = 0; i < kSamplesPerFrame; ++i)
        for (int c = 0; c < 2; ++c)
            s[i * 2 + static_cast<std::uint64_t>(c)] = ramp(first + i, line, c);
    gst_buffer_unmap(b, &m);
}

void report(double seconds, std::uint64_t fed, wire_state& w, long rss)
{
    std::lock_guard<std::mutex> g(w.lock);
    std::printf("%8.0f s  fed %8llu  fields %9ld  repeated %4ld  dropped %4ld  A/V offset %+ld samples (%+ld..%+ld)  "
                "RSS %ld KiB\n",
                seconds, static_cast<unsigned long long>(fed), w.fields, w.repeats, w.dropped, w.last_offset,
                w.window_min == LONG_MAX ? 0 : w.window_min, w.window_max == LONG_MIN ? 0 : w.window_max, rss);
    std::fflush(stdout);
    w.window_min = LONG_MAX;
    w.window_max = LONG_MIN;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const long seconds = argc > 1 ? std::atol(argv[1]) : 3600;
    const long every = argc > 2 ? std::atol(argv[2]) : 60;
    const bool use_pll = argc > 3 ? std::atoi(argv[3]) != 0 : true;
    if (seconds <= 0 || every <= 0) {
        std::fprintf(stderr, "usage: %s [seconds] [report every n seconds] [use_pll 0|1]\n", argv[0]);
        return 2;
    }
    gst_plugin_vtkrrenderer_register();

    vtemu::harness::temp_dir dir("vt-playout-soak");
    const std::string fifo = dir.file("wire.rec");
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 2;
    }
    // Read and write: the open never waits for the recorder, and the pipe
    // never reports an end while the recorder reopens it.
    const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        return 2;
    }
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    const std::string conf = dir.file("board.conf");
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
        std::fprintf(f,
                     "drift_ppm = 0\n[node %s]\nkind = sdi-out-mplane\nmode = %d\nrecord = %s\nrecord_picture = none\n",
                     kNode, kMode, fifo.c_str());
        std::fclose(f);
    }
    setenv(VT_EMULATOR_CONFIG_ENV, conf.c_str(), 1);
    if (vtemu_reload() < 0) {
        std::fprintf(stderr, "the emulator did not load %s\n", conf.c_str());
        return 2;
    }

    wire_state wire;
    wire_reader reader(fd, wire);
    std::atomic<bool> stop{false};
    std::thread reading([&] { reader.run(stop); });

    const std::string video_caps =
        "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1,pixel-aspect-ratio=1/1,"
        "interlace-mode=interleaved";
    const std::string audio_caps = "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";
    std::string desc = "appsrc name=v is-live=true format=time caps=\"" + video_caps +
                       "\" ! vtkrrenderer name=r v4l2=" + kNode + " mode=" + std::to_string(kMode) +
                       " number_of_audio_lines=2 latency=400 buffer_capacity=2000 hw-buffers=8 use_pll=" +
                       (use_pll ? "true" : "false");
    for (int l = 0; l < kLines; ++l)
        desc += " appsrc name=a" + std::to_string(l) + " is-live=true format=time caps=\"" + audio_caps +
                "\" ! r.src_audio" + std::to_string(l);
    GError* err = nullptr;
    GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
    if (!pipe) {
        std::fprintf(stderr, "%s\n", err ? err->message : "no pipeline");
        return 2;
    }
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipe), "v");
    GstElement* a[kLines] = {gst_bin_get_by_name(GST_BIN(pipe), "a0"), gst_bin_get_by_name(GST_BIN(pipe), "a1")};
    GstBufferPool* pictures = make_pool(static_cast<gsize>(kWidth) * kHeight * 2, kPictures);
    GstBufferPool* blocks[kLines] = {make_pool(kSamplesPerFrame * 4, kBlocks),
                                     make_pool(kSamplesPerFrame * 4, kBlocks)};
    gst_element_set_state(pipe, GST_STATE_PLAYING);

    std::printf("playing 1080i25 UYVY with %d audio lines on %s for %ld s, use_pll=%d\n", kLines, kNode, seconds,
                use_pll ? 1 : 0);
    const long rss_start = rss_kib();
    std::printf("RSS at the start: %ld KiB\n", rss_start);
    const std::int64_t t0 = mono_ns();
    const std::uint64_t total = static_cast<std::uint64_t>(seconds) * 25;
    const std::uint64_t settled = total >= 3000 ? 1500 : total / 2;
    // The offset at the start and the memory once the fifos have filled.
    // The offset, repeats, drops and memory once the output has settled:
    // after the first minute (half the run when it is shorter than two).
    wire_counts warm;
    long rss_warm = -1;
    bool warmed = false;
    std::int64_t next_report = t0 + static_cast<std::int64_t>(every) * 1000000000LL;
    std::uint64_t k = 0;
    bool failed = false;
    for (; k < total; ++k) {
        const std::int64_t due = t0 + static_cast<std::int64_t>(k * kFrameNs);
        const timespec at{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        GstBuffer* pic = nullptr;
        if (gst_buffer_pool_acquire_buffer(pictures, &pic, nullptr) != GST_FLOW_OK) {
            failed = true;
            break;
        }
        fill_picture(pic, static_cast<std::uint32_t>(k));
        GST_BUFFER_PTS(pic) = k * kFrameNs;
        GST_BUFFER_DURATION(pic) = kFrameNs;
        if (gst_app_src_push_buffer(GST_APP_SRC(v), pic) != GST_FLOW_OK) {
            failed = true;
            break;
        }
        for (int l = 0; l < kLines; ++l) {
            GstBuffer* s = nullptr;
            if (gst_buffer_pool_acquire_buffer(blocks[l], &s, nullptr) != GST_FLOW_OK) {
                failed = true;
                break;
            }
            fill_sound(s, k * kSamplesPerFrame, l);
            GST_BUFFER_PTS(s) = k * kFrameNs;
            GST_BUFFER_DURATION(s) = kFrameNs;
            gst_app_src_push_buffer(GST_APP_SRC(a[l]), s);
        }
        if (k == settled) {
            rss_warm = rss_kib();
            warm = wire.copy();
            warmed = true;
        }
        const std::int64_t now = mono_ns();
        if (now >= next_report) {
            report(static_cast<double>(now - t0) / 1e9, k + 1, wire, rss_kib());
            next_report += static_cast<std::int64_t>(every) * 1000000000LL;
        }
        if (GstMessage* m = gst_bus_pop_filtered(GST_ELEMENT_BUS(pipe), GST_MESSAGE_ERROR)) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            std::fprintf(stderr, "error: %s\n", e ? e->message : "?");
            if (e)
                g_error_free(e);
            gst_message_unref(m);
            failed = true;
            break;
        }
    }
    // The numbers as the feed ends: what the output still holds runs out
    // after that, and its repeats are no fault.
    const long rss_end = rss_kib();
    const wire_counts last = wire.copy();
    report(static_cast<double>(mono_ns() - t0) / 1e9, k, wire, rss_end);
    gst_element_set_state(pipe, GST_STATE_NULL);
    stop = true;
    reading.join();
    close(fd);
    gst_object_unref(v);
    for (GstElement* e : a)
        gst_object_unref(e);
    gst_object_unref(pipe);
    gst_buffer_pool_set_active(pictures, FALSE);
    gst_object_unref(pictures);
    for (GstBufferPool* p : blocks) {
        gst_buffer_pool_set_active(p, FALSE);
        gst_object_unref(p);
    }

    const long start_offset = warm.have_offset ? warm.last_offset : last.first_offset;
    const long drift = last.last_offset - start_offset;
    std::printf("\nsummary after %llu frames fed:\n", static_cast<unsigned long long>(k));
    std::printf("  fields played %ld, repeated slots %ld, fields dropped %ld, fields without the ramp %ld\n",
                last.fields, last.repeats, last.dropped, last.bad_audio);
    std::printf("  of them after %.0f s: %ld repeated, %ld dropped, %ld without the ramp\n",
                static_cast<double>(settled) / 25.0, last.repeats - warm.repeats, last.dropped - warm.dropped,
                last.bad_audio - warm.bad_audio);
    std::printf("  A/V offset: %+ld samples at %.0f s, %+ld at the end (range %+ld..%+ld over the run): drift %+ld "
                "samples\n",
                start_offset, static_cast<double>(settled) / 25.0, last.last_offset,
                last.min_offset == LONG_MAX ? 0 : last.min_offset, last.max_offset == LONG_MIN ? 0 : last.max_offset,
                drift);
    std::printf("  RSS: %ld KiB at the start, %ld KiB at %.0f s, %ld KiB at the end (%+ld KiB)\n", rss_start, rss_warm,
                static_cast<double>(settled) / 25.0, rss_end, rss_end - rss_warm);
    const bool ok = !failed && warmed && last.have_offset && drift == 0 && last.min_offset == last.max_offset &&
                    last.dropped == warm.dropped && last.repeats == warm.repeats && last.bad_audio == warm.bad_audio &&
                    rss_end - rss_warm <= 4096;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
