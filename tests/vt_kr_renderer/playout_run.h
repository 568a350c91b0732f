#pragma once
// End-to-end runs of the playout element on the board emulator: a board
// configuration written for the run, numbered pictures (and audio ramps,
// VBI, teletext and SCTE-35 buffers) pushed on the element's pads at the
// pace of the output, and what the emulator recorded read back.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/vt_board_formats.h"
#include "renderer_test_util.h"
#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_wire.h"

namespace playout {

// A temporary folder with the board configuration; everything in it is
// removed when the board goes.
class board {
public:
    board()
    {
        char tmpl[] = "/tmp/vt_playout_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        conf = dir + "/board.conf";
    }
    ~board()
    {
        for (const std::string& f : files)
            std::remove(f.c_str());
        std::remove(conf.c_str());
        rmdir(dir.c_str());
    }
    board(const board&) = delete;
    board& operator=(const board&) = delete;
    // Writes the nodes and makes the emulator read them.
    bool configure(const std::string& nodes)
    {
        std::ofstream(conf) << nodes;
        setenv(VT_EMULATOR_CONFIG_ENV, conf.c_str(), 1);
        return !dir.empty() && vtemu_reload() >= 0;
    }
    // A file of the folder, removed with it.
    std::string file(const std::string& name)
    {
        files.push_back(dir + "/" + name);
        return files.back();
    }
    std::string dir, conf;
    std::vector<std::string> files;
};

inline std::uint64_t frame_pts(std::uint64_t k, int fps_n, int fps_d)
{
    return gst_util_uint64_scale(k, static_cast<std::uint64_t>(fps_d) * GST_SECOND, static_cast<std::uint64_t>(fps_n));
}

// The rate a pipeline gives a mode: the two-decimal rates of the board
// table are the 1000/1001 rates.
inline void exact_rate(int mode, int& n, int& d)
{
    const vt_board_rate r = vt_board_formats_full[mode].fps_r;
    if (r.num % r.den == 0) {
        n = r.num / r.den;
        d = 1;
    } else {
        n = static_cast<int>((static_cast<long long>(r.num) * 1001 / r.den + 500) / 1000) * 1000;
        d = 1001;
    }
}

// First audio sample of frame k at 48 kHz.
inline std::uint64_t frame_sample(std::uint64_t k, int fps_n, int fps_d)
{
    return gst_util_uint64_scale(k, 48000ull * static_cast<std::uint64_t>(fps_d), static_cast<std::uint64_t>(fps_n));
}

// The numbered picture k: luma that depends on k and the row, the number in
// the marker blocks of rows 0 and 1 (the first row of each field).
inline std::vector<std::uint8_t> picture(int width, int height, std::uint32_t k)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.data() + static_cast<std::size_t>(y) * width * 2;
        const std::uint8_t luma = static_cast<std::uint8_t>(32 + (k * 7 + static_cast<std::uint32_t>(y) * 3) % 180);
        for (int x = 0; x < width; ++x) {
            row[2 * x] = static_cast<std::uint8_t>(x & 1 ? 160 : 96);
            row[2 * x + 1] = luma;
        }
    }
    vtemu::draw_marker(p.data(), width, k);
    if (height > 1)
        vtemu::draw_marker(p.data() + width * 2, width, k);
    return p;
}

// Hash of rows first, first + step, ... as the recorder hashes a picture.
inline std::uint64_t rows_hash(const std::vector<std::uint8_t>& p, int width, int height, int first, int step)
{
    std::uint64_t h = 1469598103934665603ull;
    for (int y = first; y < height; y += step)
        h = vtemu::fnv1a(p.data() + static_cast<std::size_t>(y) * width * 2, static_cast<std::uint64_t>(width) * 2, h);
    return h;
}

// 16-bit ramp sample of line `line`, channel `ch`, at absolute sample i.
inline std::int16_t ramp(std::uint64_t i, int line, int ch)
{
    return static_cast<std::int16_t>((i * 3 + static_cast<std::uint64_t>(line) * 1000 + static_cast<std::uint64_t>(ch) * 17) &
                                     0xFFFF);
}

struct feed {
    int mode = 2;
    int frames = 20;                   // pictures that must come out
    int extra = 28;                    // more pushed: room for a late start, and the fifo never runs dry
    int audio_lines = 0;
    bool use_vbi = false;
    std::string alsa;
    std::uint32_t latency = 200;
    std::uint64_t vbi_lines[64] = {};
    std::function<std::vector<std::uint8_t>(int)> vbi;        // per frame, with use_vbi
    std::function<GstVideoTimeCode*(int)> timecode;           // per frame VBI buffer, with use_vbi
    std::map<int, std::vector<std::uint8_t>> scte35;          // after frame k
    std::map<int, std::vector<std::uint8_t>> teletext;        // with frame k
    std::string vbi_caps;
};

struct outcome {
    std::vector<vtemu::record> played;  // records of played buffers, in order
    std::string console;
    std::vector<std::pair<std::string, std::string>> stats;
    bool stopped = false;  // PLAYING to NULL returned
};

inline GstBuffer* bytes_buffer(const std::vector<std::uint8_t>& b, GstClockTime pts, GstClockTime dur)
{
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, b.size() ? b.size() : 1, nullptr);
    if (!b.empty())
        gst_buffer_fill(buf, 0, b.data(), b.size());
    else
        gst_buffer_set_size(buf, 0);
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = dur;
    return buf;
}

// Plays `f` on node `path` and returns what was recorded in `record`.
// `played_key` counts buffers: pairs of fields on interlaced multi-planar
// nodes.
inline outcome play(const std::string& path, const std::string& record, const feed& f, bool capture = true)
{
    outcome out;
    vttest::register_renderer();
    const vt_board_format_full& row = vt_board_formats_full[f.mode];
    const int W = row.width, H = row.height;
    int fps_n = 0, fps_d = 0;
    exact_rate(f.mode, fps_n, fps_d);
    GstElement* e = vttest::make_renderer();
    std::uint8_t lines[64] = {};
    for (int i = 0; i < 64; ++i)
        lines[i] = static_cast<std::uint8_t>(f.vbi_lines[i]);
    g_object_set(e, "v4l2", path.c_str(), "mode", static_cast<gulong>(f.mode), "latency", static_cast<gulong>(f.latency),
                 "buffer_capacity", 800ul, "use_pll", FALSE, "number_of_audio_lines",
                 static_cast<gulong>(f.audio_lines), "use_vbi", f.use_vbi ? TRUE : FALSE, "vbi_lines", lines, nullptr);
    if (!f.alsa.empty())
        g_object_set(e, "alsa", f.alsa.c_str(), nullptr);
    if (capture) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
    }
    std::vector<GstHarness*> hs;
    auto harness = [&](const char* pad, const std::string& caps) {
        GstHarness* h = gst_harness_new_with_element(e, pad, nullptr);
        gst_harness_set_src_caps_str(h, caps.c_str());
        hs.push_back(h);
        return h;
    };
    char vcaps[256];
    std::snprintf(vcaps, sizeof vcaps,
                  "video/x-raw, format=UYVY, width=%d, height=%d, framerate=%d/%d, pixel-aspect-ratio=1/1, "
                  "interlace-mode=%s",
                  W, H, fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive");
    GstHarness* v = harness("sink_video", vcaps);
    std::vector<GstHarness*> a;
    for (int l = 0; l < f.audio_lines; ++l)
        a.push_back(harness(("src_audio" + std::to_string(l)).c_str(),
                            "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved"));
    GstHarness* s35 = f.scte35.empty() ? nullptr : harness("sink_scte35", "application/x-scte35");
    GstHarness* ttx = f.teletext.empty() ? nullptr : harness("sink_teletext", "application/x-teletext");
    GstHarness* vb = f.use_vbi ? harness("sink_vbi", f.vbi_caps) : nullptr;
    // Every buffer made before the clock starts: a loaded machine must not
    // make the feed slower than the output.
    const int total = f.frames + f.extra;
    std::vector<GstBuffer*> pictures;
    std::vector<std::vector<GstBuffer*>> sound(static_cast<std::size_t>(total));
    for (int k = 0; k < total; ++k) {
        const std::uint64_t pts = frame_pts(k, fps_n, fps_d);
        const std::uint64_t dur = frame_pts(k + 1, fps_n, fps_d) - pts;
        pictures.push_back(bytes_buffer(picture(W, H, static_cast<std::uint32_t>(k)), pts, dur));
        const std::uint64_t s0 = frame_sample(k, fps_n, fps_d), s1 = frame_sample(k + 1, fps_n, fps_d);
        for (int l = 0; l < f.audio_lines; ++l) {
            std::vector<std::uint8_t> pcm((s1 - s0) * 4);
            for (std::uint64_t i = s0; i < s1; ++i)
                for (int c = 0; c < 2; ++c) {
                    const std::int16_t x = ramp(i, l, c);
                    std::memcpy(&pcm[(i - s0) * 4 + 2 * c], &x, 2);
                }
            sound[static_cast<std::size_t>(k)].push_back(bytes_buffer(
                pcm, gst_util_uint64_scale(s0, GST_SECOND, 48000), gst_util_uint64_scale(s1 - s0, GST_SECOND, 48000)));
        }
    }
    for (GstHarness* h : hs)
        gst_harness_play(h);

    const auto start = std::chrono::steady_clock::now();
    // Paced from the first picture: the output starts once `latency` is
    // queued and then runs that far behind the feed.
    const auto lead = std::chrono::milliseconds(0);
    for (int k = 0; k < total; ++k) {
        const std::uint64_t pts = frame_pts(k, fps_n, fps_d);
        const std::uint64_t dur = frame_pts(k + 1, fps_n, fps_d) - pts;
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(pts) - lead);
        // Audio first: the frame is complete when its picture arrives.
        for (int l = 0; l < f.audio_lines; ++l)
            gst_harness_push(a[static_cast<std::size_t>(l)], sound[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)]);
        if (vb) {
            GstBuffer* b = bytes_buffer(f.vbi ? f.vbi(k) : std::vector<std::uint8_t>{}, pts, dur);
            if (f.timecode) {
                GstVideoTimeCode* tc = f.timecode(k);
                if (tc) {
                    gst_buffer_add_video_time_code_meta(b, tc);
                    gst_video_time_code_free(tc);
                }
            }
            gst_harness_push(vb, b);
        }
        auto t = f.teletext.find(k);
        if (ttx && t != f.teletext.end())
            gst_harness_push(ttx, bytes_buffer(t->second, pts, dur));
        gst_harness_push(v, pictures[static_cast<std::size_t>(k)]);
        auto s = f.scte35.find(k);
        if (s35 && s != f.scte35.end())
            gst_harness_push(s35, bytes_buffer(s->second, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE));
    }
    // Stop while the output is still half its latency behind the feed: the
    // fifos never run dry (no restart, which would reopen the devices).
    std::this_thread::sleep_for(std::chrono::milliseconds(f.latency / 2));
    vt_renderer* engine = vttest::engine_of(e);
    out.stats = engine->get_statistics()->get_items();
    out.stopped = gst_element_set_state(e, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS;
    for (GstHarness* h : hs)
        gst_harness_teardown(h);
    gst_object_unref(e);
    if (capture) {
        std::fflush(stdout);
        out.console = ::testing::internal::GetCapturedStdout();
    }
    for (auto& r : vtemu::read_records(record))
        if (r.header.buffer >= 0 && !(r.header.flags & vtemu::record_repeat))
            out.played.push_back(std::move(r));
    return out;
}

inline std::string stat(const outcome& o, const std::string& name)
{
    for (const auto& p : o.stats)
        if (p.first == name)
            return p.second;
    return "<missing>";
}

}  // namespace playout
