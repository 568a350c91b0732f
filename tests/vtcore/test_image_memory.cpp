// Image memory layouts, checked against libavutil's own plane arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include "vtcore/vt_image_memory.h"

using namespace VTSDK;

namespace {

// Checks how VTImageMemory splits one buffer into up to four planes, and who keeps that buffer
// alive. The table-driven tests feed sizes, strides and formats to alloc or attach, then compare
// datas(), strides() and size() with libavutil's figures or with numbers worked out by hand. The
// later tests follow the buffer itself through attaching, copying, moving and allocating again.
// Each test builds its own objects, so no state passes between them and their order does not
// matter.
std::ptrdiff_t offsetOf(const VTImageMemory& m, int plane)
{
    // The subtraction is only meaningful while both planes lie in the same buffer, so the callers
    // with unused planes sort out the null ones before calling.
    return m.datas()[plane] - m.datas()[0];
}

struct TightCase {
    VTEnumFormats format;
    AVPixelFormat ff;
    int w, h;
};

class TightLayout : public ::testing::TestWithParam<TightCase> {};

// A tight layout must put every plane where libavutil puts it with alignment
// 1, so the buffers can be handed to libswscale and compared with GStreamer.
TEST_P(TightLayout, MatchesLibavutil)
{
    const TightCase c = GetParam();
    VTImageMemory m;
    ASSERT_TRUE(m.alloc(c.w, c.h, c.format));

    int linesizes[4];
    ASSERT_GE(av_image_fill_linesizes(linesizes, c.ff, c.w), 0);
    // libavutil fills line sizes as int but takes them as ptrdiff_t when computing plane sizes, so
    // they have to be widened one by one.
    const ptrdiff_t lines[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
    size_t sizes[4];
    ASSERT_GE(av_image_fill_plane_sizes(sizes, c.ff, c.h, lines), 0);

    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.datas()[0]) % 64, 0u);
    size_t offset = 0;
    for (int p = 0; p < 4; ++p) {
        // Planes the format lacks have size 0 in libavutil; here they must read as a null pointer
        // with stride 0, and they do not advance the running offset.
        if (sizes[p] == 0) {
            EXPECT_EQ(m.datas()[p], nullptr) << "plane " << p;
            EXPECT_EQ(m.strides()[p], 0) << "plane " << p;
            continue;
        }
        EXPECT_EQ(m.strides()[p], linesizes[p]) << "plane " << p;
        EXPECT_EQ(offsetOf(m, p), static_cast<std::ptrdiff_t>(offset)) << "plane " << p;
        offset += sizes[p];
    }
    // The total must equal the sum of the planes, with no tail padding: NV12 at 7x5 gives 7*5 +
    // 8*3 = 59 bytes.
    EXPECT_EQ(m.size(), offset);
}

// YV12 can be checked against YUV420P because only strides and offsets are compared: its two
// chroma planes are equal in size, so their order does not show here.
INSTANTIATE_TEST_SUITE_P(Formats, TightLayout,
                         ::testing::Values(TightCase{FORMAT_UYVY, AV_PIX_FMT_UYVY422, 720, 576},
                                           TightCase{FORMAT_YUY2, AV_PIX_FMT_YUYV422, 1920, 1080},
                                           TightCase{FORMAT_YVYU, AV_PIX_FMT_YVYU422, 720, 486},
                                           TightCase{FORMAT_NV12, AV_PIX_FMT_NV12, 720, 576},
                                           TightCase{FORMAT_NV12, AV_PIX_FMT_NV12, 7, 5},
                                           TightCase{FORMAT_NV12, AV_PIX_FMT_NV12, 1921, 1081},
                                           TightCase{FORMAT_IYUV, AV_PIX_FMT_YUV420P, 720, 576},
                                           TightCase{FORMAT_IYUV, AV_PIX_FMT_YUV420P, 7, 5},
                                           TightCase{FORMAT_YV12, AV_PIX_FMT_YUV420P, 719, 485},
                                           TightCase{FORMAT_BGRA, AV_PIX_FMT_BGRA, 33, 17},
                                           TightCase{FORMAT_BGR, AV_PIX_FMT_BGR24, 33, 17}));

TEST(ImageMemory, YuvaHasFourFullPlanes)
{
    VTImageMemory m;
    ASSERT_TRUE(m.alloc(10, 4, FORMAT_YUVA));
    EXPECT_EQ(m.size(), 160u);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(m.strides()[p], 10);
        EXPECT_EQ(offsetOf(m, p), 40 * p);
    }
}

TEST(ImageMemory, FormatWithoutLayoutHasNoPlanes)
{
    VTImageMemory m;
    // Success here does not mean there is memory to write to: a format without a layout still
    // returns true, so callers must look at size() or the plane pointer.
    EXPECT_TRUE(m.alloc(720, 576, FORMAT_Y16));
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.datas()[0], nullptr);
}

struct StrideCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and free of
    // spaces and punctuation that gtest rejects.
    const char* name;
    VTEnumFormats format;
    int h;
    int strides[4];
    std::ptrdiff_t offsets[4];  // -1: plane unused
    size_t size;
};

class StridedLayout : public ::testing::TestWithParam<StrideCase> {};

// Planes of unequal strides follow each other: each offset is the sum of the
// planes before it.
TEST_P(StridedLayout, PlanesFollowEachOther)
{
    const StrideCase c = GetParam();
    VTImageMemory m;
    // This overload takes no width: the sizes come from the strides and the row count alone.
    ASSERT_TRUE(m.alloc(c.h, c.strides, c.format));
    EXPECT_EQ(m.size(), c.size);
    for (int p = 0; p < 4; ++p) {
        if (c.offsets[p] < 0) {
            EXPECT_EQ(m.datas()[p], nullptr) << p;
            continue;
        }
        EXPECT_EQ(offsetOf(m, p), c.offsets[p]) << p;
        // Allocated memory drops the sign of a stride, whereas attach keeps it (see
        // AttachKeepsNegativeStride).
        EXPECT_EQ(m.strides()[p], c.strides[p] < 0 ? -c.strides[p] : c.strides[p]) << p;
    }
}

// With 5 rows the chroma planes get 3, rounded up. For yv12 that is 64*5 = 320, then 40*3 = 120
// more to reach 440, then 48*3 = 144 more to reach 584.
INSTANTIATE_TEST_SUITE_P(
    Cases, StridedLayout,
    ::testing::Values(StrideCase{"yuva", FORMAT_YUVA, 10, {100, 200, 300, 400}, {0, 1000, 3000, 6000}, 10000},
                      StrideCase{"yv12", FORMAT_YV12, 5, {64, 40, 48, 0}, {0, 320, 440, -1}, 584},
                      StrideCase{"nv12", FORMAT_NV12, 5, {64, 80, 0, 0}, {0, 320, -1, -1}, 560},
                      StrideCase{"uyvy_negative", FORMAT_UYVY, 3, {-1536, 0, 0, 0}, {0, -1, -1, -1}, 4608}),
    [](const ::testing::TestParamInfo<StrideCase>& i) { return std::string(i.param.name); });

struct OneStrideCase {
    VTEnumFormats format;
    int w, h, stride;
    int expect[4];
    size_t size;
};

class OneStride : public ::testing::TestWithParam<OneStrideCase> {};

// A stride shorter than a row would leave the picture hanging past the
// buffer: it is raised to the row size.
TEST_P(OneStride, NeverBelowTheRow)
{
    const OneStrideCase c = GetParam();
    VTImageMemory m;
    ASSERT_TRUE(m.alloc(c.w, c.h, c.stride, c.format));
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(m.strides()[p], c.expect[p]) << p;
    EXPECT_EQ(m.size(), c.size);
}

// The single stride is for the first plane and the others are derived from it: IYUV with stride 8
// gets chroma strides of 4, giving 8*5 + 2*(4*3) = 64 bytes. NV12 at width 721 needs 722 bytes per
// chroma row, because 361 pairs of two bytes are stored.
INSTANTIATE_TEST_SUITE_P(Cases, OneStride,
                         ::testing::Values(OneStrideCase{FORMAT_UYVY, 720, 576, 100, {1440, 0, 0, 0}, 829440},
                                           OneStrideCase{FORMAT_UYVY, 720, 576, -1536, {1536, 0, 0, 0}, 884736},
                                           OneStrideCase{FORMAT_NV12, 720, 576, 768, {768, 768, 0, 0}, 663552},
                                           OneStrideCase{FORMAT_NV12, 721, 5, 0, {721, 722, 0, 0}, 3605 + 2166},
                                           OneStrideCase{FORMAT_IYUV, 7, 5, 8, {8, 4, 4, 0}, 40 + 24},
                                           OneStrideCase{FORMAT_YUVA, 16, 2, 4, {16, 16, 16, 16}, 128}));

struct RefusedCase {
    const char* name;
    int w, h;
    VTEnumFormats format;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Sizes whose byte count overflows 32 bits, or that are negative, are refused
// and leave no planes behind.
TEST_P(Refused, LeavesNoPlanes)
{
    const RefusedCase c = GetParam();
    VTImageMemory m;
    // A valid layout comes first, so the checks below prove that a refused alloc clears the old
    // planes instead of leaving them in place.
    ASSERT_TRUE(m.alloc(16, 16, FORMAT_UYVY));
    EXPECT_FALSE(m.alloc(c.w, c.h, c.format));
    EXPECT_EQ(m.size(), 0u);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(m.datas()[p], nullptr);

    std::vector<unsigned char> small(64);
    VTImageMemory f;
    // A raw pointer carries no length, so the refusal has to come from the dimensions alone; the
    // 64 bytes only provide a valid address.
    EXPECT_FALSE(f.attach(small.data(), c.w, c.h, c.w * 2, c.format));
    EXPECT_EQ(f.datas()[0], nullptr);
}

// uyvy_huge needs 65536*2*32768 bytes, exactly 2^32. yuva_huge needs 3,600,000,000, which fits an
// unsigned 32-bit count but not a signed one, while each of its planes (900,000,000) fits both, so
// the limit must be applied to the sum.
INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         ::testing::Values(RefusedCase{"uyvy_huge", 65536, 32768, FORMAT_UYVY},
                                           RefusedCase{"nv12_huge", 60000, 60000, FORMAT_NV12},
                                           RefusedCase{"yuva_huge", 30000, 30000, FORMAT_YUVA},
                                           RefusedCase{"negative_w", -2, 16, FORMAT_UYVY},
                                           RefusedCase{"negative_h", 16, -2, FORMAT_IYUV}),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST(ImageMemory, AttachReleasesOwnedAndAllocNeverReusesForeign)
{
    std::vector<unsigned char> foreign(1440 * 576, 0x5a);
    VTImageMemory m;
    ASSERT_TRUE(m.alloc(720, 576, FORMAT_UYVY));
    ASSERT_TRUE(m.attach(foreign.data(), 720, 576, 1440, FORMAT_UYVY));
    EXPECT_EQ(m.datas()[0], foreign.data());
    EXPECT_EQ(m.size(), 829440u);
    EXPECT_FALSE(m.isOwner());

    // Same size and format as the attached picture, so a reuse test that looked only at the size
    // would hand back the foreign buffer. The memset and the 0x5a scan then show that the new
    // memory does not overlap it.
    ASSERT_TRUE(m.alloc(720, 576, FORMAT_UYVY));
    EXPECT_NE(m.datas()[0], foreign.data());
    std::memset(m.datas()[0], 0, m.size());
    for (unsigned char b : foreign)
        ASSERT_EQ(b, 0x5a);
}

TEST(ImageMemory, AttachKeepsNegativeStride)
{
    std::vector<unsigned char> foreign(1440 * 576);
    VTImageMemory m;
    // The pointer is the start of the last row, 1440*575 bytes in, and the negative stride walks
    // back up to the first byte. The size still counts as positive.
    ASSERT_TRUE(m.attach(foreign.data() + 1440 * 575, 720, 576, -1440, FORMAT_UYVY));
    EXPECT_EQ(m.strides()[0], -1440);
    EXPECT_EQ(m.size(), 829440u);
}

struct AttachCase {
    VTEnumFormats format;
    int w, h;
    size_t size;
    int strides[4];
    // As in StrideCase, -1 marks an unused plane.
    std::ptrdiff_t offsets[4];
};

class AttachContiguous : public ::testing::TestWithParam<AttachCase> {};

TEST_P(AttachContiguous, LaysOutPlanes)
{
    const AttachCase c = GetParam();
    std::vector<unsigned char> buf(c.size);
    VTImageMemory m;
    // Stride 0 asks for tight rows. IYUV at 7x5 puts U at 35 and V at 35 + 4*3 = 47, ending at 59.
    ASSERT_TRUE(m.attach(buf.data(), c.w, c.h, 0, c.format));
    EXPECT_EQ(m.size(), c.size);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(m.strides()[p], c.strides[p]) << p;
        if (c.offsets[p] < 0)
            EXPECT_EQ(m.datas()[p], nullptr) << p;
        else
            EXPECT_EQ(m.datas()[p] - buf.data(), c.offsets[p]) << p;
    }
}

// Odd sizes: the chroma rows and columns are rounded up, so the memory laid
// out for an image and the memory wrapped for it agree.
INSTANTIATE_TEST_SUITE_P(Cases, AttachContiguous,
                         ::testing::Values(AttachCase{FORMAT_NV12, 7, 5, 59, {7, 8, 0, 0}, {0, 35, -1, -1}},
                                           AttachCase{FORMAT_IYUV, 7, 5, 59, {7, 4, 4, 0}, {0, 35, 47, -1}},
                                           AttachCase{
                                               FORMAT_NV12, 720, 576, 622080, {720, 720, 0, 0}, {0, 414720, -1, -1}},
                                           AttachCase{FORMAT_YUVA, 4, 2, 32, {4, 4, 4, 4}, {0, 8, 16, 24}}));

TEST(ImageMemory, AttachAlignedBufferSharesItAndRefusesOneTooSmall)
{
    VTImageMemory m;
    {
        VTAlignMemory<unsigned char> buf;
        buf.alloc(1440 * 576, 64);
        std::memset(buf.get(), 0x33, buf.size());
        // One row too many: 1440*577 is 1440 bytes more than the buffer holds. Unlike a raw
        // pointer, VTAlignMemory knows its size, so this can be refused.
        EXPECT_FALSE(m.attach(buf, 720, 577, 1440, FORMAT_UYVY));
        EXPECT_EQ(m.datas()[0], nullptr);
        ASSERT_TRUE(m.attach(buf, 720, 576, 1440, FORMAT_UYVY));
        // Attaching a VTAlignMemory shares ownership, so isOwner() is true here but false after
        // attaching a raw pointer.
        EXPECT_TRUE(m.isOwner());
    }
    // The buffer outlives the object that allocated it.
    EXPECT_EQ(m.datas()[0][829439], 0x33);
}

TEST(ImageMemory, CopiesShareTheBufferAndKeepItAlive)
{
    VTImageMemory a, b;
    {
        VTImageMemory owner;
        ASSERT_TRUE(owner.alloc(64, 4, FORMAT_UYVY));
        a = owner;
        b = VTImageMemory(owner);
        owner.datas()[0][5] = 42;
    }
    EXPECT_EQ(a.datas()[0], b.datas()[0]);
    EXPECT_EQ(a.datas()[0][5], 42);
    // Copies are shallow and stay so on writing: a change through one is seen through the other.
    b.datas()[0][6] = 7;
    EXPECT_EQ(a.datas()[0][6], 7);
}

TEST(ImageMemory, SmallerRelayReusesTheBuffer)
{
    VTImageMemory m;
    ASSERT_TRUE(m.alloc(1920, 1080, FORMAT_UYVY));
    unsigned char* first = m.datas()[0];
    ASSERT_TRUE(m.alloc(720, 576, FORMAT_NV12));
    EXPECT_EQ(m.datas()[0], first);
    // The NV12 picture in between needs only 622080 of the 4147200 bytes. The full capacity must
    // be remembered apart from size(), or growing back would allocate again.
    ASSERT_TRUE(m.alloc(1920, 1080, FORMAT_UYVY));
    EXPECT_EQ(m.datas()[0], first);
}

TEST(ImageMemory, MoveLeavesSourceWithoutOwnership)
{
    VTImageMemory a;
    ASSERT_TRUE(a.alloc(16, 2, FORMAT_UYVY));
    unsigned char* p = a.datas()[0];
    VTImageMemory b(std::move(a));
    EXPECT_TRUE(b.isOwner());
    EXPECT_FALSE(a.isOwner());
    EXPECT_EQ(b.datas()[0], p);
    // The moved-from object keeps the bare address without a share in the buffer, so that pointer
    // is good only as long as b, or another owner, holds the memory.
    EXPECT_EQ(a.datas()[0], p);
}

}  // namespace
