#pragma once
// End-to-end runs of the playout element on the board emulator: a board
// configured for the run, numbered pictures (and audio ramps, VBI, teletext
// and SCTE-35 buffers) pushed on the element's pads, and what the emulator
// recorded read back.
//
// What these runs prove is content, order and completeness, not speed: the
// board clock runs a few times slower than real time (the emulator's
// "slowdown"), so that a loaded machine or a sanitizer build, where the
// element may take longer than a slot for a frame, still sees every slot
// filled. The whole stream is handed over before the output reaches it (the
// fifos hold all of it), so the feed is never what runs late either.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/vt_board_formats.h"
#include "renderer_test_util.h"
#include "tests/common/bus_error.h"
#include "tests/common/gst_wait.h"
#include "tests/common/sdi_media.h"
#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_wire.h"

namespace playout {

using sdimedia::bytes_buffer;
using sdimedia::exact_rate;
using sdimedia::frame_pts;
using sdimedia::frame_sample;
using sdimedia::picture;

// A board slot lasts at least this long in real time, whatever the mode.
// Right after the output starts, each of the first buffers must be filled
// within one slot; a sanitizer build works several times slower.
#ifdef VT_SANITIZED_BUILD
constexpr long long kSlotMs = 400;
#else
constexpr long long kSlotMs = 150;
#endif

// How many times slower than real time the board runs for a mode.
inline int slowdown_for(int mode)
{
    int n = 0, d = 0;
    exact_rate(mode, n, d);
    return static_cast<int>((kSlotMs * n + 1000ll * d - 1) / (1000ll * d));
}

// The recorder's hash of rows first, first + step, ... of a picture, as a
// buffer holding just those rows is hashed.
inline std::uint64_t rows_hash(const std::vector<std::uint8_t>& p, int width, int height, int first, int step)
{
    std::vector<std::uint8_t> rows;
    rows.reserve(p.size() / static_cast<std::size_t>(step));
    for (int y = first; y < height; y += step) {
        const auto* r = p.data() + static_cast<std::size_t>(y) * width * 2;
        rows.insert(rows.end(), r, r + static_cast<std::size_t>(width) * 2);
    }
    return vtemu::picture_hash(rows.data(), rows.size());
}

// 16-bit ramp sample of line `line`, channel `ch`, at absolute sample i.
inline std::int16_t ramp(std::uint64_t i, int line, int ch)
{
    return static_cast<std::int16_t>(
        (i * 3 + static_cast<std::uint64_t>(line) * 1000 + static_cast<std::uint64_t>(ch) * 17) & 0xFFFF);
}

// The sample index a ramp word carries, checked on every channel of the
// frame: -1 when the channels disagree (not a ramp frame).
inline std::int64_t ramp_index(const std::int16_t* frame, int lines)
{
    std::int64_t index = -1;
    for (int ch = 0; ch < 2 * lines; ++ch) {
        // 43691 is the inverse of 3 modulo 65536.
        const std::uint16_t x = static_cast<std::uint16_t>(frame[ch] - (ch / 2) * 1000 - (ch % 2) * 17);
        const std::int64_t i = static_cast<std::int64_t>((x * 43691ull) & 0xFFFF);
        if (ch == 0)
            index = i;
        else if (i != index)
            return -1;
    }
    return index;
}

// The emulated nodes of one run in a folder of their own.
class board {
public:
    board() : dir("vt_playout") {}
    std::string file(const std::string& name) const { return dir.file(name); }

    // The single-planar video node with its VBI node; `more` adds keys to
    // the video node (faults).
    bool single_planar(int mode, int slowdown = 0,
                       const std::function<void(vtemu::harness::board_config&)>& more = nullptr)
    {
        path = "/dev/vtp_video0";
        rec = file("video.rec");
        vbi_rec = file("vbi.rec");
        vtemu::harness::board_config cfg;
        cfg.slowdown(slowdown > 0 ? slowdown : slowdown_for(mode));
        cfg.node(path, vtemu::kind::sdi_out).mode(mode).record(rec);
        if (more)
            more(cfg);
        cfg.node("/dev/vtp_vbi0", vtemu::kind::sdi_out_vbi).video(path).record(vbi_rec);
        return cfg.load(dir);
    }
    bool multi_planar(int mode, int slowdown = 0,
                      const std::function<void(vtemu::harness::board_config&)>& more = nullptr)
    {
        path = "/dev/vtp_mplane0";
        rec = file("mplane.rec");
        vtemu::harness::board_config cfg;
        cfg.slowdown(slowdown > 0 ? slowdown : slowdown_for(mode));
        cfg.node(path, vtemu::kind::sdi_out_mplane).mode(mode).record(rec);
        if (more)
            more(cfg);
        return cfg.load(dir);
    }

    vtemu::harness::temp_dir dir;
    std::string path, rec, vbi_rec;
};

struct feed {
    int mode = 2;
    int frames = 12;  // pictures that must come out in order
    int extra = 12;   // more pushed, so the fifos never run dry before the end
    int audio_lines = 0;
    bool use_vbi = false;
    std::string alsa;
    // The output starts once this much is queued (0: the whole stream, so
    // that the feed and the output never compete).
    std::uint32_t latency_frames = 0;
    // Frames the element queues ahead of the wire: the time a loaded
    // machine may keep the playout thread from running without a slot going
    // out empty.
    unsigned long hw_buffers = 6;
    unsigned timecode_type = 0;
    std::uint8_t vbi_lines[64] = {};
    std::function<std::vector<std::uint8_t>(int)> vbi;  // per frame, with use_vbi
    std::function<GstVideoTimeCode*(int)> timecode;     // per frame VBI buffer, with use_vbi
    std::map<int, std::vector<std::uint8_t>> scte35;    // after frame k
    std::map<int, std::vector<std::uint8_t>> teletext;  // with frame k
    std::string vbi_caps = "application/x-vbi";
    // Played buffers to wait for before stopping (0: enough for `frames`).
    long wait_played = 0;
    std::chrono::seconds timeout{60};
    // How long the element goes on playing after that, before it stops.
    std::chrono::milliseconds linger{0};
    std::function<void(GstElement*)> configure;  // more properties
    // Once the wanted buffers have played: a change of the board (a fault
    // set or cleared at run time) ...
    std::function<void(const board&)> during;
    // ... then, as a live source, one more picture every 20 ms until the
    // element posts an error (`until_error`, up to `timeout`) or, with
    // `played_after`, until that many more buffers have played.
    bool keep_pushing = false;
    bool until_error = false;
    long played_after = 0;
    // The element's bound for an output that plays nothing (0: its own).
    std::chrono::milliseconds dead_for{0};
};

struct outcome {
    std::vector<vtemu::record> all;     // every record of the video node, in order
    std::vector<vtemu::record> played;  // records of played buffers, in order
    std::string console;
    std::vector<std::pair<std::string, std::string>> stats;
    bool stopped = false;  // PLAYING to NULL returned with success
    // Stops that let the devices play what they held: a pause's only, never
    // one on the way to NULL.
    std::uint64_t drains = 0;
    bool reached = false;     // the wanted buffers played before the time-out
    vttest::bus_error error;  // the element's error messages
    bool eos_posted = false;  // an EOS message came
    // What the picture pad answered to a picture pushed once the error was
    // out (GST_FLOW_OK when no error came).
    GstFlowReturn flow_after = GST_FLOW_OK;
    bool played_on = false;  // `played_after` more buffers played
};

// Buffers of one field pair (interlaced multi-planar) or one frame.
inline int buffers_per_picture(const board& b, int mode)
{
    return b.path.find("mplane") != std::string::npos && vt_board_formats_full[mode].bInterlace ? 2 : 1;
}

// Plays `f` on the board's node and returns what its recorder wrote.
inline outcome play(const board& b, const feed& f)
{
    outcome out;
    vttest::register_renderer();
    const vt_board_format_full& row = vt_board_formats_full[f.mode];
    const int W = row.width, H = row.height;
    int fps_n = 0, fps_d = 0;
    exact_rate(f.mode, fps_n, fps_d);
    const int total = f.frames + f.extra;
    GstElement* e = vttest::make_renderer();
    const gulong frame_ms = static_cast<gulong>((1000ll * fps_d + fps_n - 1) / fps_n);
    const std::uint32_t latency_frames = f.latency_frames ? f.latency_frames : static_cast<std::uint32_t>(total - 1);
    g_object_set(
        e, "v4l2", b.path.c_str(), "mode", static_cast<gulong>(f.mode), "hw-buffers", static_cast<gulong>(f.hw_buffers),
        "latency",
        static_cast<gulong>(latency_frames * 1000ull * static_cast<unsigned>(fps_d) / static_cast<unsigned>(fps_n)),
        "buffer_capacity", static_cast<gulong>((total + 4) * frame_ms), "use_pll", FALSE, "number_of_audio_lines",
        static_cast<gulong>(f.audio_lines), "use_vbi", f.use_vbi ? TRUE : FALSE, "vbi_lines", f.vbi_lines,
        "timecode_type", f.timecode_type, nullptr);
    if (!f.alsa.empty())
        g_object_set(e, "alsa", f.alsa.c_str(), nullptr);
    if (f.configure)
        f.configure(e);
    if (f.dead_for.count() > 0)
        vttest::engine_of(e)->device_watch().set_dead_for(f.dead_for);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(e, bus);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    std::vector<GstHarness*> hs;
    auto harness = [&](const char* pad, const std::string& caps) {
        GstHarness* h = gst_harness_new_with_element(e, pad, nullptr);
        gst_harness_set_src_caps_str(h, caps.c_str());
        hs.push_back(h);
        return h;
    };
    const std::string vcaps = vttest::uyvy_caps(row, fps_n, fps_d);
    GstHarness* v = harness("sink_video", vcaps);
    std::vector<GstHarness*> a;
    for (int l = 0; l < f.audio_lines; ++l)
        a.push_back(harness(("src_audio" + std::to_string(l)).c_str(),
                            "audio/x-raw, format=S16LE, rate=48000, channels=2, layout=interleaved"));
    GstHarness* s35 = f.scte35.empty() ? nullptr : harness("sink_scte35", "application/x-scte35");
    GstHarness* ttx = f.teletext.empty() ? nullptr : harness("sink_teletext", "application/x-teletext");
    GstHarness* vb = f.use_vbi ? harness("sink_vbi", f.vbi_caps) : nullptr;
    // Every buffer made before the element starts: making them is slow on
    // a loaded machine or in a sanitizer build.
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

    // The whole stream at once. Within a frame the picture goes first: the
    // output waits for `latency` of pictures and meanwhile trims the audio
    // queued beyond it, which must never reach sound of a frame to be shown.
    for (int k = 0; k < total; ++k) {
        const std::uint64_t pts = frame_pts(k, fps_n, fps_d);
        const std::uint64_t dur = frame_pts(k + 1, fps_n, fps_d) - pts;
        gst_harness_push(v, pictures[static_cast<std::size_t>(k)]);
        for (int l = 0; l < f.audio_lines; ++l)
            gst_harness_push(a[static_cast<std::size_t>(l)],
                             sound[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)]);
        if (vb) {
            GstBuffer* buf = bytes_buffer(f.vbi ? f.vbi(k) : std::vector<std::uint8_t>{}, pts, dur);
            if (f.timecode) {
                if (GstVideoTimeCode* tc = f.timecode(k)) {
                    gst_buffer_add_video_time_code_meta(buf, tc);
                    gst_video_time_code_free(tc);
                }
            }
            gst_harness_push(vb, buf);
        }
        auto t = f.teletext.find(k);
        if (ttx && t != f.teletext.end())
            gst_harness_push(ttx, bytes_buffer(t->second, pts, dur));
        auto s = f.scte35.find(k);
        if (s35 && s != f.scte35.end())
            gst_harness_push(s35, bytes_buffer(s->second, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE));
    }
    // Stop once the pictures asked for have played, while the fifos still
    // hold the extra ones: a fifo running dry would restart the output.
    const long want =
        f.wait_played > 0 ? f.wait_played : static_cast<long>(f.frames + 2) * buffers_per_picture(b, f.mode);
    const auto deadline = std::chrono::steady_clock::now() + f.timeout;
    while (vtemu_stat(b.path.c_str(), "played") < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out.reached = vtemu_stat(b.path.c_str(), "played") >= want;
    std::this_thread::sleep_for(f.linger);
    // The change runs beside the pictures that keep coming: an output that
    // restarts starts again only once they fill its latency.
    std::atomic<bool> changed{!f.during};
    std::atomic<long> played_changed{vtemu_stat(b.path.c_str(), "played")};
    std::thread change;
    if (f.during)
        change = std::thread([&] {
            f.during(b);
            played_changed = vtemu_stat(b.path.c_str(), "played");
            changed = true;
        });
    if (f.keep_pushing) {
        // Numbered on from the stream's last picture, made as they go.
        const auto end = std::chrono::steady_clock::now() + f.timeout;
        for (int k = total; std::chrono::steady_clock::now() < end; ++k) {
            if (f.until_error) {
                out.error = vttest::pop_bus_errors(bus);
                if (out.error.count)
                    break;
            } else if (changed && vtemu_stat(b.path.c_str(), "played") >= played_changed + f.played_after) {
                out.played_on = true;
                break;
            }
            const std::uint64_t pts = frame_pts(static_cast<std::uint64_t>(k), fps_n, fps_d);
            gst_harness_push(v, bytes_buffer(picture(W, H, static_cast<std::uint32_t>(k)), pts,
                                             frame_pts(k + 1, fps_n, fps_d) - pts));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (out.error.count) {
            const std::uint64_t pts = frame_pts(static_cast<std::uint64_t>(total), fps_n, fps_d);
            out.flow_after = gst_harness_push(v, bytes_buffer(picture(W, H, 0), pts, GST_SECOND / 25));
        }
    } else if (f.until_error) {
        out.error = vttest::pop_bus_errors(bus, static_cast<GstClockTime>(f.timeout.count()) * GST_SECOND);
    }
    // Its waits are bounded.
    if (change.joinable())
        change.join();
    vt_renderer* engine = vttest::engine_of(e);
    out.stats = engine->get_statistics()->get_items();
    // A stop that blocks ends the program, naming it.
    out.stopped = vttest::set_state_bounded(e, GST_STATE_NULL, std::chrono::seconds(10)) == GST_STATE_CHANGE_SUCCESS;
    out.drains = engine->drains();
    for (GstHarness* h : hs)
        gst_harness_teardown(h);
    if (!f.until_error)
        out.error = vttest::pop_bus_errors(bus);
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_EOS)) {
        out.eos_posted = true;
        gst_message_unref(m);
    }
    gst_element_set_bus(e, nullptr);
    gst_object_unref(bus);
    gst_object_unref(e);
    std::fflush(stdout);
    out.console = ::testing::internal::GetCapturedStdout();
    out.all = vtemu::read_records(b.rec);
    for (const auto& r : out.all)
        if (r.header.buffer >= 0 && !(r.header.flags & vtemu::record_repeat))
            out.played.push_back(r);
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
