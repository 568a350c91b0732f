// Colours, rectangle fills and letter-boxing. Fills are checked byte by byte
// against a sentinel background (so stray or missing writes show), colours
// against libswscale's BT.601 conversion, and letter-boxed pictures against
// a direct sws_scale of the source into the picture rectangle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "image_test_util.h"
#include "vtcore/vtcolor.h"
#include "vtcore/vtimage.h"

using namespace VTSDK;
using namespace imgtest;

namespace {

// The changed-byte counts below treat a byte equal to this value as untouched, so a fill whose
// bytes include 0xEE would be undercounted. The red used by those cases yields 51, 5a, f0, 00 and
// ff, and none of these collides with it.
constexpr uint8_t kSentinel = 0xEE;

// Takes the length from bytesOf, so the vector handed to setBytes has the same size as the one
// bytesOf returns for this image.
void setAll(VTImage& img, uint8_t v)
{
    setBytes(img, std::vector<uint8_t>(bytesOf(img).size(), v));
}

// Reads two hex digits per byte and skips spaces between pairs, so "5a51 ee" gives 5a, 51, ee. A
// space must not split a pair, because the two characters are taken together. An empty string
// gives an empty vector, and a single digit left at the end is dropped by the i + 1 bound.
std::vector<uint8_t> hexBytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// VTColor

struct ColorCase {
    uint8_t r, g, b;
    // Expected limited-range values: luma runs from 16 to 235, and 128 is neutral chroma.
    uint8_t y, u, v;
};

class ColorValues : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorValues, StudioRangeBytes)
{
    const ColorCase c = GetParam();
    const VTColor color(c.r, c.g, c.b);
    // The three-argument constructor is expected to make an opaque colour, hence 255 as the fourth
    // byte in both layouts.
    EXPECT_EQ(color.getYUVA(), (VTColor::Bytes{c.y, c.u, c.v, 255}));
    EXPECT_EQ(color.getBGRA(), (VTColor::Bytes{c.b, c.g, c.r, 255}));
}

// White and black mark the ends of the luma range and share neutral chroma. Red has V at its upper
// limit of 240, so a swap of U and V would show up as 240, 90.
INSTANTIATE_TEST_SUITE_P(Known, ColorValues,
                         ::testing::Values(ColorCase{255, 255, 255, 235, 128, 128}, ColorCase{0, 0, 0, 16, 128, 128},
                                           ColorCase{255, 0, 0, 81, 90, 240}));

TEST(Color, AgreesWithLibswscaleBt601)
{
    // 64 colours through libswscale's BGRA -> YUV 4:4:4 (BT.601, limited range).
    const int n = 64;
    std::vector<uint8_t> bgra(4 * n);
    std::vector<VTColor> colors;
    for (int i = 0; i < n; ++i) {
        // The casts wrap modulo 256, which scatters the three channels independently over the
        // cube: i = 1 gives (37, 244, 98), and at i = 7 red has already wrapped from 259 to 3.
        const uint8_t r = static_cast<uint8_t>(i * 37), g = static_cast<uint8_t>(255 - i * 11),
                      b = static_cast<uint8_t>(i * 91 + 7);
        colors.emplace_back(r, g, b);
        // Both sides of the comparison start from the same colour object: its BGRA bytes feed
        // libswscale here, and its own YUVA conversion is compared with the result further down.
        std::memcpy(&bgra[4 * i], colors.back().getBGRA().data(), 4);
    }
    std::vector<uint8_t> y(n), u(n), v(n);
    // Source and destination have the same size and 4:4:4 keeps one U and V per pixel. With
    // subsampled chroma, neighbouring colours, which are unrelated here, would be averaged and
    // could not be compared one by one.
    SwsContext* ctx = sws_getContext(n, 1, AV_PIX_FMT_BGRA, n, 1, AV_PIX_FMT_YUV444P,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    const uint8_t* src[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {4 * n, 0, 0, 0};
    uint8_t* dst[4] = {y.data(), u.data(), v.data(), nullptr};
    const int dstStride[4] = {n, n, n, 0};
    sws_scale(ctx, src, srcStride, 0, 1, dst, dstStride);
    sws_freeContext(ctx);
    for (int i = 0; i < n; ++i) {
        const VTColor::Bytes yuva = colors[i].getYUVA();
        // One step of tolerance absorbs different rounding in the two fixed-point conversions; a
        // wrong matrix or range would be off by far more on at least some of the 64 colours.
        EXPECT_NEAR(yuva[0], y[i], 1) << i;
        EXPECT_NEAR(yuva[1], u[i], 1) << i;
        EXPECT_NEAR(yuva[2], v[i], 1) << i;
    }
}

TEST(Color, PackedPairsInMemoryOrder)
{
    const VTColor c(255, 0, 0, 9);  // Y 81, U 90, V 240
    // A packed 4:2:2 group holds two pixels that share one U and one V, so the single luma value
    // 81 appears twice. The alpha of 9 has no place in these layouts and must not leak into them.
    EXPECT_EQ(c.getUYVY(), (VTColor::Bytes{90, 81, 240, 81}));
    EXPECT_EQ(c.getYUY2(), (VTColor::Bytes{81, 90, 81, 240}));
    EXPECT_EQ(c.getYVYU(), (VTColor::Bytes{81, 240, 81, 90}));
    // Transparent black is still black in YUV: luma 16 and neutral chroma 128, with only alpha at
    // zero. Four zero bytes are right for BGRA alone.
    EXPECT_EQ(VTColor::transparentBlack().getYUVA(), (VTColor::Bytes{16, 128, 128, 0}));
    EXPECT_EQ(VTColor::transparentBlack().getBGRA(), (VTColor::Bytes{0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// fillRect

struct FillSpot {
    // The row counts from the start of the plane in memory, not from the top of the picture, so
    // for a bottom-up format row 0 is the lowest line. The offset is in bytes from the start of
    // that row.
    int plane, row, offset;
    // May run past the filled bytes into the sentinel, which pins down the exact edge of the write
    // as well as its contents.
    const char* hex;
};

struct FillCase {
    const char* name;
    VTEnumFormats format;
    int w, h;
    VTRect rc;
    int changed;  // bytes that must differ from the sentinel, in all planes
    // Empty when the count of changed bytes already says enough, as for a rectangle that misses
    // the image.
    std::vector<FillSpot> spots;
};

class FillRect : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillRect, WritesExactlyTheRectangle)
{
    const FillCase& c = GetParam();
    VTImage img(c.w, c.h, FieldOrder_Progressive, c.format);
    ASSERT_FALSE(img.isEmpty());
    setAll(img, kSentinel);
    img.fillRect(VTColor(255, 0, 0), c.rc);  // BGRA 00 00 ff ff, YUVA 51 5a f0 ff
    // The count catches stray writes anywhere in the image, while the spots check values and
    // places. Neither is enough alone: the right number of bytes could still land in the wrong
    // plane.
    int changed = 0;
    for (uint8_t b : bytesOf(img))
        changed += b != kSentinel;
    EXPECT_EQ(changed, c.changed);
    for (const FillSpot& s : c.spots) {
        const std::vector<uint8_t> want = hexBytes(s.hex);
        // The row product is computed as ptrdiff_t before it is added to the plane pointer. The
        // hex string must not be longer than what remains of the plane, because its length decides
        // how many bytes are read.
        const uint8_t* p =
            img.datas()[s.plane] + static_cast<std::ptrdiff_t>(img.strides()[s.plane]) * s.row + s.offset;
        EXPECT_EQ(std::vector<uint8_t>(p, p + want.size()), want) << "plane " << s.plane << " row " << s.row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FillRect,
    ::testing::Values(
        // Odd width: the last column's pair is not written.
        FillCase{"UyvyOddWidth",
                 FORMAT_UYVY,
                 8,
                 4,
                 VTRect(0, 0, 5, 2),
                 16,
                 {{0, 0, 0, "5a51f051 5a51f051 eeee"}, {0, 1, 0, "5a51f051 5a51f051 eeee"}, {0, 2, 0, "eeee"}}},
        // An odd left column starts at its pair.
        FillCase{"UyvyOddLeft", FORMAT_UYVY, 8, 4, VTRect(3, 1, 4, 1), 8, {{0, 1, 0, "eeeeeeee 5a51f051 5a51f051 ee"}}},
        FillCase{"Yuy2", FORMAT_YUY2, 4, 2, VTRect(0, 0, 4, 1), 8, {{0, 0, 0, "515a51f0 515a51f0"}}},
        FillCase{"Yvyu", FORMAT_YVYU, 4, 2, VTRect(2, 1, 2, 1), 4, {{0, 1, 0, "eeeeeeee 51f0515a"}}},
        // Bottom-up rows: the top 2 lines are the last 2 rows in memory.
        FillCase{"BgraTopRows",
                 FORMAT_BGRA,
                 3,
                 4,
                 VTRect(0, 0, 3, 2),
                 24,
                 {{0, 2, 0, "0000ffff 0000ffff 0000ffff"}, {0, 3, 0, "0000ffff"}, {0, 1, 0, "eeeeeeee"}}},
        FillCase{"BgrOnePixel", FORMAT_BGR, 3, 2, VTRect(1, 0, 1, 1), 3, {{0, 1, 0, "eeeeee 0000ff eeeeee"}}},
        FillCase{"BgrpTopDown", FORMAT_BGRp, 2, 2, VTRect(0, 0, 2, 1), 6, {{0, 0, 0, "0000ff 0000ff"}}},
        FillCase{"BgrapTopDown", FORMAT_BGRAp, 2, 2, VTRect(1, 1, 1, 1), 4, {{0, 1, 4, "0000ffff"}}},
        // A 1-row rectangle of NV12 writes luma only.
        FillCase{"Nv12OneRow", FORMAT_NV12, 4, 4, VTRect(0, 1, 4, 1), 4, {{0, 1, 0, "51515151"}}},
        FillCase{"Nv12TwoRows",
                 FORMAT_NV12,
                 4,
                 4,
                 VTRect(0, 2, 2, 2),
                 6,
                 {{0, 2, 0, "5151ee"}, {0, 3, 0, "5151ee"}, {1, 1, 0, "5af0ee"}}},
        FillCase{
            "IyuvPlanes", FORMAT_IYUV, 4, 4, VTRect(0, 0, 4, 2), 8 + 2 + 2, {{1, 0, 0, "5a5a"}, {2, 0, 0, "f0f0"}}},
        FillCase{"Yv12PlanesSwapped",
                 FORMAT_YV12,
                 4,
                 4,
                 VTRect(0, 0, 4, 2),
                 8 + 2 + 2,
                 {{1, 0, 0, "f0f0"}, {2, 0, 0, "5a5a"}}},
        FillCase{"YuvaFourPlanes",
                 FORMAT_YUVA,
                 2,
                 2,
                 VTRect(0, 0, 1, 1),
                 4,
                 {{0, 0, 0, "51ee"}, {1, 0, 0, "5aee"}, {2, 0, 0, "f0ee"}, {3, 0, 0, "ffee"}}},
        // Rectangles are cut to the image.
        FillCase{"ClippedToImage", FORMAT_UYVY, 4, 2, VTRect(-10, -10, 100, 100), 16, {{0, 1, 0, "5a51f051 5a51f051"}}},
        FillCase{"OutsideWritesNothing", FORMAT_UYVY, 4, 2, VTRect(4, 0, 10, 2), 0, {}},
        FillCase{"BgraClipped", FORMAT_BGRA, 2, 2, VTRect(1, -5, 10, 6), 4, {{0, 1, 4, "0000ffff"}}}),
    [](const ::testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

TEST(FillRect, ForeignMemoryIsNotWrittenPastTheImage)
{
    // A UYVY image over a buffer with guard bytes after its last row.
    std::vector<uint8_t> buf(4 * 2 * 2 + 16, kSentinel);
    // Four pixels of two bytes give a stride of 8 with no padding, so the image takes bytes 0 to
    // 15 and the other 16 are guards.
    VTImage img(buf.data(), 4, 2, 8, FieldOrder_Progressive, FORMAT_UYVY);
    // The default colour is expected to be black, 80 10 80 10 in UYVY. The rectangle is far larger
    // than the image, so without cutting it to 4 x 2 the fill would run into the guards.
    img.fillRect(VTColor(), VTRect(0, 0, 400, 400));
    for (size_t i = 16; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], kSentinel) << i;
    EXPECT_EQ(row0(img, 1), hexBytes("80108010 80108010"));
}

TEST(FillRect, PackedYuvaOverlayIsFilledAsFourBytePixels)
{
    // Each row has 8 bytes of pixels and 4 of padding, so the padding can reveal a fill that runs
    // by stride instead of by width.
    std::vector<uint8_t> buf(2 * 12, kSentinel);  // 2 x 2 pixels, stride 12
    // Only the first plane is given, which is what sets this image apart from the four-plane YUVA
    // case above although the format is the same.
    unsigned char* planes[4] = {buf.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {12, 0, 0, 0};
    VTImage img(planes, strides, VTSize(2, 2), FieldOrder_Progressive, FORMAT_YUVA);
    // Cut to the image, this leaves column 1 on both rows. The expected bytes per row are an
    // untouched pixel, then Y U V A as 10 80 80 00, then untouched padding.
    img.fillRect(VTColor::transparentBlack(), VTRect(1, 0, 5, 5));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()),
              hexBytes("eeeeeeee 10808000 eeeeeeee eeeeeeee 10808000 eeeeeeee"));
}

TEST(Fill, WholeImageAndFillColor)
{
    VTImage img(6, 2, FieldOrder_Progressive, FORMAT_YUY2);
    setAll(img, kSentinel);
    img.fillColor(255, 255, 255);
    // White is luma eb with neutral chroma 80. Six pixels by two rows at two bytes each make 24
    // bytes, the six groups listed here, so the comparison covers the pixels without row padding.
    EXPECT_EQ(bytesOf(img), hexBytes("eb80eb80 eb80eb80 eb80eb80 eb80eb80 eb80eb80 eb80eb80"));
}

TEST(FillAround, FillsEverythingOutsideTheRegion)
{
    VTImage img(8, 6, FieldOrder_Progressive, FORMAT_UYVY);
    setAll(img, kSentinel);
    // The region starts and ends on even columns, so no chroma pair is shared between the part to
    // keep and the part to fill.
    img.fillAround(VTRect(2, 2, 4, 2), FillMode_Black);
    for (int r = 0; r < 6; ++r) {
        const std::vector<uint8_t> row = row0(img, r);
        for (int x = 0; x < 8; x += 2) {
            const bool inside = r >= 2 && r < 4 && x >= 2 && x < 6;
            // Column x starts at byte 2 * x, and stepping x by two takes one whole U Y V Y group
            // at a time. Columns 2 to 5 on rows 2 and 3 must keep the sentinel.
            const std::vector<uint8_t> pair(row.begin() + 2 * x, row.begin() + 2 * x + 4);
            EXPECT_EQ(pair, inside ? hexBytes("eeeeeeee") : hexBytes("80108010")) << r << "," << x;
        }
    }
}

TEST(ScaledTo, DifferentFormatsWriteNothing)
{
    VTImage src(16, 8, FieldOrder_Progressive, FORMAT_UYVY), dst(32, 16, FieldOrder_Progressive, FORMAT_YUY2);
    fillRandom(src, 3);
    setAll(dst, kSentinel);
    // The copy is taken before either call, so a partial write by one of the two modes shows up in
    // the single comparison after the loop.
    const std::vector<uint8_t> before = bytesOf(dst);
    // A refused scale is reported through an invalid rectangle, so callers have to test the result
    // before using it as the picture position.
    for (VTAspectRatioMode m : {AspectRatio_Ignore, AspectRatio_Keep})
        EXPECT_FALSE(src.scaledTo(&dst, m, Scaled_Auto, FillMode_Black, AlignMode_center_all).IsValid());
    EXPECT_EQ(bytesOf(dst), before);
}

// ---------------------------------------------------------------------------
// Letter-box and pillar-box between the common SD and HD sizes

namespace {

// The picture scaled by libswscale alone, as UYVY rows of the picture size.
std::vector<uint8_t> swsScaled(const VTImage& src, int w, int h)
{
    // LetterBox compares these bytes for exact equality, so the filter flag is part of the
    // expectation: another scaling filter would give different pixels and fail the test even with
    // a correct rectangle.
    SwsContext* ctx = sws_getContext(src.width(), src.height(), AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_UYVY422,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* dst[4];
    int dstStride[4];
    av_image_alloc(dst, dstStride, w, h, AV_PIX_FMT_UYVY422, 64);
    const uint8_t* s[4] = {src.data(), nullptr, nullptr, nullptr};
    const int ss[4] = {src.stride(), 0, 0, 0};
    sws_scale(ctx, s, ss, 0, src.height(), dst, dstStride);
    std::vector<uint8_t> out;
    // Rows are copied one by one because the 64-byte alignment can pad them: a 540-pixel row holds
    // 1080 bytes, but its stride is 1088. The result is tightly packed, like that of region().
    for (int r = 0; r < h; ++r)
        out.insert(out.end(), dst[0] + r * dstStride[0], dst[0] + r * dstStride[0] + 2 * w);
    // av_image_alloc makes one block and stores its start in dst[0], so this single call releases
    // the picture.
    av_freep(&dst[0]);
    sws_freeContext(ctx);
    return out;
}

// Cuts out a rectangle as tightly packed rows. It assumes two bytes per pixel and top-down rows,
// so it fits the UYVY images here but not BGRA. The rectangle must lie inside the image, and right
// and bottom are exclusive: left 1680 with width 240 takes bytes 3360 to 3839 of each row. An even
// left edge keeps the result starting on a U byte.
std::vector<uint8_t> region(const VTImage& img, const VTRect& rc)
{
    std::vector<uint8_t> out;
    for (int r = rc.top(); r < rc.bottom(); ++r) {
        const std::vector<uint8_t> row = row0(img, r);
        out.insert(out.end(), row.begin() + 2 * rc.left(), row.begin() + 2 * rc.right());
    }
    return out;
}

// Compares whole U Y V Y groups, so the rectangle needs an even left edge and an even width. An
// empty rectangle counts as black.
bool allBlack(const VTImage& img, const VTRect& rc)
{
    const std::vector<uint8_t> bytes = region(img, rc);
    for (size_t i = 0; i < bytes.size(); i += 4)
        if (bytes[i] != 0x80 || bytes[i + 1] != 0x10 || bytes[i + 2] != 0x80 || bytes[i + 3] != 0x10)
            return false;
    return true;
}

}  // namespace

struct BoxCase {
    const char* name;
    int sw, sh;
    // Shape of the whole displayed frame, not of one pixel: a 720 x 576 source marked 4:3 becomes
    // 1440 wide at 1080 lines, since 1080 * 4 / 3 = 1440.
    VTAspectRatio sPar;
    int dw, dh;
    VTAspectRatio dPar;
    VTRect picture;
    // Must cover everything outside the picture without overlapping, because the test adds up
    // their areas. Empty when the picture fills the frame.
    std::vector<VTRect> bars;
};

class LetterBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(LetterBox, PictureRectangleBarsAndContents)
{
    const BoxCase& c = GetParam();
    VTImage src(VTSize(c.sw, c.sh, c.sPar), FieldOrder_Progressive, FORMAT_UYVY);
    VTImage dst(VTSize(c.dw, c.dh, c.dPar), FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(src, 11);
    setAll(dst, kSentinel);
    const VTRect got = src.scaledTo(&dst, AspectRatio_Keep, Scaled_Auto, FillMode_Black, AlignMode_center_all);
    // Stops the test on a mismatch, since the rectangle is used below to cut bytes out of the
    // destination and to size the reference picture.
    ASSERT_EQ(got, c.picture) << got.toString();
    // Two UYVY pixels share their chroma, so an odd left edge or width would split a pair between
    // picture and bar.
    EXPECT_EQ(got.left() % 2, 0);
    EXPECT_EQ(got.top() % 2, 0);
    EXPECT_EQ(got.width() % 2, 0);
    EXPECT_EQ(got.height() % 2, 0);
    // The picture inside the frame must be the same bytes as a stand-alone scale to that size,
    // which shows that drawing the bars did not touch it and that the scaler was given the right
    // origin.
    EXPECT_EQ(region(dst, got), swsScaled(src, got.width(), got.height()));
    int64_t barPixels = 0;
    for (const VTRect& bar : c.bars) {
        EXPECT_TRUE(allBlack(dst, bar)) << bar.toString();
        barPixels += static_cast<int64_t>(bar.width()) * bar.height();
    }
    // Checks that the listed bars and the picture account for the full frame, so no strip goes
    // unexamined. For Sd4x3IntoHd that is 2 * 240 * 1080 + 1440 * 1080 = 2073600 = 1920 * 1080.
    EXPECT_EQ(barPixels + static_cast<int64_t>(got.width()) * got.height(), int64_t{c.dw} * c.dh);
}

// Only the frame shapes decide the bars, not the pixel counts. A 16:9 picture in a 4:3 frame of
// 576 lines gets 576 * (4/3) / (16/9) = 432 lines, leaving (576 - 432) / 2 = 72 above and below. A
// 4:3 picture in a 16:9 frame of 720 columns gets 540, leaving 90 on each side. With equal shapes
// the picture fills the frame, even where the sizes differ.
INSTANTIATE_TEST_SUITE_P(SdHd, LetterBox,
                         ::testing::Values(BoxCase{"Sd4x3IntoHd",
                                                   720,
                                                   576,
                                                   VTAspectRatio(4, 3),
                                                   1920,
                                                   1080,
                                                   VTAspectRatio(16, 9),
                                                   VTRect(240, 0, 1440, 1080),
                                                   {VTRect(0, 0, 240, 1080), VTRect(1680, 0, 240, 1080)}},
                                           BoxCase{"Sd16x9IntoHd",
                                                   720,
                                                   576,
                                                   VTAspectRatio(16, 9),
                                                   1920,
                                                   1080,
                                                   VTAspectRatio(16, 9),
                                                   VTRect(0, 0, 1920, 1080),
                                                   {}},
                                           BoxCase{"HdIntoSd4x3",
                                                   1920,
                                                   1080,
                                                   VTAspectRatio(16, 9),
                                                   720,
                                                   576,
                                                   VTAspectRatio(4, 3),
                                                   VTRect(0, 72, 720, 432),
                                                   {VTRect(0, 0, 720, 72), VTRect(0, 504, 720, 72)}},
                                           BoxCase{"HdIntoSd16x9",
                                                   1920,
                                                   1080,
                                                   VTAspectRatio(16, 9),
                                                   720,
                                                   576,
                                                   VTAspectRatio(16, 9),
                                                   VTRect(0, 0, 720, 576),
                                                   {}},
                                           BoxCase{"Sd4x3IntoSd16x9",
                                                   720,
                                                   576,
                                                   VTAspectRatio(4, 3),
                                                   720,
                                                   576,
                                                   VTAspectRatio(16, 9),
                                                   VTRect(90, 0, 540, 576),
                                                   {VTRect(0, 0, 90, 576), VTRect(630, 0, 90, 576)}},
                                           BoxCase{"Sd16x9IntoSd4x3",
                                                   720,
                                                   576,
                                                   VTAspectRatio(16, 9),
                                                   720,
                                                   576,
                                                   VTAspectRatio(4, 3),
                                                   VTRect(0, 72, 720, 432),
                                                   {VTRect(0, 0, 720, 72), VTRect(0, 504, 720, 72)}},
                                           BoxCase{"Hd720IntoSd4x3",
                                                   1280,
                                                   720,
                                                   VTAspectRatio(16, 9),
                                                   720,
                                                   576,
                                                   VTAspectRatio(4, 3),
                                                   VTRect(0, 72, 720, 432),
                                                   {VTRect(0, 0, 720, 72), VTRect(0, 504, 720, 72)}}),
                         [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST(LetterBox, AlignedToTheRightAndBottom)
{
    VTImage src(VTSize(720, 576, VTAspectRatio(4, 3)), FieldOrder_Progressive, FORMAT_UYVY);
    VTImage dst(VTSize(1920, 1080, VTAspectRatio(16, 9)), FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(src, 5);
    setAll(dst, kSentinel);
    // Combining two enumerators with | yields an integer, so it has to be cast back to the enum
    // type.
    const VTRect got = src.scaledKeepAspectRatio(&dst, Scaled_Auto, FillMode_Black,
                                                 static_cast<VTAlignMode>(AlignMode_right | AlignMode_bottom));
    // The free width of 1920 - 1440 = 480 goes entirely to the left. The bottom flag changes
    // nothing here because the picture already uses the full height.
    EXPECT_EQ(got, VTRect(480, 0, 1440, 1080));
    EXPECT_TRUE(allBlack(dst, VTRect(0, 0, 480, 1080)));
}

TEST(LetterBox, PictureThatRoundsToNothingLeavesABlackDestination)
{
    // Fitted to 36 lines, a 2 x 1000 picture would be 36 * 2 / 1000 = 0.07 columns wide, which
    // leaves no picture to draw.
    VTImage src(2, 1000, FieldOrder_Progressive, FORMAT_UYVY);
    VTImage dst(64, 36, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(src, 1);
    setAll(dst, kSentinel);
    // The result is invalid as with mismatched formats, but here the destination is still written.
    // Blur is requested, yet black is expected since there is no picture to take the bars from.
    EXPECT_FALSE(src.scaledTo(&dst, AspectRatio_Keep, Scaled_Auto, FillMode_Blur, AlignMode_center_all).IsValid());
    EXPECT_TRUE(allBlack(dst, VTRect(0, 0, 64, 36)));
}

// ---------------------------------------------------------------------------
// Bars showing the picture next to them

struct BarEffectCase {
    const char* name;
    VTFillMode mode;
    VTColor expected;  // the bar colour for a picture of pure (200, 60, 40)
};

class BarEffects : public ::testing::TestWithParam<BarEffectCase> {};

TEST_P(BarEffects, BarsShowThePictureColour)
{
    const BarEffectCase& c = GetParam();
    const VTColor picture(200, 60, 40);
    // A narrow 4:3 picture into a wide frame, and a very tall one whose bars are
    // far wider than the picture: their strips must still come from the picture.
    const int sizes[][2] = {{720, 576}, {100, 1000}};
    for (const auto& s : sizes) {
        VTImage src(s[0], s[1], FieldOrder_Progressive, FORMAT_UYVY);
        src.fill(picture);
        VTImage dst(VTSize(1920, 1080, VTAspectRatio(16, 9)), FieldOrder_Progressive, FORMAT_UYVY);
        setAll(dst, kSentinel);
        const VTRect pic = src.scaledTo(&dst, AspectRatio_Keep, Scaled_Auto, c.mode, AlignMode_center_all);
        // An invalid rectangle must stop the test here, because the bars below are derived from
        // it.
        ASSERT_TRUE(pic.IsValid());
        const VTColor::Bytes want = c.expected.getUYVY();
        // Derives the bars from the returned rectangle, so the check needs no fixed coordinates
        // for the two source shapes.
        for (const VTRect& bar : VTRect(dst.getSize()).subtract(pic)) {
            const std::vector<uint8_t> bytes = region(dst, bar);
            // Bars start on a chroma pair, so i % 4 selects the matching U, Y, V or Y byte. The
            // margin of 4 allows for rounding in scaling and shading, and the assertion ends the
            // test at the first bad byte instead of reporting thousands.
            for (size_t i = 0; i < bytes.size(); ++i)
                ASSERT_NEAR(bytes[i], want[i % 4], 4) << s[1] << " bar " << bar.toString() << " byte " << i;
        }
    }
}

// Scaling or blurring a flat colour leaves it as it was, while shading halves each channel: 200,
// 60, 40 becomes 100, 30, 20.
INSTANTIATE_TEST_SUITE_P(Modes, BarEffects,
                         ::testing::Values(BarEffectCase{"Scale", FillMode_Scale, VTColor(200, 60, 40)},
                                           BarEffectCase{"Blur", FillMode_Blur, VTColor(200, 60, 40)},
                                           BarEffectCase{"Shade", FillMode_Shade, VTColor(100, 30, 20)}),
                         [](const ::testing::TestParamInfo<BarEffectCase>& i) { return std::string(i.param.name); });

TEST(BarEffects, ShownStripComesFromNextToTheBar)
{
    // Left half of the picture red, right half blue: the left bar shows red,
    // the right bar blue.
    VTImage src(VTSize(720, 576, VTAspectRatio(4, 3)), FieldOrder_Progressive, FORMAT_UYVY);
    src.fill(VTColor(255, 0, 0));
    src.fillRect(VTColor(0, 0, 255), VTRect(360, 0, 360, 576));
    VTImage dst(VTSize(1920, 1080, VTAspectRatio(16, 9)), FieldOrder_Progressive, FORMAT_UYVY);
    setAll(dst, kSentinel);
    ASSERT_EQ(src.scaledTo(&dst, AspectRatio_Keep, Scaled_Auto, FillMode_Scale, AlignMode_center_all),
              VTRect(240, 0, 1440, 1080));
    // Two pixels form one UYVY group. Column 100 lies in the left bar (0 to 239) and column 1800
    // in the right one (1680 to 1919), both well away from the picture edge.
    const std::vector<uint8_t> left = region(dst, VTRect(100, 500, 2, 1));
    const std::vector<uint8_t> right = region(dst, VTRect(1800, 500, 2, 1));
    // Byte 0 is U, which is 90 for red and 240 for blue, so this one byte is enough to tell which
    // side of the picture a bar was taken from.
    EXPECT_NEAR(left[0], VTColor(255, 0, 0).getUYVY()[0], 4);
    EXPECT_NEAR(right[0], VTColor(0, 0, 255).getUYVY()[0], 4);
}

TEST(BarEffects, BgraBarsAroundARegion)
{
    // Bottom-up rows: every bar shows the region's colour halved (within
    // libswscale's bilinear rounding at the corners), alpha kept.
    VTImage img(64, 48, FieldOrder_Progressive, FORMAT_BGRA);
    setAll(img, kSentinel);
    const VTRect roi(16, 12, 32, 24);
    img.fillRect(VTColor(200, 60, 40, 90), roi);
    img.fillAround(roi, FillMode_Shade);
    for (const VTRect& bar : VTRect(img.getSize()).subtract(roi))
        for (int y = bar.top(); y < bar.bottom(); ++y) {
            const std::vector<uint8_t> row = row0(img, img.height() - 1 - y);
            for (int x = bar.left(); x < bar.right(); ++x) {
                // Bytes are in B, G, R, A order: 40, 60 and 200 are halved to 20, 30 and 100,
                // while alpha stays at 90.
                ASSERT_NEAR(row[4 * x], 20, 4) << x << "," << y;
                ASSERT_NEAR(row[4 * x + 1], 30, 4) << x << "," << y;
                ASSERT_NEAR(row[4 * x + 2], 100, 4) << x << "," << y;
                ASSERT_NEAR(row[4 * x + 3], 90, 4) << x << "," << y;
            }
        }
}

TEST(FillAround, RegionOutsideTheImageFillsItAll)
{
    VTImage img(8, 4, FieldOrder_Progressive, FORMAT_YVYU);
    setAll(img, kSentinel);
    img.fillAround(VTRect(100, 100, 10, 10), FillMode_Scale);  // no picture to show: black
    std::vector<uint8_t> black;
    // 8 x 4 pixels at two bytes each are 64 bytes, or 16 groups. In YVYU order black reads 10 80
    // 10 80, with luma first.
    for (int i = 0; i < 16; ++i)
        black.insert(black.end(), {0x10, 0x80, 0x10, 0x80});
    EXPECT_EQ(bytesOf(img), black);
}
