#pragma once
// The SDI loop: vtkrrenderer plays numbered pictures, audio ramps, time code,
// SCTE-35 and teletext into an emulated SDI output, whose cable feeds an
// emulated SDI input that vtkrcapture reads, both in this process. Both
// elements are the built plug-ins, loaded by file (some of their classes
// share names, so they never meet in one binary); the emulator is linked in.
//
// What the loop proves is content, order and completeness: the board clock
// runs a few times slower than real time, so that a loaded machine or a
// sanitizer build, where an element may take longer than a slot for a
// frame, still fills every slot.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/gst_wait.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"
#include "tests/emulator/vtemu_wire.h"
#include "tests/common/sdi_media.h"

namespace sdiloop {

using sdimedia::bytes_buffer;
using sdimedia::exact_rate;
using sdimedia::frame_pts;
using sdimedia::frame_sample;

constexpr const char* kMplaneOut = "/dev/vtloop-sdi-video100";
constexpr const char* kMplaneIn = "/dev/vtloop-sdi-video300";
constexpr const char* kOut = "/dev/vtloop-sdi-video101";
constexpr const char* kOutVbi = "/dev/vtloop-sdi-vbi101";
constexpr const char* kIn = "/dev/vtloop-sdi-video301";
constexpr const char* kInVbi = "/dev/vtloop-sdi-vbi301";

// Marks the played pictures apart from the input's own test pictures.
constexpr std::uint32_t kTag = 0x40000000u;

inline bool load_plugins()
{
    static const bool ok = vttest::load_plugin_files({VT_SDI_RENDERER_PLUGIN, VT_SDI_CAPTURE_PLUGIN});
    return ok;
}

// A board slot lasts at least this long in real time: two elements and the
// emulator share the machine, and the playout element fills its first
// device buffers one slot at a time after the output joined the running
// clock.
#ifdef VT_SANITIZED_BUILD
constexpr long long kSlotMs = 800;
#else
constexpr long long kSlotMs = 300;
#endif

inline int slowdown_for(int mode)
{
    int n = 0, d = 0;
    exact_rate(mode, n, d);
    return static_cast<int>((kSlotMs * n + 1000ll * d - 1) / (1000ll * d));
}

// 24-bit ramp word of line `line`, channel `ch` at sample i: the sample
// count (20 bits) above the channel number.
inline std::uint32_t ramp24(std::uint64_t i, int line, int ch)
{
    return static_cast<std::uint32_t>((i & 0xFFFFF) << 4) | static_cast<std::uint32_t>(2 * line + ch);
}

// The 32-bit sample word fed for sample i. Sound through a 16-bit device
// keeps the top half only, so there the sample count (12 bits) and the
// channel number (from 1, so that no word is silence) sit in the top half.
inline std::uint32_t ramp_word(std::uint64_t i, int line, int ch, bool top16)
{
    if (!top16)
        return ramp24(i, line, ch) << 8;
    return static_cast<std::uint32_t>((i & 0xFFF) << 20) | static_cast<std::uint32_t>(2 * line + ch + 1) << 16;
}

// Rows of VBI samples (16-bit, chroma and luma interleaved) a multi-planar
// node carries per field, and the caps of a buffer of both fields' rows.
struct vbi_geometry {
    std::size_t stride = 0;  // samples a row
    std::size_t lines[2] = {0, 0};
};

inline vbi_geometry vbi_geometry_of(int mode)
{
    vbi_geometry g;
    const v4l2_bt_timings bt = vtemu::mode_timings(mode).bt;
    g.stride = static_cast<std::size_t>(2 * bt.width);
    g.lines[0] = vtemu::vbi_lines(bt, 0);
    g.lines[1] = bt.interlaced ? vtemu::vbi_lines(bt, 1) : 0;
    return g;
}

// The rows of a single-planar VBI node: the board's VBI lines of each field.
inline vbi_geometry vbi_node_geometry(int mode)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    vbi_geometry g;
    g.stride = static_cast<std::size_t>(row.vbi_sample_per_line);
    g.lines[0] = static_cast<std::size_t>(row.vbi_count[0]);
    g.lines[1] = static_cast<std::size_t>(row.vbi_count[1]);
    return g;
}

inline std::string vbi_caps(int mode, const vbi_geometry& g)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    int fps_n = 0, fps_d = 0;
    exact_rate(mode, fps_n, fps_d);
    char text[512];
    std::snprintf(text, sizeof text,
                  "application/x-vbi, format=Y10, width=%d, height=%zu, framerate=%d/%d, interlace-mode=%s, "
                  "count-0=%zu, count-1=%zu, start-0=%d, start-1=%d, sample-per-line=%zu",
                  row.width, g.lines[0] + g.lines[1], fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive",
                  g.lines[0], g.lines[1], row.vbi_start[0], row.vbi_start[1], g.stride);
    return text;
}

// The VBI rows of picture k: 10-bit values that depend on k, the field, the
// row and the sample.
inline std::vector<std::uint8_t> vbi_payload(const vbi_geometry& g, int k)
{
    std::vector<std::uint8_t> out;
    for (int f = 0; f < 2; ++f)
        for (std::size_t r = 0; r < g.lines[f]; ++r)
            for (std::size_t i = 0; i < g.stride; ++i) {
                const std::uint16_t v = static_cast<std::uint16_t>(
                    (static_cast<std::size_t>(k) * 37 + static_cast<std::size_t>(f) * 500 + r * 11 + i * 3) & 0x3FF);
                out.push_back(static_cast<std::uint8_t>(v & 0xFF));
                out.push_back(static_cast<std::uint8_t>(v >> 8));
            }
    return out;
}

// The board of one loop: an output and the input looped to it.
class board {
public:
    board() : dir("vt_sdi_loop") {}
    bool multi_planar(int mode, int slowdown = 0)
    {
        out = kMplaneOut;
        in = kMplaneIn;
        vtemu::harness::board_config cfg;
        cfg.slowdown(slowdown > 0 ? slowdown : slowdown_for(mode));
        rec = dir.file("out.rec");
        // What the output aired, slot by slot, for a failing run's report.
        cfg.node(out, vtemu::kind::sdi_out_mplane).mode(mode).record(rec);
        cfg.node(in, vtemu::kind::sdi_in_mplane).mode(mode).set("loop", out);
        return cfg.load(dir);
    }
    bool single_planar(int mode, int slowdown = 0)
    {
        out = kOut;
        in = kIn;
        vtemu::harness::board_config cfg;
        cfg.slowdown(slowdown > 0 ? slowdown : slowdown_for(mode));
        cfg.node(out, vtemu::kind::sdi_out).mode(mode);
        cfg.node(kOutVbi, vtemu::kind::sdi_out_vbi).video(out);
        cfg.node(in, vtemu::kind::sdi_in).mode(mode).set("loop", out);
        cfg.node(kInVbi, vtemu::kind::sdi_in_vbi).video(in);
        return cfg.load(dir);
    }
    bool nodes(bool mplane, int mode) { return mplane ? multi_planar(mode) : single_planar(mode); }
    // The output records what aired (pictures, VBI rows, time codes).
    bool single_planar_recorded(int mode)
    {
        out = kOut;
        in = kIn;
        rec = dir.file("out.rec");
        vtemu::harness::board_config cfg;
        cfg.slowdown(slowdown_for(mode));
        cfg.node(out, vtemu::kind::sdi_out).mode(mode).record(rec);
        cfg.node(kOutVbi, vtemu::kind::sdi_out_vbi).video(out).record(dir.file("vbi.rec"));
        cfg.node(in, vtemu::kind::sdi_in).mode(mode).set("loop", out);
        cfg.node(kInVbi, vtemu::kind::sdi_in_vbi).video(in);
        return cfg.load(dir);
    }
    vtemu::harness::temp_dir dir;
    std::string out, in, rec;
};

// What the playout side is fed.
struct feed {
    int mode = 2;
    int frames = 16;  // pictures the checks look at
    int extra = 10;   // more pushed, so the fifos never run dry before the end
    int audio_lines = 2;
    bool timecode = false;                              // a VBI buffer per picture with its time code
    std::map<int, std::vector<std::uint8_t>> scte35;    // after frame k
    std::map<int, std::vector<std::uint8_t>> teletext;  // with frame k
    std::uint8_t vbi_lines[64] = {};                    // the playout element's line uses
    std::string alsa, alsa_in;  // ALSA devices of the playout and capture elements (single-planar sound)
    bool top16 = false;         // sound through a 16-bit device: see ramp_word
    vbi_geometry vbi;           // rows of the raw VBI buffers; none: the multi-planar node's
    vbi_geometry vbi_rows() const { return vbi.stride ? vbi : vbi_geometry_of(mode); }
};

// The time code of picture k: 10:20:30:12 plus k frames.
inline GstVideoTimeCode* timecode_of(int k, int fps_n, int fps_d)
{
    GstVideoTimeCode* tc = gst_video_time_code_new(static_cast<guint>(fps_n), static_cast<guint>(fps_d), nullptr,
                                                   GST_VIDEO_TIME_CODE_FLAGS_NONE, 10, 20, 30, 12, 0);
    gst_video_time_code_add_frames(tc, k);
    return tc;
}

// The playout element fed through harnesses, the whole stream handed over
// before it starts.
class player {
public:
    player(const board& b, const feed& f) : m_feed(f)
    {
        const vt_board_format_full& row = vt_board_formats_full[f.mode];
        const int W = row.width, H = row.height;
        int fps_n = 0, fps_d = 0;
        exact_rate(f.mode, fps_n, fps_d);
        const int total = f.frames + f.extra;
        m_e = gst_element_factory_make("vtkrrenderer", nullptr);
        if (!m_e)
            return;
        gst_object_ref_sink(m_e);
        const gulong frame_ms = static_cast<gulong>((1000ll * fps_d + fps_n - 1) / fps_n);
        g_object_set(
            m_e, "v4l2", b.out.c_str(), "mode", static_cast<gulong>(f.mode), "hw-buffers", 6ul, "latency",
            static_cast<gulong>((total - 1) * 1000ull * static_cast<unsigned>(fps_d) / static_cast<unsigned>(fps_n)),
            "buffer-capacity", static_cast<gulong>((total + 4) * frame_ms), "use-pll", FALSE, "number-of-audio-lines",
            static_cast<gulong>(f.audio_lines), "use-vbi", f.timecode ? TRUE : FALSE, "timecode-type",
            f.timecode ? 2u : 0u, "vbi-lines", m_feed.vbi_lines, nullptr);
        if (!f.alsa.empty())
            g_object_set(m_e, "alsa", f.alsa.c_str(), nullptr);
        char vcaps[256];
        std::snprintf(vcaps, sizeof vcaps,
                      "video/x-raw, format=UYVY, width=%d, height=%d, framerate=%d/%d, pixel-aspect-ratio=1/1, "
                      "interlace-mode=%s",
                      W, H, fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive");
        GstHarness* v = harness("sink_video", vcaps);
        std::vector<GstHarness*> a;
        for (int l = 0; l < f.audio_lines; ++l)
            a.push_back(harness(("src_audio" + std::to_string(l)).c_str(),
                                "audio/x-raw, format=S32LE, rate=48000, channels=2, layout=interleaved"));
        GstHarness* s35 = f.scte35.empty() ? nullptr : harness("sink_scte35", "application/x-scte35");
        GstHarness* ttx = f.teletext.empty() ? nullptr : harness("sink_teletext", "application/x-teletext");
        const vbi_geometry vg = f.vbi_rows();
        GstHarness* vb = f.timecode ? harness("sink_vbi", vbi_caps(f.mode, vg)) : nullptr;
        struct frame_bufs {
            GstBuffer* picture;
            std::vector<GstBuffer*> sound;
        };
        std::vector<frame_bufs> bufs;
        for (int k = 0; k < total; ++k) {
            const std::uint64_t pts = frame_pts(k, fps_n, fps_d), dur = frame_pts(k + 1, fps_n, fps_d) - pts;
            frame_bufs fb{bytes_buffer(sdimedia::picture(W, H, static_cast<std::uint32_t>(k), kTag), pts, dur), {}};
            const std::uint64_t s0 = frame_sample(k, fps_n, fps_d), s1 = frame_sample(k + 1, fps_n, fps_d);
            for (int l = 0; l < f.audio_lines; ++l) {
                std::vector<std::uint8_t> pcm((s1 - s0) * 8);
                for (std::uint64_t i = s0; i < s1; ++i)
                    for (int c = 0; c < 2; ++c) {
                        const std::uint32_t x = ramp_word(i, l, c, f.top16);
                        std::memcpy(&pcm[(i - s0) * 8 + 4 * static_cast<std::uint64_t>(c)], &x, 4);
                    }
                fb.sound.push_back(bytes_buffer(pcm, gst_util_uint64_scale(s0, GST_SECOND, 48000),
                                                gst_util_uint64_scale(s1 - s0, GST_SECOND, 48000)));
            }
            bufs.push_back(fb);
        }
        for (GstHarness* h : m_hs)
            gst_harness_play(h);
        for (int k = 0; k < total; ++k) {
            const std::uint64_t pts = frame_pts(k, fps_n, fps_d), dur = frame_pts(k + 1, fps_n, fps_d) - pts;
            gst_harness_push(v, bufs[static_cast<std::size_t>(k)].picture);
            for (int l = 0; l < f.audio_lines; ++l)
                gst_harness_push(a[static_cast<std::size_t>(l)],
                                 bufs[static_cast<std::size_t>(k)].sound[static_cast<std::size_t>(l)]);
            if (vb) {
                GstBuffer* buf = bytes_buffer(vbi_payload(vg, k), pts, dur);
                GstVideoTimeCode* tc = timecode_of(k, fps_n, fps_d);
                gst_buffer_add_video_time_code_meta(buf, tc);
                gst_video_time_code_free(tc);
                gst_harness_push(vb, buf);
            }
            auto t = f.teletext.find(k);
            if (ttx && t != f.teletext.end())
                gst_harness_push(ttx, bytes_buffer(t->second, pts, dur));
            auto s = f.scte35.find(k);
            if (s35 && s != f.scte35.end())
                gst_harness_push(s35, bytes_buffer(s->second, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE));
        }
    }
    ~player() { stop(); }
    player(const player&) = delete;
    player& operator=(const player&) = delete;

    bool ok() const { return m_e != nullptr; }
    GstElement* element() const { return m_e; }
    bool stop()
    {
        if (!m_e)
            return true;
        const bool stopped = gst_element_set_state(m_e, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS;
        for (GstHarness* h : m_hs)
            gst_harness_teardown(h);
        m_hs.clear();
        gst_object_unref(m_e);
        m_e = nullptr;
        return stopped;
    }

private:
    GstHarness* harness(const char* pad, const std::string& caps)
    {
        GstHarness* h = gst_harness_new_with_element(m_e, pad, nullptr);
        gst_harness_set_src_caps_str(h, caps.c_str());
        m_hs.push_back(h);
        return h;
    }
    feed m_feed;
    GstElement* m_e = nullptr;
    std::vector<GstHarness*> m_hs;
};

// One buffer a capture pad delivered.
struct got_buffer {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    std::vector<std::uint8_t> bytes;   // audio, SCTE-104, teletext
    std::uint32_t marker[2] = {0, 0};  // video: rows 0 and 1
    bool marked[2] = {false, false};
    std::string timecode;  // the time code meta, if any
};

// A fakesink's hand-offs, kept.
class collector {
public:
    collector(bool video, int width) : m_video(video), m_width(width) {}
    void attach(GstElement* fakesink)
    {
        g_object_set(fakesink, "signal-handoffs", TRUE, "sync", FALSE, "async", FALSE, nullptr);
        g_signal_connect(fakesink, "handoff", G_CALLBACK(&collector::on_handoff), this);
    }
    std::vector<got_buffer> buffers() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_got;
    }
    std::size_t tagged() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_tagged;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_got.size();
    }

private:
    static void on_handoff(GstElement*, GstBuffer* buf, GstPad*, gpointer self)
    {
        static_cast<collector*>(self)->take(buf);
    }
    void take(GstBuffer* buf)
    {
        got_buffer g;
        g.pts = GST_BUFFER_PTS(buf);
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            if (m_video) {
                for (int r = 0; r < 2; ++r)
                    if (map.size >= static_cast<std::size_t>(m_width) * 2 * (r + 1))
                        g.marked[r] = vtemu::read_marker(map.data + static_cast<std::size_t>(m_width) * 2 * r, m_width,
                                                         g.marker[r]);
            } else {
                g.bytes.assign(map.data, map.data + map.size);
            }
            gst_buffer_unmap(buf, &map);
        }
        {
            if (const GstVideoTimeCodeMeta* meta = gst_buffer_get_video_time_code_meta(buf)) {
                gchar* text = gst_video_time_code_to_string(&meta->tc);
                g.timecode = text;
                g_free(text);
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (g.marked[0] && (g.marker[0] & kTag))
            ++m_tagged;
        m_got.push_back(std::move(g));
    }
    bool m_video;
    int m_width;
    mutable std::mutex m_lock;
    std::vector<got_buffer> m_got;
    std::size_t m_tagged = 0;
};

// The capture element in a pipeline of its own, each wanted pad into a
// collecting fakesink.
class catcher {
public:
    catcher(const board& b, int mode, int audio_lines, bool timecode, const std::vector<std::string>& more_pads = {},
            const std::string& alsa = {})
        : m_video(true, vt_board_formats_full[mode].width)
    {
        m_pipe = gst_pipeline_new(nullptr);
        m_e = gst_element_factory_make("vtkrcapture", nullptr);
        if (!m_pipe || !m_e)
            return;
        // No clock: the element then stamps the board's own time line, on
        // which these checks count frames and samples (the board runs
        // slowed down here, the pipeline's clock would not).
        gst_pipeline_use_clock(GST_PIPELINE(m_pipe), nullptr);
        gst_bin_add(GST_BIN(m_pipe), m_e);
        g_object_set(m_e, "use-vbi", timecode ? TRUE : FALSE, nullptr);
        // Before the number of lines: that runs the sound type detection on it.
        if (!alsa.empty())
            g_object_set(m_e, "alsa", alsa.c_str(), nullptr);
        g_object_set(m_e, "v4l2", b.in.c_str(), "mode", static_cast<guint>(mode), "number-of-audio-lines",
                     static_cast<guint>(audio_lines), "default-audio-bits", 1u, "timecode-type", timecode ? 3u : 0u,
                     nullptr);
        link("src_video", nullptr, m_video);
        for (int l = 0; l < audio_lines; ++l) {
            m_audio.emplace_back(new collector(false, 0));
            link(("src_audio" + std::to_string(l)).c_str(), "audio/x-raw, format=S32LE", *m_audio.back());
        }
        for (const std::string& p : more_pads) {
            m_more[p].reset(new collector(false, 0));
            link(p.c_str(), nullptr, *m_more[p]);
        }
    }
    ~catcher()
    {
        if (m_pipe) {
            gst_element_set_state(m_pipe, GST_STATE_NULL);
            gst_object_unref(m_pipe);
        }
    }
    catcher(const catcher&) = delete;
    catcher& operator=(const catcher&) = delete;

    bool ok() const { return m_pipe && m_e && m_linked; }
    GstElement* element() const { return m_e; }
    bool play() { return gst_element_set_state(m_pipe, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    bool stop() { return gst_element_set_state(m_pipe, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS; }
    const collector& video() const { return m_video; }
    const collector& audio(int l) const { return *m_audio[static_cast<std::size_t>(l)]; }
    const collector& pad(const std::string& name) const { return *m_more.at(name); }

private:
    void link(const char* pad, const char* caps, collector& c)
    {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add(GST_BIN(m_pipe), sink);
        c.attach(sink);
        GstPad* src = gst_element_get_static_pad(m_e, pad);
        GstPad* dst = gst_element_get_static_pad(sink, "sink");
        bool linked = false;
        if (src && dst) {
            if (caps) {
                GstCaps* filter = gst_caps_from_string(caps);
                linked = gst_element_link_pads_filtered(m_e, pad, sink, "sink", filter) != FALSE;
                gst_caps_unref(filter);
            } else {
                linked = gst_pad_link(src, dst) == GST_PAD_LINK_OK;
            }
        }
        if (!linked) {
            ADD_FAILURE() << "cannot link " << pad;
            m_linked = false;
        }
        if (src)
            gst_object_unref(src);
        if (dst)
            gst_object_unref(dst);
    }
    GstElement* m_pipe = nullptr;
    GstElement* m_e = nullptr;
    bool m_linked = true;
    collector m_video;
    std::vector<std::unique_ptr<collector>> m_audio;
    std::map<std::string, std::unique_ptr<collector>> m_more;
};

using vttest::wait_for;

// What the output aired around the first slots, when a check failed: which
// slots repeated, which picture each played.
inline void report_output(const board& b)
{
    if (!::testing::Test::HasFailure() || b.rec.empty())
        return;
    std::string text;
    for (const auto& x : vtemu::read_records(b.rec)) {
        char line[160];
        std::snprintf(line, sizeof line, "slot %llu seq %u buffer %d field %u flags %x marker %x\n",
                      static_cast<unsigned long long>(x.header.slot), x.header.sequence, x.header.buffer,
                      x.header.slot_field, x.header.flags, x.header.marker);
        text += line;
        if (text.size() > 8000)
            break;
    }
    ADD_FAILURE() << "the output aired:\n" << text;
}

// Reports the output's slots when the scope ends after a failed check.
struct output_report {
    explicit output_report(const board& b) : m_b(b) {}
    ~output_report() { report_output(m_b); }
    output_report(const output_report&) = delete;
    output_report& operator=(const output_report&) = delete;

private:
    const board& m_b;
};

struct loop_result {
    std::vector<got_buffer> video;
    std::vector<std::vector<got_buffer>> audio;
    std::map<std::string, std::vector<got_buffer>> more;
    bool player_stopped = false, capture_stopped = false;
};

// The capture element started, then the playout element fed; both stopped
// once the capture has seen the pictures the checks need (and two more).
inline loop_result run_loop(const board& b, const feed& f, const std::vector<std::string>& pads,
                            const std::function<void(GstElement*)>& configure_capture = nullptr)
{
    loop_result r;
    catcher cap(b, f.mode, f.audio_lines, f.timecode, pads, f.alsa_in);
    EXPECT_TRUE(cap.ok());
    if (!cap.ok())
        return r;
    if (configure_capture)
        configure_capture(cap.element());
    // The receiver runs first: the output then joins a running clock, as a
    // genlocked output starts at the next frame of its reference.
    EXPECT_TRUE(cap.play());
    player play(b, f);
    EXPECT_TRUE(play.ok());
    const bool enough = wait_for([&] { return cap.video().tagged() >= static_cast<std::size_t>(f.frames + 2); },
                                 std::chrono::seconds(60));
    EXPECT_TRUE(enough) << cap.video().tagged() << " pictures of " << cap.video().size() << ", played "
                        << vtemu_stat(b.out.c_str(), "played") << ", delivered "
                        << vtemu_stat(b.in.c_str(), "delivered");
    r.capture_stopped = cap.stop();
    r.player_stopped = play.stop();
    r.video = cap.video().buffers();
    for (int l = 0; l < f.audio_lines; ++l)
        r.audio.push_back(cap.audio(l).buffers());
    for (const std::string& p : pads)
        r.more[p] = cap.pad(p).buffers();
    return r;
}

// The raw VBI rows and the time code captured with picture k, at its time
// (the time code on the VBI buffer, or else on the picture).
inline void expect_vbi_of_picture(const loop_result& r, const got_buffer& picture, int k, const vbi_geometry& rows,
                                  int fps_n, int fps_d)
{
    const auto& vbi = r.more.at("src_vbi");
    const auto v = std::find_if(vbi.begin(), vbi.end(), [&](const got_buffer& x) { return x.pts == picture.pts; });
    ASSERT_NE(v, vbi.end()) << "no VBI buffer at the picture's time";
    GstVideoTimeCode* tc = timecode_of(k, fps_n, fps_d);
    gchar* text = gst_video_time_code_to_string(tc);
    EXPECT_EQ(v->timecode.empty() ? picture.timecode : v->timecode, text);
    g_free(text);
    gst_video_time_code_free(tc);
    EXPECT_TRUE(v->bytes == vbi_payload(rows, k)) << "VBI rows: " << v->bytes.size() << " bytes";
}

// The captured pictures the playout element aired, in order.
inline std::vector<const got_buffer*> played_pictures(const loop_result& r)
{
    std::vector<const got_buffer*> shown;
    for (const got_buffer& g : r.video)
        if (g.marked[0] && (g.marker[0] & kTag))
            shown.push_back(&g);
    return shown;
}

// Both elements stopped cleanly, and the captured pictures the playout
// element aired, in order (`shown`, the first numbered `first`): `frames`
// consecutive ones at least, none lost or repeated, both fields of each the
// same picture's.
inline void expect_pictures_in_order(const loop_result& r, int frames, std::vector<const got_buffer*>& shown,
                                     std::uint32_t& first)
{
    EXPECT_TRUE(r.capture_stopped);
    EXPECT_TRUE(r.player_stopped);
    shown = played_pictures(r);
    ASSERT_GE(shown.size(), static_cast<std::size_t>(frames));
    first = shown[0]->marker[0] & ~kTag;
    for (int i = 0; i < frames; ++i) {
        const got_buffer& g = *shown[static_cast<std::size_t>(i)];
        const std::uint32_t k = first + static_cast<std::uint32_t>(i);
        ASSERT_EQ(g.marker[0], kTag | k) << "a picture lost or repeated";
        ASSERT_TRUE(g.marked[1]) << "picture " << k;
        EXPECT_EQ(g.marker[1], kTag | k) << "picture " << k;
    }
}

}  // namespace sdiloop
