// Pixel format values, bytes-per-pixel table, format and field-order
// predicates, and the aligned byte buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "vtcore/vtalignmemory.h"
#include "vtcore/vtfieldorder.h"
#include "vtcore/vtformats.h"

using namespace VTSDK;

namespace {

struct FormatRow {
    const char* name;
    VTEnumFormats format;
    int value;
    int depth;  // bytes per pixel; -1 where the format has no table entry
};

const FormatRow kFormats[] = {
    {"CORVANE", FORMAT_CORVANE, 0, 2},
    {"WIDE", FORMAT_WIDE, 1, 0},
    {"WIDE_ALPHA", FORMAT_WIDE_ALPHA, 2, 0},
    {"DOUBLE", FORMAT_DOUBLE, 3, 0},
    {"DOUBLE_ALPHA", FORMAT_DOUBLE_ALPHA, 4, 0},
    {"UYVY", FORMAT_UYVY, 0, 2},
    {"YUY2", FORMAT_YUY2, 5, 2},
    {"YVYU", FORMAT_YVYU, 6, 2},
    {"Y16", FORMAT_Y16, 1, 0},
    {"Y16A", FORMAT_Y16A, 2, 0},
    {"Y32", FORMAT_Y32, 3, 0},
    {"Y32A", FORMAT_Y32A, 4, 0},
    {"BGR", FORMAT_BGR, 7, 3},
    {"BGRA", FORMAT_BGRA, 8, 4},
    {"WIDE_ALPHA_RLE", FORMAT_WIDE_ALPHA_RLE, 9, 0},
    {"Y16A_RLE", FORMAT_Y16A_RLE, 9, 0},
    {"YV12", FORMAT_YV12, 10, 2},
    {"IYUV", FORMAT_IYUV, 11, 2},
    {"YUVA", FORMAT_YUVA, 12, 4},
    {"BGRp", FORMAT_BGRp, 17, 3},
    {"BGRAp", FORMAT_BGRAp, 18, 4},
    {"Y32A_2", FORMAT_Y32A_2, 13, 0},
    {"UYVY_HD", FORMAT_UYVY_HD, 14, 0},
    {"YUY2_HD", FORMAT_YUY2_HD, 15, 0},
    {"NV12_HD", FORMAT_NV12_HD, 16, 0},
    {"NV12", FORMAT_NV12, 24, -1},
    {"NUMBER_OF_FORMATS", NUMBER_OF_FORMATS, 32, -1},
};

TEST(PixelFormats, ValuesAndBytesPerPixel)
{
    static_assert(sizeof(VTEnumFormats) == 4, "formats travel as 32-bit values");
    for (const auto& row : kFormats) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<int>(row.format), row.value);
        if (row.depth >= 0) {
            EXPECT_EQ(cDepthFromFormat[row.format], row.depth);
        }
    }
    EXPECT_EQ(cDepthFromFormat.size(), 19u);
}

TEST(PixelFormats, DepthOutsideTheTableIsZero)
{
    // NV12 and the count marker lie past the table; negative values and
    // anything a corrupt stream could produce must not read past it either.
    const long long outside[] = {-1,   19,      23,      FORMAT_NV12, NUMBER_OF_FORMATS,
                                 1000, INT_MAX, INT_MIN, LLONG_MIN,   LLONG_MAX};
    for (long long v : outside) {
        SCOPED_TRACE(v);
        EXPECT_EQ(cDepthFromFormat[v], 0);
        EXPECT_EQ(cDepthFromFormat(v), 0);
    }
    static_assert(cDepthFromFormat[FORMAT_BGRA] == 4 && cDepthFromFormat[-5] == 0, "usable in constant expressions");
}

TEST(PixelFormats, Predicates)
{
    const std::set<int> planar = {10, 11, 12, 24};
    const std::set<int> rgb = {7, 17};
    const std::set<int> rgba = {8, 18};
    for (int v = -2; v <= 40; ++v) {
        SCOPED_TRACE(v);
        const auto f = static_cast<VTEnumFormats>(v);
        EXPECT_EQ(isPlanarFormat(f), planar.count(v) == 1);
        EXPECT_EQ(isRGBFormat(f), rgb.count(v) == 1);
        EXPECT_EQ(isRGBAFormat(f), rgba.count(v) == 1);
    }
    EXPECT_FALSE(isPlanarFormat(FORMAT_NV12_HD));
}

TEST(FieldOrder, ValuesAndProgressive)
{
    struct Row {
        VTFieldOrder order;
        int value;
        bool progressive;
    };
    const Row rows[] = {
        {FieldOrder_Upper_First, 0, false},
        {FieldOrder_Lower_First, 1, false},
        {FieldOrder_Progressive, 2, true},
        {Single_Field_Upper, 3, true},
        {Single_Field_Lower, 4, true},
        // Unknown values, negative ones included, count as progressive.
        {static_cast<VTFieldOrder>(5), 5, true},
        {static_cast<VTFieldOrder>(-1), -1, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(static_cast<int>(r.order), r.value);
        EXPECT_EQ(isProgressiveImage(r.order), r.progressive);
    }
}

using Mem = VTAlignMemory<unsigned char>;

bool alignedTo(const void* p, std::size_t align)
{
    return reinterpret_cast<std::uintptr_t>(p) % align == 0;
}

TEST(AlignMemory, EmptyByDefault)
{
    Mem m;
    EXPECT_EQ(m.get(), nullptr);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_FALSE(m.isValid());
}

TEST(AlignMemory, ReusesUpToTheFirstRequestedSize)
{
    Mem m;
    m.alloc(100, 64);
    unsigned char* p = m.get();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(alignedTo(p, 64));
    EXPECT_EQ(m.size(), 100u);
    std::memset(p, 0xA5, 100);  // the whole request is writable

    m.alloc(80, 64);
    EXPECT_EQ(m.get(), p);
    EXPECT_EQ(m.size(), 80u);
    EXPECT_EQ(p[99], 0xA5) << "reuse keeps the contents";

    m.alloc(100, 64);
    EXPECT_EQ(m.get(), p);
    EXPECT_EQ(m.size(), 100u);

    m.alloc(101, 64);
    EXPECT_EQ(m.size(), 101u);
    EXPECT_TRUE(alignedTo(m.get(), 64));
    std::memset(m.get(), 0, 101);
}

TEST(AlignMemory, OtherAlignmentAllocatesAnew)
{
    Mem m;
    m.alloc(100, 8);
    Mem keep = m;  // holds the first allocation so its address cannot be recycled
    m.alloc(80, 64);
    EXPECT_NE(m.get(), keep.get());
    EXPECT_TRUE(alignedTo(m.get(), 64));
    EXPECT_EQ(m.size(), 80u);
    EXPECT_EQ(keep.size(), 100u);
}

TEST(AlignMemory, AlignmentsStayInsideTheAllocation)
{
    // Zero means no alignment; odd alignments must neither misalign nor
    // step outside the raw block (the sanitizer build checks the writes).
    const std::size_t aligns[] = {0, 1, 2, 8, 64, 4096, 3, 48, 100};
    const std::size_t sizes[] = {1, 7, 100, 1000};
    for (std::size_t a : aligns) {
        for (std::size_t s : sizes) {
            SCOPED_TRACE(testing::Message() << "align " << a << " size " << s);
            Mem m;
            m.alloc(s, a);
            ASSERT_NE(m.get(), nullptr);
            if (a) {
                EXPECT_TRUE(alignedTo(m.get(), a));
            }
            EXPECT_EQ(m.size(), s);
            std::memset(m.get(), 0x5A, s);
            EXPECT_EQ(m.get()[s - 1], 0x5A);
        }
    }
}

TEST(AlignMemory, AttachStandsForForeignBytes)
{
    unsigned char foreign[32];
    std::memset(foreign, 0x11, sizeof foreign);
    Mem m;
    m.alloc(16, 8);
    m.attach(foreign, sizeof foreign);
    EXPECT_EQ(m.get(), foreign);
    EXPECT_EQ(m.size(), sizeof foreign);
    EXPECT_TRUE(m.isValid());

    // Even a request that fits is not served from foreign bytes.
    m.alloc(8, 0);
    EXPECT_NE(m.get(), foreign);
    EXPECT_EQ(m.size(), 8u);
    std::memset(m.get(), 0xEE, 8);
    for (unsigned char b : foreign)
        EXPECT_EQ(b, 0x11);

    Mem null_attached;
    null_attached.attach(nullptr, 10);
    EXPECT_FALSE(null_attached.isValid());
    Mem empty_attached;
    empty_attached.attach(foreign, 0);
    EXPECT_FALSE(empty_attached.isValid());
}

TEST(AlignMemory, CopiesOfInvalidSources)
{
    unsigned char foreign[4] = {};
    Mem invalid;
    invalid.attach(foreign, 0);

    Mem constructed(invalid);  // construction drops an invalid source
    EXPECT_EQ(constructed.get(), nullptr);
    EXPECT_EQ(constructed.size(), 0u);

    Mem assigned;
    assigned.alloc(10, 8);
    assigned = invalid;  // assignment copies the fields as they are
    EXPECT_EQ(assigned.get(), foreign);
    EXPECT_EQ(assigned.size(), 0u);
    EXPECT_FALSE(assigned.isValid());
}

TEST(AlignMemory, CopiesShareBytesUntilTheLastOwnerGoes)
{
    auto* a = new Mem;
    a->alloc(64, 64);
    Mem b(*a);
    Mem c;
    c = *a;
    EXPECT_EQ(b.get(), a->get());
    EXPECT_EQ(c.get(), a->get());
    a->get()[10] = 42;
    EXPECT_EQ(b.get()[10], 42);

    // Reuse in place is seen through every copy.
    b.alloc(32, 64);
    EXPECT_EQ(b.get(), a->get());
    b.get()[31] = 7;
    EXPECT_EQ(c.get()[31], 7);

    delete a;  // b and c still own the block (a use after free trips the sanitizer)
    EXPECT_EQ(c.get()[10], 42);
    c.dealloc();
    EXPECT_EQ(c.get(), nullptr);
    EXPECT_EQ(b.get()[10], 42);
}

TEST(AlignMemory, MoveLeavesTheSourceEmpty)
{
    Mem a;
    a.alloc(50, 8);
    unsigned char* p = a.get();
    Mem b;
    b.alloc(10, 8);
    b = std::move(a);
    EXPECT_EQ(b.get(), p);
    EXPECT_EQ(b.size(), 50u);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    // The moved-from object reallocates instead of reusing what it gave away.
    a.alloc(10, 8);
    EXPECT_NE(a.get(), p);

    Mem c(std::move(b));
    EXPECT_EQ(c.get(), p);
    EXPECT_FALSE(b.isValid());
    b.alloc(50, 8);
    EXPECT_NE(b.get(), p);
}

TEST(AlignMemory, FailedAllocationKeepsThePreviousBuffer)
{
    Mem m;
    m.alloc(100, 64);
    unsigned char* p = m.get();
    // Sizes whose padding for the alignment would wrap around.
    const std::size_t huge[] = {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() - 10,
                                std::numeric_limits<std::size_t>::max() - 62};
    for (std::size_t s : huge) {
        SCOPED_TRACE(s);
        EXPECT_THROW(m.alloc(s, 64), std::bad_alloc);
        EXPECT_EQ(m.get(), p);
        EXPECT_EQ(m.size(), 100u);
    }
    m.alloc(100, 64);
    EXPECT_EQ(m.get(), p);
}

TEST(AlignMemory, ConvenienceForms)
{
    unsigned char foreign[8] = {};
    const Mem over(foreign, sizeof foreign);  // stands for foreign bytes
    EXPECT_EQ(over.get(), foreign);
    EXPECT_EQ(over.size(), sizeof foreign);

    Mem sized(100, 64);  // allocates
    EXPECT_TRUE(alignedTo(sized.get(), 64));
    EXPECT_EQ(sized.size(), 100u);

    Mem shared;
    shared.attach(sized);  // shares, and reuses in place like the source would
    EXPECT_EQ(shared.get(), sized.get());
    shared.alloc(64, 64);
    EXPECT_EQ(shared.get(), sized.get());
}

}  // namespace
