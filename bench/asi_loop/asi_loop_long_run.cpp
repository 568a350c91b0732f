// Long run of the ASI loop: a generated constant-rate stream (PCR every
// ~20 ms, a serial number in every packet) paced by the pipeline clock
// (appsrc ! clocksync) into vt_asi_renderer, through the emulator's ASI
// cable, out of vtasicapture into a checker. Prints a line every minute and
// a verdict at the end. Arguments: seconds, bit rate, time-control.
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tests/asi_loop/ts_pcr.h"
#include "tests/emulator/vtemu.h"
#include "vt_common/vt_base_statistics.h"

namespace {

constexpr const char* kOut = "/dev/vtloop-bench-out";
constexpr const char* kIn = "/dev/vtloop-bench-in";

std::uint64_t g_rate = 50000000;

// Time of packet n on the stream's own clock: ns and 27 MHz ticks.
std::uint64_t packet_ns(std::uint64_t n)
{
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * 1504000000000ULL / g_rate);
}
std::uint64_t packet_pcr(std::uint64_t n)
{
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * 1504ULL * 27000000ULL / g_rate);
}

void make_packet(std::uint8_t* p, std::uint64_t n, std::uint8_t* cc, std::uint64_t pcr_every)
{
    std::memset(p, 0xFF, 188);
    const bool pcr = n % pcr_every == 0;
    const std::uint16_t pid = pcr ? 0x100 : 0x101;
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>(pid >> 8);
    p[2] = static_cast<std::uint8_t>(pid);
    std::size_t pos = 4;
    if (pcr) {
        const std::uint64_t v = packet_pcr(n) % ((std::uint64_t(1) << 33) * 300);
        p[3] = static_cast<std::uint8_t>(0x30 | (cc[0]++ & 0x0F));
        p[4] = 7;
        p[5] = 0x10;
        asiloop::put_pcr(p + 6, v);
        pos = 12;
    } else {
        p[3] = static_cast<std::uint8_t>(0x10 | (cc[1]++ & 0x0F));
    }
    for (int b = 0; b < 8; ++b)
        p[pos + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(n >> (56 - 8 * b));
}

std::uint64_t serial_of(const std::uint8_t* p)
{
    const std::size_t pos = (p[3] & 0x20) ? 5u + p[4] : 4u;
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b)
        v = v << 8 | p[pos + static_cast<std::size_t>(b)];
    return v;
}

struct checker {
    std::mutex lock;
    std::uint64_t packets = 0, lost = 0, repeated = 0, next = 0;
    bool started = false;
    double offset_sum = 0;  // ms, per buffer, over the current minute
    std::uint64_t offset_n = 0;
};

void on_handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
    auto* c = static_cast<checker*>(data);
    GstMapInfo info;
    if (!gst_buffer_map(buffer, &info, GST_MAP_READ))
        return;
    std::lock_guard<std::mutex> guard(c->lock);
    for (std::size_t at = 0; at + 188 <= info.size; at += 188) {
        const std::uint64_t s = serial_of(info.data + at);
        if (at == 0 && GST_BUFFER_PTS_IS_VALID(buffer)) {
            c->offset_sum += (static_cast<double>(GST_BUFFER_PTS(buffer)) - static_cast<double>(packet_ns(s))) / 1e6;
            ++c->offset_n;
        }
        if (!c->started) {
            c->started = true;
        } else if (s > c->next) {
            c->lost += s - c->next;
            std::fprintf(stderr, "gap: %llu packets missing before serial %llu\n",
                         static_cast<unsigned long long>(s - c->next), static_cast<unsigned long long>(s));
        } else if (s < c->next) {
            ++c->repeated;
            continue;
        }
        c->next = s + 1;
        ++c->packets;
    }
    gst_buffer_unmap(buffer, &info);
}

// How late buffers reach the renderer against the pipeline clock (ms, the
// largest over the current minute): past the renderer's latency, what the
// buffer carries is due before it arrives.
struct lateness {
    std::mutex lock;
    double max_ms = 0;
};

GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement* e = gst_pad_get_parent_element(pad);
    if (!e)
        return GST_PAD_PROBE_OK;
    GstClock* clock = gst_element_get_clock(e);
    if (clock && GST_BUFFER_PTS_IS_VALID(b)) {
        const double late =
            (static_cast<double>(gst_clock_get_time(clock)) - static_cast<double>(gst_element_get_base_time(e)) -
             static_cast<double>(GST_BUFFER_PTS(b))) /
            1e6;
        auto* l = static_cast<lateness*>(data);
        std::lock_guard<std::mutex> guard(l->lock);
        l->max_ms = std::max(l->max_ms, late);
    }
    if (clock)
        gst_object_unref(clock);
    gst_object_unref(e);
    return GST_PAD_PROBE_OK;
}

std::string statistic(GstElement* e, const char* name)
{
    gpointer p = nullptr;
    g_object_get(e, "statistics", &p, nullptr);
    if (p)
        for (const auto& kv : static_cast<vt_base_statistics*>(p)->get_items())
            if (kv.first == name)
                return kv.second;
    return "?";
}

long rss_kib()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const long seconds = argc > 1 ? std::atol(argv[1]) : 3600;
    g_rate = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000000;
    const unsigned time_control = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;

    char conf[] = "/tmp/vt-asi-long-run-XXXXXX";
    const int fd = mkstemp(conf);
    if (fd < 0)
        return 2;
    const std::string text =
        std::string("[node ") + kOut + "]\nkind = asi-out\n[node " + kIn + "]\nkind = asi-in\nloop = " + kOut + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return 2;
    close(fd);
    setenv(VT_EMULATOR_CONFIG_ENV, conf, 1);
    vtemu_reload();

    gst_init(&argc, &argv);
    for (const char* file : {VT_ASI_RENDERER_PLUGIN, VT_ASI_CAPTURE_PLUGIN}) {
        GError* error = nullptr;
        GstPlugin* p = gst_plugin_load_file(file, &error);
        if (!p) {
            std::fprintf(stderr, "%s: %s\n", file, error ? error->message : "?");
            return 2;
        }
        gst_object_unref(p);
    }

    checker check;
    GstElement* cap = gst_parse_launch(
        (std::string("vtasicapture v4l2=") + kIn + " ! fakesink name=sink sync=false signal-handoffs=true").c_str(),
        nullptr);
    GstElement* play = gst_parse_launch(
        (std::string("appsrc name=src format=time is-live=false block=true max-bytes=2000000 "
                     "caps=video/mpegts,systemstream=true ! clocksync ! vt_asi_renderer name=play v4l2=") +
         kOut + " latency=200 time-control=" + std::to_string(time_control))
            .c_str(),
        nullptr);
    if (!cap || !play)
        return 2;
    lateness late;
    GstElement* renderer = gst_bin_get_by_name(GST_BIN(play), "play");
    GstPad* rpad = gst_element_get_static_pad(renderer, "sink");
    gst_pad_add_probe(rpad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, &late, nullptr);
    gst_object_unref(rpad);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(cap), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &check);
    gst_object_unref(sink);
    gst_element_set_state(cap, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gst_element_set_state(play, GST_STATE_PLAYING);

    GstElement* src = gst_bin_get_by_name(GST_BIN(play), "src");
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const std::uint64_t per_buffer = 70;
        const std::uint64_t pcr_every = std::max<std::uint64_t>(1, g_rate / 1504 / 50);  // ~20 ms
        std::uint8_t cc[2] = {0, 0};
        for (std::uint64_t n = 0; !stop.load(); n += per_buffer) {
            GstBuffer* b = gst_buffer_new_allocate(nullptr, per_buffer * 188, nullptr);
            GstMapInfo info;
            gst_buffer_map(b, &info, GST_MAP_WRITE);
            for (std::uint64_t i = 0; i < per_buffer; ++i)
                make_packet(info.data + 188 * i, n + i, cc, pcr_every);
            gst_buffer_unmap(b, &info);
            GST_BUFFER_PTS(b) = packet_ns(n);
            GstFlowReturn ret = GST_FLOW_OK;
            g_signal_emit_by_name(src, "push-buffer", b, &ret);
            gst_buffer_unref(b);
            if (ret != GST_FLOW_OK)
                break;
        }
    });

    std::printf("minute  packets_captured  lost  repeated  offset_ms  drift_ms  rss_kib  cpu_s_per_s  input_late_ms  "
                "hw_skips  ts_skips\n");
    double first_offset = 0;
    bool have_first = false;
    long rss_first = 0;
    double max_drift = 0;
    double cpu_last = cpu_seconds();
    std::uint64_t lost = 0, repeated = 0;
    const long minutes = (seconds + 59) / 60;
    for (long m = 1; m <= minutes; ++m) {
        const long span = std::min<long>(60, seconds - (m - 1) * 60);
        std::this_thread::sleep_for(std::chrono::seconds(span));
        double offset = 0;
        std::uint64_t packets = 0;
        {
            std::lock_guard<std::mutex> guard(check.lock);
            offset = check.offset_n ? check.offset_sum / static_cast<double>(check.offset_n) : 0;
            check.offset_sum = 0;
            check.offset_n = 0;
            packets = check.packets;
            lost = check.lost;
            repeated = check.repeated;
        }
        if (!have_first) {
            first_offset = offset;
            rss_first = rss_kib();
            have_first = true;
        }
        const double drift = offset - first_offset;
        max_drift = std::max(max_drift, std::abs(drift));
        const double cpu = cpu_seconds();
        double late_ms = 0;
        {
            std::lock_guard<std::mutex> guard(late.lock);
            late_ms = late.max_ms;
            late.max_ms = 0;
        }
        std::printf("%6ld  %16llu  %4llu  %8llu  %9.3f  %8.3f  %7ld  %11.3f  %13.1f  %8s  %8s\n", m,
                    static_cast<unsigned long long>(packets), static_cast<unsigned long long>(lost),
                    static_cast<unsigned long long>(repeated), offset, drift, rss_kib(),
                    (cpu - cpu_last) / static_cast<double>(span), late_ms,
                    statistic(renderer, "Skip HW frames").c_str(), statistic(renderer, "Skip TS packets").c_str());
        std::fflush(stdout);
        cpu_last = cpu;
    }
    const long rss_growth = rss_kib() - rss_first;
    stop = true;
    gst_element_set_state(play, GST_STATE_NULL);
    producer.join();
    gst_object_unref(src);
    gst_object_unref(renderer);
    gst_element_set_state(cap, GST_STATE_NULL);
    gst_object_unref(play);
    gst_object_unref(cap);
    unlink(conf);
    // One 20 ms block of stamp granularity; memory within 8 MiB of the first minute.
    const bool pass = lost == 0 && repeated == 0 && max_drift < 20.0 && rss_growth < 8192;
    std::printf("%s: lost %llu, repeated %llu, max drift %.3f ms, memory growth %ld KiB\n", pass ? "PASS" : "FAIL",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(repeated), max_drift,
                rss_growth);
    return pass ? 0 : 1;
}
