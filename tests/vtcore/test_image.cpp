// Images: sharing, copies, flips, field views (against ffmpeg's weave and
// separatefields filters) and raw frame files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "vtcore/vtimage.h"

using namespace VTSDK;
using namespace imgtest;

namespace {

std::wstring wide(const std::string& s)
{
    // Each byte becomes one wide character, which is correct for plain ASCII paths only. UTF-8
    // sequences would be split into separate characters.
    return std::wstring(s.begin(), s.end());
}

TEST(Image, CopiesShareBytesAndOutliveTheOriginal)
{
    // The copy is declared outside the block so that the original is destroyed before the checks.
    // The byte is written after the assignment, so a deep copy would fail here, and so would a
    // copy that does not own the buffer.
    VTImage copy;
    {
        VTImage original(64, 4, FieldOrder_Progressive, FORMAT_UYVY);
        copy = original;
        original.data()[10] = 99;
    }
    EXPECT_EQ(copy.data()[10], 99);
    EXPECT_EQ(copy.width(), 64);
}

TEST(Image, AllocatingInitRelaysTheSharedBuffer)
{
    VTImage a(720, 576, FieldOrder_Upper_First, FORMAT_UYVY);
    VTImage b = a;
    // The smaller layout needs 360 * 288 * 2 = 207360 bytes and fits into the 829440 already held,
    // so the buffer is reused although b shares it. Code that lays out an image again must expect
    // its writes to show in older copies.
    a.InitImage(360, 288, FieldOrder_Upper_First, FORMAT_UYVY);
    EXPECT_EQ(a.data(), b.data());
    a.data()[0] = 17;
    EXPECT_EQ(b.data()[0], 17);
}

TEST(Image, TooLargeLayoutLeavesAnEmptyImage)
{
    // The layout would need 70000 * 70000 * 2 = 9.8 billion bytes, more than a 32-bit size can
    // hold. The constructor reports this through an empty image, so callers have to check isEmpty.
    VTImage img(70000, 70000, FieldOrder_Progressive, FORMAT_UYVY);
    EXPECT_TRUE(img.isEmpty());
    EXPECT_EQ(img.width(), 0);
    EXPECT_EQ(img.data(), nullptr);
    VTImage dst(16, 16, FieldOrder_Progressive, FORMAT_UYVY);
    EXPECT_FALSE(img.copyTo(dst));
}

// The s fields give width, height, stride and format of the source, the d fields those of the
// destination. The last field is the result expected from copyTo.
struct CopyCase {
    const char* name;
    int sw, sh, ss;
    VTEnumFormats sf;
    int dw, dh, ds;
    VTEnumFormats df;
    bool copies;
};

class CopyTo : public ::testing::TestWithParam<CopyCase> {};

// Only the visible bytes move: padding of either stride stays as it was, and
// images that differ in size or format are left alone.
TEST_P(CopyTo, CopiesVisibleBytesOnly)
{
    const CopyCase c = GetParam();
    VTImage src(c.sw, c.sh, c.ss, FieldOrder_Progressive, c.sf);
    VTImage dst(c.dw, c.dh, c.ds, FieldOrder_Progressive, c.df);
    fillRandom(src, 1);
    // The marker value makes any stray write show up, in the padding as well as in a destination
    // that has to be refused. The snapshot is taken before the call for that second case.
    std::memset(dst.data(), 0xee, dst.size());
    const std::vector<uint8_t> before(dst.data(), dst.data() + dst.size());

    EXPECT_EQ(src.copyTo(dst), c.copies);
    if (!c.copies) {
        EXPECT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + dst.size()), before);
        return;
    }
    // The strides may differ, so the comparison goes through the visible bytes and not through the
    // raw buffers.
    EXPECT_EQ(bytesOf(dst), bytesOf(src));
    // Padding after each row is untouched.
    const int rowBytes = planesOf(dst)[0].rowBytes;
    // This walks the padding of plane 0. For the strides 1440 and 1536 it covers the 96 bytes
    // behind each row.
    for (int r = 0; r < dst.height(); ++r)
        for (int i = rowBytes; i < dst.stride(); ++i)
            ASSERT_EQ(dst.data()[r * dst.stride() + i], 0xee) << r << "," << i;
}

// The odd sizes make the chroma planes round up: 9x7 in IYUV has chroma planes of 5x4. The case
// name becomes part of the test name, where gtest allows only letters, digits and underscores, and
// it has to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyTo,
    ::testing::Values(CopyCase{"strides_1440_1536", 720, 576, 1440, FORMAT_UYVY, 720, 576, 1536, FORMAT_UYVY, true},
                      CopyCase{"height_differs", 720, 576, 1440, FORMAT_UYVY, 720, 577, 1440, FORMAT_UYVY, false},
                      CopyCase{"format_differs", 720, 576, 1440, FORMAT_UYVY, 720, 576, 1440, FORMAT_YUY2, false},
                      CopyCase{"nv12_odd", 7, 5, 8, FORMAT_NV12, 7, 5, 16, FORMAT_NV12, true},
                      CopyCase{"iyuv_odd", 9, 7, 9, FORMAT_IYUV, 9, 7, 12, FORMAT_IYUV, true},
                      CopyCase{"bgra", 33, 3, 132, FORMAT_BGRA, 33, 3, 140, FORMAT_BGRA, true},
                      CopyCase{"yuva", 10, 3, 10, FORMAT_YUVA, 10, 3, 12, FORMAT_YUVA, true}),
    [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST(Image, WideFormatsOverForeignMemoryCopyTwoBytesPerPixel)
{
    // Both images stand on memory owned by these vectors, which therefore have to live as long as
    // the images do.
    std::vector<uint8_t> a(1536 * 4, 1), b(1600 * 4, 0);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(i * 7);
    VTImage src(a.data(), 720, 4, 1536, FieldOrder_Progressive, FORMAT_UYVY_HD);
    VTImage dst(b.data(), 720, 4, 1600, FieldOrder_Progressive, FORMAT_UYVY_HD);
    ASSERT_TRUE(src.copyTo(dst));
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(0, std::memcmp(&a[r * 1536], &b[r * 1600], 1440)) << r;
        // Byte 1440 is the first one behind the 720 * 2 visible bytes. The source holds 1440 * 7
        // mod 256 = 96 at that column in every row, so a copy that runs even one byte too far
        // would change the 0.
        EXPECT_EQ(b[r * 1600 + 1440], 0) << r;
    }
}

// ---------------------------------------------------------------------------
// Flips and mirrors

TEST(Image, UpsideDownAndUpsideDownTo)
{
    // Three rows leave a middle one that has no partner and must come through unchanged.
    VTImage img(5, 3, FieldOrder_Progressive, FORMAT_BGR);
    fillRandom(img, 2);
    const auto r0 = row0(img, 0), r1 = row0(img, 1), r2 = row0(img, 2);
    VTImage other(5, 3, FieldOrder_Progressive, FORMAT_BGR);
    // The copying form runs first, because the in-place flip below changes the source.
    ASSERT_TRUE(img.upsideDownTo(other));
    EXPECT_EQ(row0(other, 0), r2);
    EXPECT_EQ(row0(other, 2), r0);
    img.UpsideDown();
    EXPECT_EQ(row0(img, 0), r2);
    EXPECT_EQ(row0(img, 1), r1);
    EXPECT_EQ(row0(img, 2), r0);
}

struct MirrorCase {
    VTEnumFormats format;
    std::vector<uint8_t> row;       // two or three pixels
    std::vector<uint8_t> mirrored;  // the same row mirrored left to right
};

class MirrorRow : public ::testing::TestWithParam<MirrorCase> {};

// Packed 4:2:2 mirrors whole pixel pairs with their two lumas swapped: U and
// V stay at their byte positions, the picture is reversed.
TEST_P(MirrorRow, InPlaceAndInto)
{
    const MirrorCase c = GetParam();
    const int bpp = bytesPerPixel(c.format);
    // The width follows from the row: 8 bytes of UYVY are 4 pixels, 9 bytes of BGR are 3.
    const int w = static_cast<int>(c.row.size()) / bpp;
    VTImage img(w, 1, FieldOrder_Progressive, c.format);
    std::memcpy(img.data(), c.row.data(), c.row.size());
    VTImage into(w, 1, FieldOrder_Progressive, c.format);
    // The second flag mirrors left to right, the first one turns the picture upside down. The
    // in-place form comes last, since it overwrites the source row.
    ASSERT_TRUE(img.mirroredTo(false, true, into));
    EXPECT_EQ(row0(into, 0), c.mirrored);
    img.mirrored(false, true);
    EXPECT_EQ(row0(img, 0), c.mirrored);
}

// Reversing whole 2-byte pixels would not do for packed 4:2:2. The UYVY row would then begin 40 04
// 30 03, with V in the place of U, and the colours would be exchanged. BGR and BGRAp carry
// complete pixels, so there a plain reversal is right.
INSTANTIATE_TEST_SUITE_P(Formats, MirrorRow,
                         ::testing::Values(
                             // U0 Y0 V0 Y1 | U1 Y2 V1 Y3  ->  U1 Y3 V1 Y2 | U0 Y1 V0 Y0
                             MirrorCase{FORMAT_UYVY,
                                        {0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04},
                                        {0x30, 0x04, 0x40, 0x03, 0x10, 0x02, 0x20, 0x01}},
                             MirrorCase{FORMAT_YUY2,
                                        {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40},
                                        {0x04, 0x30, 0x03, 0x40, 0x02, 0x10, 0x01, 0x20}},
                             MirrorCase{FORMAT_YVYU,
                                        {0x01, 0x20, 0x02, 0x10, 0x03, 0x40, 0x04, 0x30},
                                        {0x04, 0x40, 0x03, 0x30, 0x02, 0x20, 0x01, 0x10}},
                             MirrorCase{FORMAT_BGR, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
                             MirrorCase{FORMAT_BGRAp, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}}));

TEST(Image, MirroredToVerticalWritesEveryPixelOfOddWidth)
{
    // An odd width has a centre pixel that maps onto itself. In a copy it still has to be written,
    // and clearing the destination first makes a skipped one visible. Pixel i of a row lands at 4
    // - i, with 15 bytes per row.
    VTImage src(5, 2, FieldOrder_Progressive, FORMAT_BGR);
    fillRandom(src, 3);
    VTImage dst(5, 2, FieldOrder_Progressive, FORMAT_BGR);
    std::memset(dst.data(), 0, dst.size());
    ASSERT_TRUE(src.mirroredTo(false, true, dst));
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(0, std::memcmp(dst.data() + r * 15 + 3 * (4 - i), src.data() + r * 15 + 3 * i, 3));
}

TEST(Image, MirroredBothEqualsFlipThenMirror)
{
    VTImage src(6, 3, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(src, 4);
    VTImage both(6, 3, FieldOrder_Progressive, FORMAT_UYVY);
    ASSERT_TRUE(src.mirroredTo(true, true, both));
    VTImage step(6, 3, FieldOrder_Progressive, FORMAT_UYVY);
    // The steps run on a copy, so that src stays the input of both paths. The in-place mirrored
    // returns the image, which allows the two calls to be chained.
    src.copyTo(step);
    step.mirrored(true, false).mirrored(false, true);
    EXPECT_EQ(bytesOf(both), bytesOf(step));
}

TEST(Image, DestinationOfOtherSizeOrFormatIsLeftAlone)
{
    VTImage src(8, 4, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(src, 5);
    // Each entry differs from the 8x4 UYVY source in exactly one property: height, width or
    // format. One difference is enough for all three calls to refuse and write nothing.
    const struct {
        int w, h;
        VTEnumFormats f;
    } others[] = {{8, 5, FORMAT_UYVY}, {6, 4, FORMAT_UYVY}, {8, 4, FORMAT_YUY2}};
    for (const auto& o : others) {
        VTImage dst(o.w, o.h, FieldOrder_Progressive, o.f);
        std::memset(dst.data(), 0x11, dst.size());
        EXPECT_FALSE(src.mirroredTo(true, false, dst));
        EXPECT_FALSE(src.mirroredTo(false, true, dst));
        EXPECT_FALSE(src.upsideDownTo(dst));
        for (int i = 0; i < dst.size(); ++i)
            ASSERT_EQ(dst.data()[i], 0x11);
    }
}

TEST(Image, GrayAndAlpha)
{
    VTImage uyvy(4, 2, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(uyvy, 6);
    const auto before = bytesOf(uyvy);
    uyvy.toGray();
    const auto after = bytesOf(uyvy);
    // In UYVY the chroma sits at the even bytes and becomes the neutral 128, while the luma at the
    // odd bytes is kept.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], (i % 2 == 0) ? 128 : before[i]) << i;

    VTImage yuy2(4, 2, FieldOrder_Progressive, FORMAT_YUY2);
    fillRandom(yuy2, 7);
    const auto y = bytesOf(yuy2);
    // For YUY2 toGray changes nothing, and this check holds it to that.
    yuy2.toGray();
    EXPECT_EQ(bytesOf(yuy2), y);

    VTImage bgra(3, 2, FieldOrder_Progressive, FORMAT_BGRA);
    fillRandom(bgra, 8);
    const auto b = bytesOf(bgra);
    bgra.fillAlfa(0x40);
    const auto a = bytesOf(bgra);
    // Alpha is the fourth byte of each pixel. The three colour bytes must stay as they were.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], (i % 4 == 3) ? 0x40 : b[i]) << i;
}

struct SizeImageCase {
    int w, h;
    VTEnumFormats f;
    int bytes;
};

class SizeImage : public ::testing::TestWithParam<SizeImageCase> {};

TEST_P(SizeImage, MatchesTheAllocatedLayout)
{
    const SizeImageCase c = GetParam();
    VTImage img(c.w, c.h, FieldOrder_Progressive, c.f);
    // The computed size and the allocated one have to agree. For 7x5 the chroma is rounded up to
    // 4x3, so the planar formats need 35 + 2 * 12 = 59 bytes. Rounding down would give 35 + 2 * 6
    // = 47 and lose the last chroma row and column.
    EXPECT_EQ(img.sizeImage(), c.bytes);
    EXPECT_EQ(img.size(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeImage,
                         ::testing::Values(SizeImageCase{7, 5, FORMAT_YV12, 59}, SizeImageCase{7, 5, FORMAT_IYUV, 59},
                                           SizeImageCase{7, 5, FORMAT_NV12, 59},
                                           SizeImageCase{720, 576, FORMAT_YVYU, 829440},
                                           SizeImageCase{720, 576, FORMAT_NV12, 622080},
                                           SizeImageCase{5, 3, FORMAT_BGR, 45}));

// ---------------------------------------------------------------------------
// Field views

struct FieldCase {
    const char* name;
    VTEnumFormats format;
    int h;
    int upperFirstRow, upperRows;  // memory row of plane 0
    // The lower field has fewer rows than the upper one when the frame height is odd, or when the
    // chroma rows do not suffice.
    int lowerFirstRow, lowerRows;
};

class FieldViews : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldViews, AddressEveryOtherRow)
{
    const FieldCase c = GetParam();
    VTImage frame(720, c.h, FieldOrder_Upper_First, c.format);
    const VTImage upper = frame.getUpperField(), lower = frame.getLowerField();
    EXPECT_EQ(upper.order(), Single_Field_Upper);
    EXPECT_EQ(lower.order(), Single_Field_Lower);
    EXPECT_EQ(upper.height(), c.upperRows);
    EXPECT_EQ(lower.height(), c.lowerRows);
    EXPECT_EQ(upper.width(), 720);
    // A view copies nothing. It starts at the first row of its field and doubles the stride, which
    // skips the rows of the other field.
    EXPECT_EQ(upper.stride(), 2 * frame.stride());
    EXPECT_EQ(upper.data(), frame.data() + c.upperFirstRow * frame.stride());
    EXPECT_EQ(lower.data(), frame.data() + c.lowerFirstRow * frame.stride());
    EXPECT_EQ(upper.data(), frame.data() + c.upperFirstRow * frame.stride());
}

// BGR is addressed as stored bottom-up, so the parity of the height decides where a field starts.
// With 576 rows the top picture row is memory row 575, which puts the upper field on the odd rows;
// with 575 rows it is row 574 and the upper field starts at row 0. For NV12 with 486 rows, a lower
// field of 243 rows would need 122 chroma rows, so its height is cut to 242.
INSTANTIATE_TEST_SUITE_P(Cases, FieldViews,
                         ::testing::Values(FieldCase{"uyvy_576", FORMAT_UYVY, 576, 0, 288, 1, 288},
                                           FieldCase{"uyvy_575", FORMAT_UYVY, 575, 0, 288, 1, 287},
                                           FieldCase{"bgr_576", FORMAT_BGR, 576, 1, 288, 0, 288},
                                           FieldCase{"bgr_575", FORMAT_BGR, 575, 0, 288, 1, 287},
                                           FieldCase{"nv12_576", FORMAT_NV12, 576, 0, 288, 1, 288},
                                           // 243 chroma rows: the lower field has only 121 of them.
                                           FieldCase{"nv12_486", FORMAT_NV12, 486, 0, 243, 1, 242}),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

TEST(Image, FieldViewsOfOddPlanarFramesStayInsideThePlanes)
{
    for (VTEnumFormats f : {FORMAT_NV12, FORMAT_IYUV}) {
        // These heights leave an odd number of chroma rows, 243, 241, 241 and 3, so the two fields
        // cannot share them equally.
        for (int h : {486, 482, 481, 6}) {
            VTImage frame(720, h, FieldOrder_Upper_First, f);
            const unsigned char* end = frame.data() + frame.size();
            for (const VTImage& v : {frame.getUpperField(), frame.getLowerField()}) {
                const auto planes = planesOf(v);
                for (size_t p = 0; p < planes.size(); ++p) {
                    // The end of a plane is its last row's start plus the visible bytes, not rows
                    // times stride. A view's stride spans two frame rows, so the full product
                    // would reach past the buffer even for a correct view.
                    const unsigned char* last = v.datas()[p] +
                                                static_cast<std::ptrdiff_t>(v.strides()[p]) * (planes[p].rows - 1) +
                                                planes[p].rowBytes;
                    EXPECT_LE(last, end) << f << " h=" << h << " plane " << p;
                }
            }
        }
    }
}

TEST(Image, FieldByTime)
{
    // The field order decides which field comes first in time. With the lower field first,
    // First_Field begins at frame row 1. A progressive frame hands out the upper field first, and
    // a value outside the enum gives an empty image.
    VTImage frame(16, 8, FieldOrder_Lower_First, FORMAT_UYVY);
    EXPECT_EQ(frame.getFieldByTime(First_Field).order(), Single_Field_Lower);
    EXPECT_EQ(frame.getFieldByTime(First_Field).data(), frame.data() + frame.stride());
    EXPECT_EQ(frame.getFieldByTime(Second_Field).order(), Single_Field_Upper);
    VTImage prog(16, 8, FieldOrder_Progressive, FORMAT_UYVY);
    EXPECT_EQ(prog.getFieldByTime(First_Field).order(), Single_Field_Upper);
    EXPECT_TRUE(prog.getFieldByTime(static_cast<VTFieldByTime>(7)).isEmpty());
}

TEST(Image, FieldViewWritesIntoTheFrame)
{
    VTImage frame(16, 8, FieldOrder_Upper_First, FORMAT_UYVY);
    std::memset(frame.data(), 0, frame.size());
    VTImage lower = frame.getLowerField();
    // A frame row is 16 * 2 = 32 bytes and the view's stride is 64. The write therefore starts at
    // 32 + 64 = 96, which is the start of frame row 3.
    std::memset(lower.data() + lower.stride(), 0xab, 32);  // field row 1 = frame row 3
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(row0(frame, r), std::vector<uint8_t>(32, r == 3 ? 0xab : 0)) << r;
}

struct FfmpegFieldCase {
    // The pixel format name given to ffmpeg has to describe the same byte layout as the format
    // beside it, since the raw files are compared byte by byte.
    const char* pixfmt;
    VTEnumFormats format;
    int w, h;
};

class AgainstFfmpeg : public ::testing::TestWithParam<FfmpegFieldCase> {};

// Two field pictures copied into the two views of one frame weave exactly as
// ffmpeg's weave filter does (first field on top).
TEST_P(AgainstFfmpeg, CopyIntoViewsIsWeave)
{
    const FfmpegFieldCase c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fields = dir.file("fields.yuv"), woven = dir.file("woven.yuv");
    // The source pictures have half the frame height, because each of them serves as one field.
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h / 2);
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 2 -pix_fmt " + c.pixfmt +
                       " -f rawvideo " + fields));
    ASSERT_TRUE(ffmpeg("-f rawvideo -pix_fmt " + std::string(c.pixfmt) + " -s " + size + " -i " + fields +
                       " -vf weave=first_field=top -f rawvideo " + woven));
    const auto raw = readAll(fields);
    const auto expected = readAll(woven);

    VTImage f0(c.w, c.h / 2, Single_Field_Upper, c.format), f1(c.w, c.h / 2, Single_Field_Lower, c.format);
    // The size is asserted before the buffer is split, as the iterator arithmetic below would
    // leave the vector if ffmpeg had written less.
    ASSERT_EQ(raw.size(), 2u * static_cast<size_t>(f0.size()));
    setBytes(f0, std::vector<uint8_t>(raw.begin(), raw.begin() + f0.size()));
    setBytes(f1, std::vector<uint8_t>(raw.begin() + f0.size(), raw.end()));

    VTImage frame(c.w, c.h, FieldOrder_Upper_First, c.format);
    // The views share the bytes of the frame, so copying into them fills the frame itself, one
    // field after the other.
    VTImage upper = frame.getUpperField(), lower = frame.getLowerField();
    ASSERT_TRUE(f0.copyTo(upper));
    ASSERT_TRUE(f1.copyTo(lower));
    ASSERT_EQ(expected.size(), static_cast<size_t>(frame.size()));
    // Comparing inside EXPECT_TRUE keeps the contents of the two frames out of the failure
    // message.
    EXPECT_TRUE(bytesOf(frame) == expected);
}

// Splitting a frame through the views gives what separatefields gives, top
// field first.
TEST_P(AgainstFfmpeg, ViewsAreSeparateFields)
{
    const FfmpegFieldCase c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string framePath = dir.file("frame.yuv"), split = dir.file("split.yuv");
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 1 -pix_fmt " + c.pixfmt +
                       " -f rawvideo " + framePath));
    // Raw video carries no field order, so setfield=tff states it. Otherwise the order in which
    // separatefields emits the two fields would not be settled.
    ASSERT_TRUE(ffmpeg("-f rawvideo -pix_fmt " + std::string(c.pixfmt) + " -s " + size + " -i " + framePath +
                       " -vf setfield=tff,separatefields -f rawvideo " + split));

    VTImage frame(c.w, c.h, FieldOrder_Upper_First, c.format);
    setBytes(frame, readAll(framePath));
    VTImage top(c.w, c.h / 2, Single_Field_Upper, c.format), bottom(c.w, c.h / 2, Single_Field_Lower, c.format);
    ASSERT_TRUE(frame.getUpperField().copyTo(top));
    ASSERT_TRUE(frame.getLowerField().copyTo(bottom));
    std::vector<uint8_t> mine = bytesOf(top);
    const auto b = bytesOf(bottom);
    // The bottom field is appended after the top one to match the order of the two pictures in the
    // split file.
    mine.insert(mine.end(), b.begin(), b.end());
    const auto expected = readAll(split);
    ASSERT_EQ(expected.size(), mine.size());
    EXPECT_TRUE(mine == expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, AgainstFfmpeg,
                         ::testing::Values(FfmpegFieldCase{"uyvy422", FORMAT_UYVY, 720, 576},
                                           FfmpegFieldCase{"yuyv422", FORMAT_YUY2, 1920, 1080},
                                           FfmpegFieldCase{"nv12", FORMAT_NV12, 720, 576},
                                           FfmpegFieldCase{"yuv420p", FORMAT_IYUV, 720, 576}),
                         [](const ::testing::TestParamInfo<FfmpegFieldCase>& i) {
                             return std::string(i.param.pixfmt);
                         });

// ---------------------------------------------------------------------------
// Raw frame files

TEST(ImageFile, ExtensionMustBeLowerCaseYuv)
{
    ScratchDir dir;
    VTImage img(16, 4, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(img, 9);
    EXPECT_FALSE(img.save(wide(dir.file("a.YUV"))));
    EXPECT_FALSE(img.save(wide(dir.file("a"))));
    // A refused name must leave no data behind, so the extension has to be checked before anything
    // is written.
    EXPECT_TRUE(readAll(dir.file("a.YUV")).empty());
    EXPECT_EQ(getExtension(L"/x.y/name.yuv"), L"yuv");
    EXPECT_EQ(getExtension(L"/x/name"), L"");
}

TEST(ImageFile, EachSaveAppendsOneFrame)
{
    ScratchDir dir;
    VTImage img(16, 4, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(img, 10);
    ASSERT_TRUE(img.save(wide(dir.file("two.yuv"))));
    ASSERT_TRUE(img.save(wide(dir.file("two.yuv"))));
    const auto data = readAll(dir.file("two.yuv"));
    // One frame is 16 * 4 * 2 = 128 bytes. Because saving appends, a test that compares a whole
    // file has to start with a new one, which is why each test uses its own scratch directory.
    ASSERT_EQ(data.size(), 2u * 128u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 128), bytesOf(img));
}

struct RoundTripCase {
    const char* name;
    VTEnumFormats format;
    int w, h, stride;
    bool view;  // save and load through a lower field view
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// What save writes, load reads back into the same place: padded strides and
// views included, and the file holds exactly the visible bytes.
TEST_P(RoundTrip, LoadReadsWhatSaveWrote)
{
    const RoundTripCase c = GetParam();
    ScratchDir dir;
    const std::wstring path = wide(dir.file(std::string(c.name) + ".yuv"));
    VTImage a(c.w, c.h, c.stride, FieldOrder_Upper_First, c.format);
    fillRandom(a, 11);
    VTImage b(c.w, c.h, c.stride, FieldOrder_Upper_First, c.format);
    std::memset(b.data(), 0, b.size());
    // The copy shares its bytes with a or b even when no view is asked for, so what load writes
    // into "to" ends up in b.
    const VTImage from = c.view ? a.getLowerField() : a;
    VTImage to = c.view ? b.getLowerField() : b;
    ASSERT_TRUE(from.save(path));
    EXPECT_EQ(readAll(dir.file(std::string(c.name) + ".yuv")), bytesOf(from));
    ASSERT_TRUE(to.load(path));
    EXPECT_EQ(bytesOf(to), bytesOf(from));
    if (c.view) {
        // The other field is untouched.
        const auto upper = bytesOf(b.getUpperField());
        // b was cleared before loading, so zeros in the upper field show that load skipped over
        // its rows while stepping with the doubled stride.
        EXPECT_EQ(upper, std::vector<uint8_t>(upper.size(), 0));
    }
}

// The cases cover what could upset a plain block write: padding behind the rows, the doubled
// stride of a view, odd sizes with rounded chroma, and several planes in one file.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         ::testing::Values(RoundTripCase{"uyvy_padded", FORMAT_UYVY, 720, 8, 1536, false},
                                           RoundTripCase{"uyvy_view", FORMAT_UYVY, 720, 8, 1440, true},
                                           RoundTripCase{"nv12_padded", FORMAT_NV12, 7, 5, 16, false},
                                           RoundTripCase{"iyuv_view", FORMAT_IYUV, 64, 8, 64, true},
                                           RoundTripCase{"yuva", FORMAT_YUVA, 6, 3, 6, false}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

TEST(ImageFile, NothingToWriteOrReadIsFailure)
{
    ScratchDir dir;
    VTImage empty;
    EXPECT_FALSE(empty.save(wide(dir.file("e.yuv"))));
    std::vector<uint8_t> mem(64);
    // The image has memory and dimensions, but save has no byte layout to follow for Y16 and must
    // fail rather than guess one.
    VTImage noLayout(mem.data(), 8, 4, 16, FieldOrder_Progressive, FORMAT_Y16);
    EXPECT_FALSE(noLayout.save(wide(dir.file("n.yuv"))));

    VTImage img(16, 4, FieldOrder_Progressive, FORMAT_UYVY);
    EXPECT_FALSE(img.load(wide(dir.file("missing.yuv"))));
    VTImage small(8, 4, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(small, 12);
    ASSERT_TRUE(small.save(wide(dir.file("short.yuv"))));
    // The file holds 8 * 4 * 2 = 64 bytes while the image needs 128. A partial frame counts as a
    // failure.
    EXPECT_FALSE(img.load(wide(dir.file("short.yuv"))));
    // A raw file stores neither size nor format, so an image built from the path alone stays
    // empty.
    VTImage fromFile(wide(dir.file("short.yuv")));
    EXPECT_TRUE(fromFile.isEmpty());
}

}  // namespace
