// Buffer mapping of single-planar nodes against the board emulator: what is
// granted is mapped at the right offsets, fewer buffers granted, failing
// ioctls and mappings, and the records kept when a mapping fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/emulator/vtemu.h"
#include "vt_shared/vt_v4l2_buffers.h"

namespace {

constexpr const char* kVideoOut = "/dev/vtshared-video-out";
constexpr const char* kVbiOut = "/dev/vtshared-vbi-out";
constexpr const char* kVideoIn = "/dev/vtshared-video-in";
constexpr const char* kVbiIn = "/dev/vtshared-vbi-in";

// Writes the emulator configuration to a temporary file, loads it and
// removes the file and its folder again.
class emulated_board {
public:
    explicit emulated_board(const std::string& extra)
    {
        char tmpl[] = "/tmp/vtshared-emu-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (!dir)
            return;
        m_dir = dir;
        m_file = m_dir + "/board.conf";
        const std::string text = std::string("[node ") + kVideoOut + "]\nkind = sdi-out\nmode = 2\n" + extra +
                                 "\n[node " + kVbiOut + "]\nkind = sdi-out-vbi\nvideo = " + kVideoOut + "\n" + extra +
                                 "\n[node " + kVideoIn + "]\nkind = sdi-in\nmode = 2\n" + extra + "\n[node " + kVbiIn +
                                 "]\nkind = sdi-in-vbi\nvideo = " + kVideoIn + "\n" + extra + "\n";
        if (FILE* f = std::fopen(m_file.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
            ::setenv(VT_EMULATOR_CONFIG_ENV, m_file.c_str(), 1);
            m_loaded = vtemu_reload() >= 0;
        }
    }
    ~emulated_board()
    {
        if (!m_file.empty())
            std::remove(m_file.c_str());
        if (!m_dir.empty())
            ::rmdir(m_dir.c_str());
    }
    bool loaded() const { return m_loaded; }

private:
    std::string m_dir, m_file;
    bool m_loaded = false;
};

// One open node whose mapped records are unmapped and the node closed at
// the end of the test, whatever happened.
struct open_node {
    explicit open_node(const char* path) : fd(::open(path, O_RDWR | O_NONBLOCK)) {}
    ~open_node()
    {
        unmap_v4l2_buffers(buffers);
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    std::vector<vt_v4l2_buffers> buffers;
};

// Counts the calls by request, and passes them on.
struct ioctl_counter {
    static inline int reqbufs = 0, querybuf = 0, other = 0;
    static void clear() { reqbufs = querybuf = other = 0; }
    static int call(int fd, unsigned long request, void* arg)
    {
        if (request == VIDIOC_REQBUFS)
            ++reqbufs;
        else if (request == VIDIOC_QUERYBUF)
            ++querybuf;
        else
            ++other;
        return ::ioctl(fd, request, arg);
    }
};

bool still_mapped(const vt_v4l2_buffers& b)
{
    return ::msync(b.pData, b.nSize, MS_ASYNC) == 0;
}

struct node_case {
    const char* path;
    std::uint32_t type;
    const char* name;
};

class MmapBuffers : public ::testing::TestWithParam<node_case> {};

TEST_P(MmapBuffers, EveryGrantedBufferIsMappedAtItsOffset)
{
    emulated_board board("");
    ASSERT_TRUE(board.loaded());
    open_node n(GetParam().path);
    ASSERT_GE(n.fd, 0);
    ioctl_counter::clear();
    ASSERT_TRUE(mmap_buffers(n.fd, GetParam().type, 4, n.buffers, ioctl_counter::call));
    EXPECT_EQ(ioctl_counter::reqbufs, 1);
    EXPECT_EQ(ioctl_counter::querybuf, 4);
    EXPECT_EQ(ioctl_counter::other, 0);
    ASSERT_EQ(n.buffers.size(), 4u);
    EXPECT_EQ(vtemu_stat(GetParam().path, "mapped"), 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const vt_v4l2_buffers& b = n.buffers[i];
        EXPECT_EQ(b.buff.index, i);
        EXPECT_EQ(b.buff.type, GetParam().type);
        EXPECT_EQ(b.buff.memory, static_cast<std::uint32_t>(V4L2_MEMORY_MMAP));
        ASSERT_GT(b.nSize, 0u);
        EXPECT_EQ(b.nSize, b.buff.length);
        // The record's memory is the buffer's: a second mapping of the same
        // offset sees what is written through the record.
        std::memset(b.pData, static_cast<int>(0x11 * (i + 1)), b.nSize);
        void* again = ::mmap(nullptr, b.nSize, PROT_READ, MAP_SHARED, n.fd, b.buff.m.offset);
        ASSERT_NE(again, MAP_FAILED);
        EXPECT_EQ(std::memcmp(again, b.pData, b.nSize), 0) << i;
        ::munmap(again, b.nSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, MmapBuffers,
                         ::testing::Values(node_case{kVideoOut, V4L2_BUF_TYPE_VIDEO_OUTPUT, "VideoOutput"},
                                           node_case{kVbiOut, V4L2_BUF_TYPE_VBI_OUTPUT, "VbiOutput"},
                                           node_case{kVideoIn, V4L2_BUF_TYPE_VIDEO_CAPTURE, "VideoCapture"},
                                           node_case{kVbiIn, V4L2_BUF_TYPE_VBI_CAPTURE, "VbiCapture"}),
                         [](const ::testing::TestParamInfo<node_case>& info) { return std::string(info.param.name); });

TEST(MmapBuffersFaults, FewerBuffersGrantedAreAllMapped)
{
    emulated_board board("grant_buffers = 2");
    ASSERT_TRUE(board.loaded());
    open_node n(kVideoOut);
    ASSERT_TRUE(mmap_buffers(n.fd, V4L2_BUF_TYPE_VIDEO_OUTPUT, 6, n.buffers));
    ASSERT_EQ(n.buffers.size(), 2u);
    EXPECT_EQ(n.buffers[0].buff.index, 0u);
    EXPECT_EQ(n.buffers[1].buff.index, 1u);
}

TEST(MmapBuffersFaults, NoBufferRequestedMapsNothing)
{
    emulated_board board("");
    ASSERT_TRUE(board.loaded());
    open_node n(kVideoIn);
    EXPECT_TRUE(mmap_buffers(n.fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, 0, n.buffers));
    EXPECT_TRUE(n.buffers.empty());
}

TEST(MmapBuffersFaults, FailedMappingKeepsTheRecordsBeforeIt)
{
    struct c {
        const char* setting;
        std::size_t kept;
    } cases[] = {{"fail_mmap = 2", 2}, {"fail_mmap = 0", 0}, {"fail_mmap = 3", 3}, {"fail_mmap = all", 0}};
    for (const auto& k : cases) {
        emulated_board board(k.setting);
        ASSERT_TRUE(board.loaded());
        open_node n(kVideoOut);
        // The function appends: a record already in the vector stays first.
        vt_v4l2_buffers earlier;
        n.buffers.push_back(earlier);
        EXPECT_FALSE(mmap_buffers(n.fd, V4L2_BUF_TYPE_VIDEO_OUTPUT, 4, n.buffers)) << k.setting;
        ASSERT_EQ(n.buffers.size(), 1 + k.kept) << k.setting;
        EXPECT_EQ(n.buffers[0].pData, nullptr);
        for (std::size_t i = 1; i < n.buffers.size(); ++i) {
            EXPECT_EQ(n.buffers[i].buff.index, i - 1);
            EXPECT_TRUE(still_mapped(n.buffers[i])) << k.setting;
        }
    }
}

TEST(MmapBuffersFaults, FailingRequestOrQueryMapsNothingFurther)
{
    struct c {
        const char* setting;
    } cases[] = {{"fail_ioctl = VIDIOC_REQBUFS"}, {"fail_ioctl = VIDIOC_QUERYBUF:EIO"}};
    for (const auto& k : cases) {
        emulated_board board(k.setting);
        ASSERT_TRUE(board.loaded());
        open_node n(kVideoOut);
        EXPECT_FALSE(mmap_buffers(n.fd, V4L2_BUF_TYPE_VIDEO_OUTPUT, 4, n.buffers)) << k.setting;
        EXPECT_TRUE(n.buffers.empty());
        EXPECT_EQ(vtemu_stat(kVideoOut, "mapped"), 0);
    }
}

TEST(MmapBuffersFaults, MultiPlanarTypeIsRefusedWithoutACall)
{
    emulated_board board("");
    ASSERT_TRUE(board.loaded());
    open_node n(kVideoOut);
    ioctl_counter::clear();
    for (std::uint32_t type : {V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
        // The record says so, as a refused request: a caller that words
        // the failure from it names no step that never ran.
        vt_mmap_failure why{vt_mmap_failure::step::map, 7, 0};
        EXPECT_FALSE(mmap_buffers(n.fd, type, 4, n.buffers, ioctl_counter::call, &why));
        EXPECT_EQ(why.what, vt_mmap_failure::step::request) << type;
        EXPECT_EQ(why.index, 0u) << type;
        EXPECT_EQ(why.error, EINVAL) << type;
        EXPECT_EQ(vt_mmap_failure_text(why, "cannot get buffers"),
                  "cannot get buffers (VIDIOC_REQBUFS: Invalid argument)");
    }
    EXPECT_FALSE(mmap_buffers(n.fd, V4L2_BUF_TYPE_VIDEO_OUTPUT, 4, n.buffers, nullptr));
    EXPECT_EQ(ioctl_counter::reqbufs + ioctl_counter::querybuf + ioctl_counter::other, 0);
    EXPECT_TRUE(n.buffers.empty());
}

TEST(MmapBuffersFaults, ClosedDescriptorFails)
{
    std::vector<vt_v4l2_buffers> buffers;
    EXPECT_FALSE(mmap_buffers(-1, V4L2_BUF_TYPE_VIDEO_OUTPUT, 4, buffers));
    EXPECT_TRUE(buffers.empty());
}

TEST(UnmapBuffers, UnmapsEveryRecordAndEmptiesTheVector)
{
    emulated_board board("");
    ASSERT_TRUE(board.loaded());
    open_node n(kVbiIn);
    ASSERT_TRUE(mmap_buffers(n.fd, V4L2_BUF_TYPE_VBI_CAPTURE, 3, n.buffers));
    const std::vector<vt_v4l2_buffers> copy = n.buffers;
    for (const auto& b : copy)
        ASSERT_TRUE(still_mapped(b));
    unmap_v4l2_buffers(n.buffers);
    EXPECT_TRUE(n.buffers.empty());
    for (const auto& b : copy) {
        errno = 0;
        EXPECT_FALSE(still_mapped(b));
        EXPECT_EQ(errno, ENOMEM);
    }
}

}  // namespace
