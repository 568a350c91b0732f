// Device probing and setup against the board emulator, and the VBI memory
// helpers the devices share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "renderer_test_util.h"
#include "tests/emulator/vtemu.h"
#include "vt_kr_renderer/vt_mpln_output_device.h"
#include "vt_kr_renderer/vt_v4l2_output_device.h"

namespace {

// Probes and opens emulated device nodes, and checks the path, byte packing and pixel format
// helpers, which need no node. The suite writes one board description, names it in the environment
// and reloads the emulator, so all fixture tests share the same nodes. CheckDevice() passes the
// opened descriptor back through its reference argument, and init_device() is then given it. When
// that fails, the descriptor is still the caller's to close. Console messages are compared as text
// caught by captured().
class EmulatedBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vt_renderer_board_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const std::string conf = dir + "/board.conf";
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before the emulator is reloaded below.
        std::ofstream(conf) << "[node /dev/vtr_mplane0]\nkind = sdi-out-mplane\nmode = 2\n"
                               "[node /dev/vtr_video1]\nkind = sdi-out\nmode = 2\n"
                               "[node /dev/vtr_vbi1]\nkind = sdi-out-vbi\nvideo = /dev/vtr_video1\n"
                               "[node /dev/vtr_video2]\nkind = sdi-out\nmode = 2\nrefuse_controls = all\n"
                               "[node /dev/vtr_input3]\nkind = sdi-in\nmode = 2\n";
        setenv(VT_EMULATOR_CONFIG_ENV, conf.c_str(), 1);
        ASSERT_GE(vtemu_reload(), 0);
    }
    static void TearDownTestSuite()
    {
        // The file goes first, since rmdir() removes only an empty directory.
        std::remove((dir + "/board.conf").c_str());
        rmdir(dir.c_str());
    }
    // Returns what f prints to stdout. The first flush keeps text buffered earlier out of the
    // result, the second brings in what f left in the buffer. Calls must not be nested, as gtest
    // allows one stdout capture at a time.
    static std::string captured(const std::function<void()>& f)
    {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
    static std::string dir;
    vt_renderer_statistics stats;
};
std::string EmulatedBoard::dir;

TEST_F(EmulatedBoard, ProbeClassifiesNodes)
{
    struct Case {
        const char* path;
        vt_v4l2_base_output_device::eDeviceType type;
        const char* line;
    } cases[] = {
        {"/dev/vtr_mplane0", vt_v4l2_base_output_device::eDTMultiPlane, ""},
        {"/dev/vtr_video1", vt_v4l2_base_output_device::eDTSepare, ""},
        {"/dev/vtr_input3", vt_v4l2_base_output_device::eDTUnknown,
         "vkkrrenderer: device /dev/vtr_input3 is not output device\n"},
        {"/dev/vtr_missing", vt_v4l2_base_output_device::eDTNone,
         "vkkrrenderer: Can't open video device, device=/dev/vtr_missing\n"},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the check below can tell whether a descriptor was handed over. An
        // input node or a missing one must leave it at -1; otherwise the test owns it and closes
        // it.
        int fd = -1;
        vt_v4l2_base_output_device::eDeviceType type{};
        const std::string out = captured([&] { type = vt_v4l2_base_output_device::CheckDevice(fd, c.path); });
        EXPECT_EQ(type, c.type) << c.path;
        EXPECT_EQ(out, c.line) << c.path;
        const bool usable =
            c.type == vt_v4l2_base_output_device::eDTMultiPlane || c.type == vt_v4l2_base_output_device::eDTSepare;
        EXPECT_EQ(fd != -1, usable) << c.path;
        if (fd != -1)
            ::close(fd);
    }
}

TEST_F(EmulatedBoard, RefusedVancLeavesTheDescriptorWithTheCaller)
{
    int fd = -1;
    // The node refuses its controls, yet probing still accepts it; the refusal shows only in
    // init_device().
    ASSERT_EQ(vt_v4l2_base_output_device::CheckDevice(fd, "/dev/vtr_video2"), vt_v4l2_base_output_device::eDTSepare);
    vt_v4l2_output_device device(stats);
    bool ok = true;
    const std::string out = captured([&] {
        ok = device.init_device(fd, "/dev/vtr_video2", vt_1920x1080_25i, V4L2_CORVANE_TIMECODE_DISABLED, false, 3);
    });
    EXPECT_FALSE(ok);
    // Searched for and not compared whole, so other lines may be printed around it.
    EXPECT_NE(out.find("vkkrrenderer: Can't enable vanc, device=/dev/vtr_video2\n"), std::string::npos);
    EXPECT_NE(fd, -1);
    EXPECT_FALSE(device.is_open());
    ::close(fd);
    int none = -1;
    EXPECT_FALSE(
        device.init_device(none, "/dev/vtr_video2", vt_1920x1080_25i, V4L2_CORVANE_TIMECODE_DISABLED, false, 3));
}

TEST(DeviceHelpers, VbiPathReplacesEveryVideo)
{
    // Replacing only the first match would turn the second path into /dev/vbi/video0. A path
    // without the word comes back unchanged.
    EXPECT_EQ(vt_v4l2_output_device::vbi_path("/dev/video3"), "/dev/vbi3");
    EXPECT_EQ(vt_v4l2_output_device::vbi_path("/dev/video/video0"), "/dev/vbi/vbi0");
    EXPECT_EQ(vt_v4l2_output_device::vbi_path("/dev/sdi0"), "/dev/sdi0");
}

TEST(DeviceHelpers, BlackAndPackedVbiBytes)
{
    std::uint8_t b16[10];
    // The 0xEE fill shows which bytes were not written. Ten bytes hold two whole groups of 4, so
    // the last two keep the fill.
    std::memset(b16, 0xEE, sizeof b16);
    BlackUYVY16(b16, 10);
    EXPECT_EQ(std::vector<std::uint8_t>(b16, b16 + 10),
              (std::vector<std::uint8_t>{0x00, 0x02, 0x40, 0x00, 0x00, 0x02, 0x40, 0x00, 0xEE, 0xEE}));
    std::uint8_t b10[12];
    std::memset(b10, 0xEE, sizeof b10);
    // Four 10-bit values, 512, 64, 512, 64, are packed into 5 bytes from the lowest bit up: 512 +
    // (64 << 10) is 0x10200, which gives the leading 00 02 01. Twelve bytes hold two such groups
    // and leave two bytes alone.
    BlackUYVY10(b10, 12);
    EXPECT_EQ(std::vector<std::uint8_t>(b10, b10 + 12),
              (std::vector<std::uint8_t>{0x00, 0x02, 0x01, 0x20, 0x10, 0x00, 0x02, 0x01, 0x20, 0x10, 0xEE, 0xEE}));
    // Packing the black pair gives the packed black; high bits are dropped.
    std::uint8_t src[8] = {0x00, 0x02, 0x40, 0x00, 0x00, 0xFE, 0xFF, 0xFF};
    std::uint8_t dst[5] = {};
    EXPECT_EQ(PackVBI_UYVY16toUYVY10(src, 8, dst, 5), 5u);
    // Rebuilds the 40 packed bits with the first byte lowest. Widening before the shift matters,
    // as shifting an int by 32 is undefined. The source words 0xFE00 and 0xFFFF come out as 0x200
    // and 0x3FF.
    const std::uint64_t v = dst[0] | std::uint64_t{dst[1]} << 8 | std::uint64_t{dst[2]} << 16 |
                            std::uint64_t{dst[3]} << 24 | std::uint64_t{dst[4]} << 32;
    EXPECT_EQ(v & 0x3FF, 512u);
    EXPECT_EQ(v >> 10 & 0x3FF, 64u);
    EXPECT_EQ(v >> 20 & 0x3FF, 0x200u);
    EXPECT_EQ(v >> 30 & 0x3FF, 0x3FFu);
    // Seven bytes are less than one group of four 16-bit words, so nothing is packed.
    EXPECT_EQ(PackVBI_UYVY16toUYVY10(src, 7, dst, 5), 0u);
}

TEST(DeviceHelpers, PixelFormatsOfTheDriver)
{
    struct Case {
        std::uint32_t fourcc;
        VTSDK::VTEnumFormats format;
    } cases[] = {{V4L2_PIX_FMT_BGR32, VTSDK::FORMAT_BGRA}, {V4L2_PIX_FMT_YVU420, VTSDK::FORMAT_YV12},
                 {V4L2_PIX_FMT_BGR24, VTSDK::FORMAT_BGR},  {V4L2_PIX_FMT_NV12, VTSDK::FORMAT_NV12},
                 {V4L2_PIX_FMT_YVYU, VTSDK::FORMAT_YVYU},  {V4L2_PIX_FMT_YUYV, VTSDK::FORMAT_YUY2},
                 {V4L2_PIX_FMT_UYVY, VTSDK::FORMAT_UYVY},  {V4L2_PIX_FMT_CORVANE_VTC8, VTSDK::FORMAT_UYVY}};
    // Two driver formats map to FORMAT_UYVY, so the mapping cannot be turned round.
    for (const Case& c : cases)
        EXPECT_EQ(vt_v4l2_base_output_device::pixel_format_to_vt(c.fourcc), c.format);
}

}  // namespace
