// Video through the element from the emulated board: the pictures are the
// board's numbered test picture (fields woven in their order), the time
// stamps count frames from the start, and on the multi-planar node the DTS
// carries the board's hardware time of the frame under the private flag.
#include "capture_fixture.h"
#include "test_sink_pad.h"

#include <map>

#include "common/sdi_media.h"
#include "tests/emulator/harness/vtemu_harness.h"
#include "tests/emulator/vtemu_content.h"
#include "vt_kr_capture/vt_frame_clock.h"

namespace {

using captest::element;
using captest::test_sink;
namespace harness = vtemu::harness;

constexpr guint kBoardTimeFlag = 0x200000;

// What a picture of the board's test pattern is made of: markers of its
// first two rows, and the hash of all of it.
void inspect_picture(int width, const uint8_t* data, size_t size, test_sink::kept& k)
{
    uint32_t v = 0;
    const size_t row = 2u * static_cast<size_t>(width);
    k.found = size >= row && vtemu::read_marker(data, width, v) ? v : 0xFFFFFFFFu;
    k.found2 = size >= 2 * row && vtemu::read_marker(data + row, width, v) ? v : 0xFFFFFFFFu;
    const uint64_t h = vtemu::fnv1a(data, size);
    k.bytes.assign(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h);
}

// The hash of the picture the board shows for frame `seq`: fields woven
// (first field in the even rows) when the node delivers one field a buffer,
// else the frame as painted, with both field markers when interlaced.
uint64_t expected_hash(int width, int height, bool field_buffers, bool interlaced, uint32_t seq)
{
    const size_t row = 2u * static_cast<size_t>(width);
    std::vector<uint8_t> frame(row * static_cast<size_t>(height));
    vtemu::picture_painter painter;
    painter.init(width);
    if (field_buffers) {
        for (int f = 0; f < 2; ++f) {
            const int rows = f == 0 ? height / 2 : (height + 1) / 2;
            std::vector<uint8_t> field(row * static_cast<size_t>(rows));
            painter.paint(field.data(), static_cast<int>(row), rows, seq, f, false, -1);
            for (int r = 0; r < rows && 2 * r + f < height; ++r)
                std::memcpy(frame.data() + static_cast<size_t>(2 * r + f) * row,
                            field.data() + static_cast<size_t>(r) * row, row);
        }
    } else {
        painter.paint(frame.data(), static_cast<int>(row), height, seq, 0, interlaced, -1);
    }
    return vtemu::fnv1a(frame.data(), frame.size());
}

uint64_t hash_of(const test_sink::kept& k)
{
    uint64_t h = 0;
    if (k.bytes.size() == sizeof h)
        std::memcpy(&h, k.bytes.data(), sizeof h);
    return h;
}

std::string video_caps(int mode)
{
    const vt_board_format_full& r = vt_board_formats_full[mode];
    int fps_n = 0, fps_d = 1;
    sdimedia::exact_rate(mode, fps_n, fps_d);
    return "video/x-raw, format=(string)UYVY, width=(int)" + std::to_string(r.width) + ", height=(int)" +
           std::to_string(r.height) + ", framerate=(fraction)" + std::to_string(fps_n) + "/" + std::to_string(fps_d) +
           ", multiview-mode=(string)mono, pixel-aspect-ratio=(fraction)1/1, interlace-mode=(string)progressive";
}

// Captures `frames` video buffers from the node with the element set up by
// `setup`; the element is back in NULL when this returns.
std::vector<test_sink::kept> capture_video(const char* node, int mode, size_t frames, std::string& caps,
                                           const std::function<void(GstElement*)>& setup = {})
{
    element el;
    const int width = vt_board_formats_full[mode].width;
    g_object_set(el.e, "v4l2", node, "mode", static_cast<guint>(mode), nullptr);
    if (setup)
        setup(el.e);
    test_sink sink;
    sink.inspect([width](const uint8_t* d, size_t n, test_sink::kept& k) { inspect_picture(width, d, n, k); });
    EXPECT_TRUE(sink.link_from(el.e, "src_video"));
    {
        captest::stdout_capture quiet;
        EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(captest::wait_for([&] { return sink.buffers() >= frames; }, captest::kMediaBound))
            << sink.buffers() << " buffers";
        gst_element_set_state(el.e, GST_STATE_NULL);
    }
    caps = sink.caps();
    return sink.data();
}

TEST(CaptureVideo, MultiPlanarPicturesTimesAndBoardTime)
{
    struct mode_case {
        const char* name;
        int mode;
    };
    const mode_case cases[] = {{"1080i25", 2}, {"1080p25", 11}, {"576i25", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(captest::kMplaneNode, vtemu::kind::sdi_in_mplane)
            .mode(c.mode)
            .record(dir.file("in.rec"))
            .record_input();
        ASSERT_TRUE(cfg.load(dir));

        std::string caps;
        const auto got = capture_video(captest::kMplaneNode, c.mode, 12, caps);
        ASSERT_GE(got.size(), 12u);
        EXPECT_EQ(caps, video_caps(c.mode));

        // The board's hardware time of each frame: that of its first field.
        std::map<uint32_t, uint32_t> board_time;
        for (const auto& r : vtemu::read_records(dir.file("in.rec")))
            if (r.header.slot_field == 0)
                board_time[r.header.sequence] = r.header.hw_time;

        const vt_board_format_full& row = vt_board_formats_full[c.mode];
        const vt_frame_clock clock(static_cast<vt_v4l2_enum_video_format>(c.mode));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& b = got[i];
            const uint64_t n = b.offset;
            if (i > 0) {
                EXPECT_EQ(n, got[i - 1].offset + 1);
            }
            // The board numbers its frames from 1; the element from 0.
            const uint32_t seq = static_cast<uint32_t>(n + 1);
            EXPECT_EQ(b.offset_end, n + 1);
            EXPECT_EQ(b.pts, n * 40 * GST_MSECOND);
            EXPECT_EQ(b.duration, 40 * GST_MSECOND);
            EXPECT_EQ(b.size, static_cast<size_t>(row.width) * row.height * 2);
            EXPECT_TRUE(b.flags & GST_BUFFER_FLAG_LIVE);
            // The DTS is the stream's time; the board time is in its meta.
            EXPECT_EQ(b.dts, b.pts);
            EXPECT_FALSE(b.flags & kBoardTimeFlag);
            EXPECT_TRUE(b.has_board_time);
            ASSERT_EQ(board_time.count(seq), 1u);
            EXPECT_EQ(b.board_time, board_time[seq]);
            // First field in the even rows, second in the odd ones.
            EXPECT_EQ(b.found, seq << 1);
            EXPECT_EQ(b.found2, row.bInterlace ? (seq << 1 | 1u) : seq << 1);
            EXPECT_EQ(hash_of(b), expected_hash(row.width, row.height, row.bInterlace, row.bInterlace, seq));
            EXPECT_EQ(b.pts, clock.frame_time(n));
        }
    }
}

TEST(CaptureVideo, SeparateNodesPicturesAndTimes)
{
    struct mode_case {
        const char* name;
        int mode;
        bool vbi_node;
    };
    const mode_case cases[] = {{"1080i25 with VBI node", 2, true}, {"1080p25 without VBI node", 11, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(captest::kSeparateNode, vtemu::kind::sdi_in).mode(c.mode);
        if (c.vbi_node)
            cfg.node("/dev/vtcap-vbi200", vtemu::kind::sdi_in_vbi).video(captest::kSeparateNode);
        ASSERT_TRUE(cfg.load(dir));

        std::string caps;
        const auto got = capture_video(captest::kSeparateNode, c.mode, 10, caps);
        ASSERT_GE(got.size(), 10u);
        EXPECT_EQ(caps, video_caps(c.mode));
        const vt_board_format_full& row = vt_board_formats_full[c.mode];
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& b = got[i];
            // These nodes number frames as the board does, from 1, and
            // carry no board time.
            const uint32_t seq = static_cast<uint32_t>(b.offset);
            if (i > 0) {
                EXPECT_EQ(b.offset, got[i - 1].offset + 1);
            }
            EXPECT_EQ(b.pts, b.offset * 40 * GST_MSECOND);
            EXPECT_EQ(b.dts, b.pts);
            EXPECT_FALSE(b.flags & kBoardTimeFlag);
            EXPECT_FALSE(b.has_board_time);
            EXPECT_EQ(b.size, static_cast<size_t>(row.width) * row.height * 2);
            EXPECT_EQ(b.found, seq << 1);
            EXPECT_EQ(b.found2, row.bInterlace ? (seq << 1 | 1u) : seq << 1);
            EXPECT_EQ(hash_of(b), expected_hash(row.width, row.height, false, row.bInterlace, seq));
        }
    }
}

// Every mode from a node running another timing, the one most easily taken
// for it (same size and rate but the other scan, the whole rate beside the
// 1000/1001 one): the element switches the node, and the frames arrive at
// the mode's own rate, stamped one exact frame period apart, the board's
// 148.5 MHz time one frame period of ticks apart, under caps that state the
// signal's rate.
TEST(CaptureVideo, EveryModeSwitchesTheNodeToItsTiming)
{
    struct mode_case {
        int mode;
        int node_runs;
        vtemu::kind kind;
    };
    const auto mplane = vtemu::kind::sdi_in_mplane, separate = vtemu::kind::sdi_in;
    const mode_case cases[] = {
        {0, 1, mplane},     {1, 0, mplane},    {2, 11, mplane},   {3, 12, mplane},   {4, 5, mplane},
        {5, 13, mplane},    {6, 8, mplane},    {7, 8, mplane},    {8, 7, mplane},    {9, 10, mplane},
        {10, 9, mplane},    {11, 2, mplane},   {12, 3, mplane},   {13, 5, mplane},   {14, 17, mplane},
        {15, 16, mplane},   {16, 15, mplane},  {17, 14, mplane},  {18, 19, mplane},  {19, 18, mplane},
        {7, 8, separate},   {9, 10, separate}, {12, 3, separate}, {13, 5, separate}, {15, 16, separate},
        {18, 19, separate},
    };
    constexpr size_t kFrames = 4;
    for (const auto& c : cases) {
        const bool board_time = c.kind == mplane;
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " on a node at mode " + std::to_string(c.node_runs) +
                     (board_time ? ", multi-planar" : ", separate nodes"));
        const char* node = board_time ? captest::kMplaneNode : captest::kSeparateNode;
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(node, c.kind).mode(c.node_runs);
        if (!board_time)
            cfg.node("/dev/vtcap-vbi200", vtemu::kind::sdi_in_vbi).video(node);
        ASSERT_TRUE(cfg.load(dir));

        std::string caps;
        const auto got = capture_video(node, c.mode, kFrames, caps);
        EXPECT_GE(got.size(), kFrames);
        EXPECT_EQ(caps, video_caps(c.mode));

        const vt_board_format_full& row = vt_board_formats_full[c.mode];
        int fps_n = 0, fps_d = 1;
        sdimedia::exact_rate(c.mode, fps_n, fps_d);
        const double ticks_per_frame = 148500000.0 * fps_d / fps_n;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& b = got[i];
            // The board's picture of this frame in the mode's geometry.
            EXPECT_EQ(b.size, static_cast<size_t>(row.width) * row.height * 2);
            const uint32_t seq = static_cast<uint32_t>(board_time ? b.offset + 1 : b.offset);
            EXPECT_EQ(b.found, seq << 1);
            EXPECT_EQ(b.pts, sdimedia::frame_pts(b.offset, fps_n, fps_d));
            if (i == 0 || b.offset != got[i - 1].offset + 1)
                continue;
            const auto& a = got[i - 1];
            const uint64_t period =
                sdimedia::frame_pts(b.offset, fps_n, fps_d) - sdimedia::frame_pts(a.offset, fps_n, fps_d);
            EXPECT_EQ(b.pts - a.pts, period);
            if (board_time) {
                // The counter wraps at 32 bits; it is exact to a tick.
                const uint32_t step = b.board_time - a.board_time;
                EXPECT_NEAR(static_cast<double>(step), ticks_per_frame, 1.0);
            }
        }
    }
}

// A single-planar node whose rows are padded (bytesperline above twice the
// width): the picture arrives whole and unsheared, its rows described by a
// GstVideoMeta when downstream takes one, else packed as the caps say.
TEST(CaptureVideo, PaddedRowsOfTheSeparateNodeKeepTheirPicture)
{
    struct pad_case {
        const char* name;
        int mode;
        bool video_meta;
    };
    const pad_case cases[] = {
        {"1080i25, downstream takes GstVideoMeta", 2, true},
        {"1080i25, downstream takes no meta", 2, false},
        {"576i25, downstream takes GstVideoMeta", 0, true},
        {"576i25, downstream takes no meta", 0, false},
    };
    constexpr int kPadding = 128;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir dir;
        harness::board_config cfg;
        cfg.node(captest::kSeparateNode, vtemu::kind::sdi_in).mode(c.mode).set("row_padding", kPadding);
        ASSERT_TRUE(cfg.load(dir));
        const vt_board_format_full& row = vt_board_formats_full[c.mode];
        const size_t line = 2u * static_cast<size_t>(row.width);

        element el;
        g_object_set(el.e, "v4l2", captest::kSeparateNode, "mode", static_cast<guint>(c.mode), nullptr);
        test_sink sink;
        sink.answer_video_meta(c.video_meta);
        // The picture read as downstream would: rows a meta's stride apart,
        // else packed.
        sink.inspect([&row, line](const uint8_t* d, size_t n, test_sink::kept& k) {
            const size_t stride = k.meta_stride > 0 ? static_cast<size_t>(k.meta_stride) : line;
            std::vector<uint8_t> picture;
            for (size_t r = 0; r < static_cast<size_t>(row.height) && r * stride + line <= n; ++r)
                picture.insert(picture.end(), d + r * stride, d + r * stride + line);
            inspect_picture(row.width, picture.data(), picture.size(), k);
        });
        ASSERT_TRUE(sink.link_from(el.e, "src_video"));
        {
            captest::stdout_capture quiet;
            EXPECT_NE(gst_element_set_state(el.e, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            EXPECT_TRUE(captest::wait_for([&] { return sink.buffers() >= 6; }, captest::kMediaBound))
                << sink.buffers() << " buffers";
            gst_element_set_state(el.e, GST_STATE_NULL);
        }
        const auto got = sink.data();
        ASSERT_GE(got.size(), 6u);
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& b = got[i];
            const uint32_t seq = static_cast<uint32_t>(b.offset);
            if (c.video_meta) {
                EXPECT_EQ(b.meta_stride, static_cast<int>(line) + kPadding);
                EXPECT_EQ(b.size, (line + kPadding) * static_cast<size_t>(row.height));
            } else {
                EXPECT_EQ(b.meta_stride, -1);
                EXPECT_EQ(b.size, line * static_cast<size_t>(row.height));
            }
            EXPECT_EQ(b.found, seq << 1);
            EXPECT_EQ(b.found2, seq << 1 | 1u);
            EXPECT_EQ(hash_of(b), expected_hash(row.width, row.height, false, row.bInterlace, seq));
        }
    }
}

// The README's pipeline, with the plug-in and the emulator as a user runs
// them: frames flow into videoconvert until the interrupt, and it ends.
TEST(CaptureVideo, GstLaunchRunsOnBothNodeKinds)
{
    harness::temp_dir dir;
    harness::board_config cfg;
    cfg.node("/dev/video300", vtemu::kind::sdi_in_mplane).mode(2);
    cfg.node("/dev/video200", vtemu::kind::sdi_in).mode(2);
    cfg.node("/dev/vbi200", vtemu::kind::sdi_in_vbi).video("/dev/video200");
    const std::string conf = cfg.write(dir);
    for (const char* node : {"/dev/video300", "/dev/video200"}) {
        SCOPED_TRACE(node);
        const auto r =
            harness::run_command(std::string("exec gst-launch-1.0 -v vtkrcapture v4l2=") + node +
                                     " mode=2 ! videoconvert ! video/x-raw,format=I420 ! fakesink silent=false",
                                 harness::emulator_env(conf, true, VT_PLUGIN_DIR), std::chrono::milliseconds(6000));
        EXPECT_TRUE(r.timed_out) << r.output;
        EXPECT_NE(r.output.find("fakesink0.GstPad:sink: caps = video/x-raw, width=(int)1920, height=(int)1080"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("chain   ******* (fakesink0:sink) (3110400 bytes"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The interrupt takes the pipeline to NULL within the bound.
        EXPECT_LT(r.after_interrupt, std::chrono::duration<double>(captest::kStateBound).count());
    }
}

}  // namespace
