// Stack Blur against a plain triangular-weighted blur written here, shade,
// the YUVA mixing functions and the overlay blend of 4:2:2 images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "vtcore/vteffects.h"
#include "vtcore/vtimage.h"

using namespace VTSDK;
using namespace imgtest;

namespace {

// One pass of the blur done the slow way: every output is the triangular
// weighted sum over the window (edge pixels repeated), scaled as the
// published tables scale it.
void naivePass(std::vector<uint8_t>& px, int w, int h, int r, bool horizontal)
{
    // The window must see the values from before this pass, so the input is copied before px is
    // overwritten.
    const std::vector<uint8_t> in = px;
    const int n = horizontal ? w : h;
    for (int line = 0; line < (horizontal ? h : w); ++line)
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) {
                uint64_t sum = 0;
                for (int k = -r; k <= r; ++k) {
                    // Positions outside the line take the edge pixel, which also covers a radius
                    // larger than the image.
                    const int j = std::clamp(i + k, 0, n - 1);
                    const int x = horizontal ? j : line, y = horizontal ? line : j;
                    // The weights rise to r + 1 in the middle and add up to (r + 1) squared: for r
                    // = 2 they are 1, 2, 3, 2, 1, or 9.
                    sum += static_cast<uint64_t>(r + 1 - std::abs(k)) * in[(static_cast<size_t>(y) * w + x) * 4 + c];
                }
                const int x = horizontal ? i : line, y = horizontal ? line : i;
                // Multiply and shift stand in for the division by the weight sum. For r = 2 and a
                // flat 255 the sum is 2295, and 2295 * 456 >> 12 is 255 again.
                px[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    static_cast<uint8_t>((sum * stackblur_mul[r]) >> stackblur_shr[r]);
            }
}

// Collects the visible bytes of a format with four bytes per pixel and leaves out row padding,
// which the blur test compares separately.
std::vector<uint8_t> pixels(const VTImage& img)
{
    std::vector<uint8_t> out;
    for (int r = 0; r < img.height(); ++r) {
        const uint8_t* p = img.data() + static_cast<std::ptrdiff_t>(img.stride()) * r;
        out.insert(out.end(), p, p + 4 * img.width());
    }
    return out;
}

}  // namespace

TEST(StackBlurTables, PublishedStartValues)
{
    const uint16_t mul[] = {512, 512, 456, 512, 328};
    const uint8_t shr[] = {9, 11, 12, 13, 13};
    // The index is the radius itself, so entry 2 belongs to the weight sum 9.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(stackblur_mul[i], mul[i]) << i;
        EXPECT_EQ(stackblur_shr[i], shr[i]) << i;
    }
    // The last radius: 255 * (255^2) * mul must not overflow 32 bits.
    EXPECT_EQ(stackblur_mul[254], 259);
    EXPECT_EQ(stackblur_shr[254], 24);
}

struct BlurCase {
    // padding is the number of extra bytes per row beyond 4 * w.
    int w, h, radius, threads, padding;
};

class Blur : public ::testing::TestWithParam<BlurCase> {};

TEST_P(Blur, EqualsTheTriangularBlur)
{
    const BlurCase c = GetParam();
    const int stride = 4 * c.w + c.padding;
    VTImage img(c.w, c.h, stride, FieldOrder_Progressive, FORMAT_BGRA);
    // The offsets below are computed from the requested stride, so the image has to have taken it
    // unchanged.
    ASSERT_EQ(img.stride(), stride);
    std::mt19937 rng(c.w * 131 + c.radius);
    // The fill covers the padding too, so that a write between rows would change a random byte and
    // be noticed.
    for (int r = 0; r < c.h; ++r)
        for (int i = 0; i < stride; ++i)
            img.data()[static_cast<size_t>(r) * stride + i] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> padBefore;
    for (int r = 0; r < c.h; ++r)
        padBefore.insert(padBefore.end(), img.data() + r * stride + 4 * c.w, img.data() + (r + 1) * stride);

    std::vector<uint8_t> want = pixels(img);
    // Horizontal comes first and vertical second. Each pass rounds down to bytes, so the opposite
    // order could give slightly different values and break the exact comparison.
    naivePass(want, c.w, c.h, c.radius, true);
    naivePass(want, c.w, c.h, c.radius, false);
    blur(img, c.radius, c.threads);
    EXPECT_EQ(pixels(img), want);

    std::vector<uint8_t> padAfter;
    for (int r = 0; r < c.h; ++r)
        padAfter.insert(padAfter.end(), img.data() + r * stride + 4 * c.w, img.data() + (r + 1) * stride);
    EXPECT_EQ(padAfter, padBefore) << "bytes between rows were touched";
}

// The cases include the largest radius, 254, a single pixel, more threads than rows, and a thread
// count above four. All have to match the model byte for byte, so splitting the work must not show
// at the seams.
INSTANTIATE_TEST_SUITE_P(Cases, Blur,
                         ::testing::Values(BlurCase{17, 9, 2, 1, 0}, BlurCase{40, 30, 10, 1, 12},
                                           BlurCase{40, 30, 10, 3, 0}, BlurCase{33, 21, 10, 8, 4},
                                           BlurCase{5, 3, 20, 2, 0},  // radius beyond the image
                                           BlurCase{1, 1, 7, 4, 0}, BlurCase{64, 8, 254, 4, 0},
                                           BlurCase{3, 40, 3, 4, 8}));

TEST(Blur, OutOfRangeRadiusOrFormatLeavesTheImage)
{
    VTImage bgra(8, 8, FieldOrder_Progressive, FORMAT_BGRA);
    fillRandom(bgra, 9);
    const std::vector<uint8_t> before = bytesOf(bgra);
    // Radius 1 counts as out of range, like 0 and 255. The cases above show both 2 and 254
    // blurring.
    for (int radius : {-1, 0, 1, 255, 1000}) {
        blur(bgra, radius, 1);
        EXPECT_EQ(bytesOf(bgra), before) << radius;
    }
    VTImage uyvy(8, 8, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(uyvy, 9);
    const std::vector<uint8_t> uyvyBefore = bytesOf(uyvy);
    blur(uyvy, 10, 1);
    EXPECT_EQ(bytesOf(uyvy), uyvyBefore);
    VTImage empty;
    blur(empty, 10, 0);  // nothing to do, no crash
}

TEST(Blur, ThreadCountOutsideOneToFourIsClamped)
{
    VTImage a(24, 24, FieldOrder_Progressive, FORMAT_BGRAp), b(24, 24, FieldOrder_Progressive, FORMAT_BGRAp);
    fillRandom(a, 4);
    // Both images must start out equal, and the second pair of blurs relies on the first pair
    // having left them equal.
    a.copyTo(b);
    blur(a, 5, 0);
    blur(b, 5, 1);
    EXPECT_EQ(bytesOf(a), bytesOf(b));
    blur(a, 5, 64);
    blur(b, 5, 4);
    EXPECT_EQ(bytesOf(a), bytesOf(b));
}

TEST(Shade, HalvesColourKeepsAlpha)
{
    VTImage img(2, 2, 12, FieldOrder_Progressive, FORMAT_BGRA);
    for (int r = 0; r < 2; ++r) {
        // The last four bytes of each 12-byte row are padding and must keep their 9s. Halving
        // rounds down: 51 becomes 25 and 255 becomes 127.
        const uint8_t row[12] = {200, 100, 51, 7, 255, 1, 0, 255, 9, 9, 9, 9};
        std::memcpy(img.data() + 12 * r, row, 12);
    }
    shade(img);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(std::vector<uint8_t>(img.data() + 12 * r, img.data() + 12 * r + 12),
                  (std::vector<uint8_t>{100, 50, 25, 7, 127, 0, 0, 255, 9, 9, 9, 9}));

    VTImage uyvy(4, 2, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(uyvy, 2);
    const std::vector<uint8_t> before = bytesOf(uyvy);
    // A format without B, G, R and A bytes is left as it was.
    shade(uyvy);
    EXPECT_EQ(bytesOf(uyvy), before);
}

// ---------------------------------------------------------------------------
// Mixing

struct MixCase {
    const char* name;
    // Arguments are the destination, the overlay, their two strides in bytes, then width in pixels
    // and height in rows.
    void (*mix)(unsigned char*, const unsigned char*, int, int, int, int);
    // Weights the destination, not the overlay: 0 shows the overlay and 255 keeps what was there.
    uint8_t alpha;
    std::vector<uint8_t> dst;   // one pair before
    std::vector<uint8_t> want;  // the pair after
};

class Mixing : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixing, PairTakesItsBytesFromTheRightOverlayPixel)
{
    const MixCase& c = GetParam();
    // Overlay pixels (Y, U, V, A): pixel 0 (200, 100, 50), pixel 1 (180, 90, 60).
    const uint8_t overlay[8] = {200, 100, 50, c.alpha, 180, 90, 60, c.alpha};
    std::vector<uint8_t> dst = c.dst;
    c.mix(dst.data(), overlay, 4, 8, 2, 1);
    EXPECT_EQ(dst, c.want);
}

// The results follow (dst * A + overlay * (255 - A)) >> 8. For Yuy2Half the first luma is (16 *
// 128 + 200 * 127) >> 8 = 27448 >> 8 = 107. The weights add up to 255 but the shift divides by
// 256, hence the small loss at both extremes.
INSTANTIATE_TEST_SUITE_P(Formats, Mixing,
                         ::testing::Values(
                             // A = 0 shows the overlay: U from pixel 0, V from pixel 1, each * 255 >> 8.
                             MixCase{"UyvyOpaque", MixingUYVYwithYUVA422, 0, {128, 16, 128, 16}, {99, 199, 59, 179}},
                             MixCase{"Yuy2Opaque", MixingYUYVwithYUVA422, 0, {16, 128, 16, 128}, {199, 99, 179, 59}},
                             MixCase{"YvyuOpaque", MixingYVYUwithYUVA422, 0, {16, 128, 16, 128}, {199, 59, 179, 99}},
                             // A = 255 keeps the destination, one step darker.
                             MixCase{"UyvyClear", MixingUYVYwithYUVA422, 255, {128, 16, 128, 16}, {127, 15, 127, 15}},
                             MixCase{"Yuy2Half", MixingYUYVwithYUVA422, 128, {16, 128, 16, 128}, {107, 113, 97, 93}}),
                         [](const ::testing::TestParamInfo<MixCase>& i) { return std::string(i.param.name); });

TEST(Mixing, RowsStrideApartAndOddLastPixelIgnored)
{
    // 19 pixels (9 pairs, one past the 8-pair block) over 3 rows with padding.
    const int w = 19, h = 3, ds = 48, ss = 80;
    std::vector<uint8_t> dst(ds * h, 0x40), overlay(ss * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            overlay[r * ss + 4 * x] = static_cast<uint8_t>(10 * r + x + 1);  // Y, with A = 0
    MixingYUYVwithYUVA422(dst.data(), overlay.data(), ds, ss, w, h);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < 18; ++x)
            EXPECT_EQ(dst[r * ds + 2 * x], static_cast<uint8_t>(((10 * r + x + 1) * 255) >> 8)) << r << "," << x;
        // Starts at byte 36, which covers the unpaired 19th pixel as well as the padding.
        for (int i = 36; i < ds; ++i)
            EXPECT_EQ(dst[r * ds + i], 0x40) << "past the last pair, row " << r;
    }
    std::vector<uint8_t> untouched(dst);
    // A height of zero must write nothing.
    MixingYUYVwithYUVA422(dst.data(), overlay.data(), ds, ss, w, 0);
    EXPECT_EQ(dst, untouched);
}

// ---------------------------------------------------------------------------
// blend

namespace {

// A packed YUVA overlay of w x h pixels, every pixel (y, 128, 128, alpha).
struct Overlay {
    // Holds the pixels that InitImage is pointed at. Declared before image, it is destroyed after
    // it, so the pointers stay valid for as long as the image exists.
    std::vector<uint8_t> bytes;
    VTImage image;
    Overlay(int w, int h, uint8_t y, uint8_t alpha) : bytes(static_cast<size_t>(w) * h * 4)
    {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = y;
            bytes[i + 1] = bytes[i + 2] = 128;
            bytes[i + 3] = alpha;
        }
        // All four components are interleaved in plane 0, with a stride of 4 bytes per pixel; the
        // other planes stay null.
        unsigned char* planes[4] = {bytes.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {4 * w, 0, 0, 0};
        image.InitImage(planes, strides, VTSize(w, h), FieldOrder_Progressive, FORMAT_YUVA);
    }
};

// Lumas of a UYVY image, row by row.
std::vector<std::vector<int>> lumas(const VTImage& img)
{
    std::vector<std::vector<int>> out;
    for (int r = 0; r < img.height(); ++r) {
        std::vector<int> row;
        for (int x = 0; x < img.width(); ++x)
            row.push_back(img.data()[static_cast<size_t>(r) * img.stride() + 2 * x + 1]);
        out.push_back(row);
    }
    return out;
}

}  // namespace

struct BlendCase {
    const char* name;
    // x and y place the overlay's top-left corner and may be negative. A 4 x 3 overlay at (-2, -2)
    // lands with its last row and last two columns on row 0, columns 0 and 1.
    int x, y, ow, oh;
    std::vector<std::vector<int>> want;  // lumas of the 6 x 3 target after, 0 as 16 darkened stays 15
};

class Blend : public ::testing::TestWithParam<BlendCase> {};

TEST_P(Blend, ClipsToTheTargetFromAnEvenColumn)
{
    const BlendCase& c = GetParam();
    // The target sits inside a larger buffer so a write past it shows.
    std::vector<uint8_t> buf(6 * 2 * 5, 0);
    // The buffer has five rows of 12 bytes and the target uses the middle three, leaving one
    // zeroed guard row on each side.
    VTImage target(buf.data() + 12, 6, 3, 12, FieldOrder_Progressive, FORMAT_UYVY);
    target.fillColor(0, 0, 0);  // luma 16
    Overlay ov(c.ow, c.oh, 100, 0);
    // An overlay lying entirely outside is still a success that changes nothing. An odd x is
    // lowered to the start of its pair, so x = 3 draws from column 2.
    EXPECT_TRUE(target.blend(VTPoint(c.x, c.y), ov.image));
    EXPECT_EQ(lumas(target), c.want);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(buf[i], 0) << "row above the target";
        EXPECT_EQ(buf[buf.size() - 12 + i], 0) << "row below the target";
    }
}

// 100 * 255 >> 8 = 99 where the overlay lies; 16 elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Placements, Blend,
    ::testing::Values(
        BlendCase{"Inside", 2, 1, 2, 1, {{16, 16, 16, 16, 16, 16}, {16, 16, 99, 99, 16, 16}, {16, 16, 16, 16, 16, 16}}},
        BlendCase{"OddColumnStartsAtThePair",
                  3,
                  0,
                  2,
                  1,
                  {{16, 16, 99, 99, 16, 16}, {16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16}}},
        BlendCase{"OverhangsRightAndBottom",
                  4,
                  2,
                  4,
                  4,
                  {{16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 99, 99}}},
        BlendCase{"OverhangsLeftAndTop",
                  -2,
                  -2,
                  4,
                  3,
                  {{99, 99, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16}}},
        BlendCase{"EntirelyOutside",
                  40,
                  0,
                  2,
                  2,
                  {{16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16}}}),
    [](const ::testing::TestParamInfo<BlendCase>& i) { return std::string(i.param.name); });

TEST(Blend, RefusesOtherOverlaysAndTargets)
{
    VTImage uyvy(8, 4, FieldOrder_Progressive, FORMAT_UYVY);
    uyvy.fillColor(0, 0, 0);
    const std::vector<uint8_t> before = bytesOf(uyvy);
    VTImage bgra(2, 2, FieldOrder_Progressive, FORMAT_BGRA);
    // Has the same format constant as the accepted Overlay above, so the format alone does not
    // make an image usable here.
    VTImage fourPlanes(2, 2, FieldOrder_Progressive, FORMAT_YUVA);
    EXPECT_FALSE(uyvy.blend(VTPoint(0, 0), bgra));
    EXPECT_FALSE(uyvy.blend(VTPoint(0, 0), fourPlanes));
    EXPECT_FALSE(uyvy.blend(VTPoint(0, 0), VTImage()));
    EXPECT_EQ(bytesOf(uyvy), before);

    // This overlay is of the accepted kind, so the refusals that follow are due to the target's
    // format.
    Overlay ov(2, 2, 100, 0);
    for (VTEnumFormats f : {FORMAT_NV12, FORMAT_IYUV, FORMAT_BGRA, FORMAT_BGR}) {
        VTImage target(8, 4, FieldOrder_Progressive, f);
        EXPECT_FALSE(target.blend(VTPoint(0, 0), ov.image)) << f;
    }
}

TEST(Blend, EachPackedFormatGetsItsOwnByteOrder)
{
    const struct {
        VTEnumFormats format;
        std::vector<uint8_t> want;
    } cases[] = {
        {FORMAT_UYVY, {99, 199, 59, 179}},
        {FORMAT_YUY2, {199, 99, 179, 59}},
        {FORMAT_YVYU, {199, 59, 179, 99}},
    };
    for (const auto& c : cases) {
        VTImage target(2, 1, FieldOrder_Progressive, c.format);
        std::memset(target.data(), 0, 4);
        // The same two pixels as in the Mixing table, so the wanted bytes are the opaque results
        // there. This checks that blend picks the mixing order from the target's format.
        std::vector<uint8_t> px = {200, 100, 50, 0, 180, 90, 60, 0};
        unsigned char* planes[4] = {px.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {8, 0, 0, 0};
        VTImage overlay(planes, strides, VTSize(2, 1), FieldOrder_Progressive, FORMAT_YUVA);
        ASSERT_TRUE(target.blend(VTPoint(0, 0), overlay));
        EXPECT_EQ(std::vector<uint8_t>(target.data(), target.data() + 4), c.want) << c.format;
    }
}
