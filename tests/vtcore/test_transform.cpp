// The image transform. The paths the SDI playout element takes (UYVY and
// NV12 frames into UYVY slots of another size, interlaced and progressive)
// are compared byte for byte with the same chain of direct calls: sws_scale
// for the scales, the conversion's reference (pixel_reference.h) for the
// format changes; the rest with pixels placed by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "alloc_count.h"
#include "image_test_util.h"
#include "pixel_reference.h"
#include "vtcore/vt_transform_image.h"
#include "vtcore/vtimage.h"

using namespace VTSDK;
using namespace imgtest;

namespace {

// Planes of a frame, or of one of its fields (every other row of every
// plane), taken with plain pointer arithmetic.
struct View {
    // Planes that the format does not have stay null with a stride of 0.
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    int w = 0, h = 0;
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
};

// Field -1 gives the whole frame, 0 the even rows and 1 the odd rows. A field shares the frame's
// memory: field 1 starts one row down in each plane, and both fields double the stride and halve
// the height, so 1080 rows become 540. The view owns nothing, so the image must outlive it.
View viewOf(const VTImage& img, int field = -1)
{
    View v;
    v.fmt = ffOf(img.format());
    v.w = img.width();
    v.h = field < 0 ? img.height() : img.height() / 2;
    const int planes = static_cast<int>(planesOf(img).size());
    for (int i = 0; i < planes; ++i) {
        v.data[i] = img.datas()[i] + (field > 0 ? img.strides()[i] : 0);
        v.stride[i] = img.strides()[i] * (field < 0 ? 1 : 2);
    }
    return v;
}

// Scales with a context made for this call alone, so no state carries over from an earlier scale.
// The function returns void because ASSERT_NE needs that, and a failed assertion leaves only this
// helper, not the test that called it.
void swsScale(const View& s, const View& d)
{
    // Byte equality depends on the scaler flags. If the transform's algorithm changes, this flag
    // has to change with it, or the comparison fails on filtering and rounding.
    SwsContext* ctx = sws_getContext(s.w, s.h, s.fmt, d.w, d.h, d.fmt, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    sws_scale(ctx, s.data, s.stride, 0, s.h, d.data, d.stride);
    sws_freeContext(ctx);
}

// One step of a chain: a scale within a format, or a conversion at one size
// by its reference; field -1 for the whole frame.
void step(const VTImage& from, const VTImage& to, int field)
{
    // Equal formats mean a scale, different formats a conversion. The conversion is given only the
    // size of from, so a chain must use two images of the same size for such a step.
    if (from.format() == to.format()) {
        swsScale(viewOf(from, field), viewOf(to, field));
        return;
    }
    // The reference's planes take a first row and a row step: 0 and 1 cover the whole frame, while
    // field and 2 pick every other row. The height passed on is halved to match.
    const bool whole = field < 0;
    pixref::convert(pixref::planesOf(from, whole ? 0 : field, whole ? 1 : 2), from.format(),
                    pixref::planesOf(to, whole ? 0 : field, whole ? 1 : 2), to.format(), from.width(),
                    whole ? from.height() : from.height() / 2);
}

enum Img { kSrc, kTmp, kWant };

// One link of a chain. With byFields set it runs once for each field, so rows of the two fields do
// not mix in that link.
struct Step {
    Img from, to;
    bool byFields;
};

struct PathCase {
    const char* name;
    VTEnumFormats sf;
    int sw, sh;
    VTEnumFormats df;
    int dw, dh;
    VTFieldOrder order;  // of source and target
    VTEnumFormats tf;    // the oracle's intermediate
    // Zero for a chain of one step, which needs no intermediate.
    int tw, th;
    std::vector<Step> steps;
};

}  // namespace

class TransformPaths : public ::testing::TestWithParam<PathCase> {};

// Runs the chain from src through tmp into want, then lets the transform write dst and compares
// the bytes. Both read the same random source, so a difference comes from the processing, such as
// another order of steps or a field taken as a frame.
TEST_P(TransformPaths, EqualsTheChainOfSwsScaleCalls)
{
    const PathCase& c = GetParam();
    VTImage src(c.sw, c.sh, c.order, c.sf), dst(c.dw, c.dh, c.order, c.df);
    VTImage want(c.dw, c.dh, c.order, c.df);
    // One-step cases give a size of 0 by 0. A 2 by 2 image takes its place, and no step of those
    // cases touches it.
    VTImage tmp(c.tw > 0 ? c.tw : 2, c.th > 0 ? c.th : 2, c.order, c.tf);
    fillRandom(src, static_cast<unsigned>(c.sw + c.dh));
    // Random bytes in the target keep a row that the transform skipped from passing as a match.
    fillRandom(dst, 1);
    for (const Step& s : c.steps) {
        // Whatever is not kSrc reads tmp, and whatever is not kTmp writes want, so a step list may
        // not name kWant as its source.
        const VTImage& from = s.from == kSrc ? src : tmp;
        const VTImage& to = s.to == kTmp ? tmp : want;
        if (s.byFields) {
            step(from, to, 0);
            step(from, to, 1);
        } else {
            step(from, to, -1);
        }
    }
    VTTransformImage t;
    ASSERT_TRUE(t.transform(src, dst));
    EXPECT_TRUE(bytesOf(dst) == bytesOf(want));
    // A second frame through the same transform gives the same again.
    fillRandom(dst, 2);
    // This call works with whatever the transform kept from the first one, so stale or overwritten
    // state shows up here.
    ASSERT_TRUE(t.transform(src, dst));
    EXPECT_TRUE(bytesOf(dst) == bytesOf(want));
}

constexpr VTFieldOrder kI = FieldOrder_Upper_First, kP = FieldOrder_Progressive;

// Byte sizes decide the order of steps. A 1920x1080 NV12 frame has 1920 * 1080 * 3 / 2 = 3110400
// bytes against 829440 for 720x576 UYVY, so it is scaled first. A 720x576 NV12 frame has 622080
// bytes against 4147200 for the large target, so it is converted first and scaled as UYVY. IYUV
// has the same sizes as NV12 and follows the same order. Where format or size already agrees, a
// single step is left.
INSTANTIATE_TEST_SUITE_P(Playout, TransformPaths,
                         ::testing::Values(PathCase{"Uyvy1080iTo576i",
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    kI,
                                                    FORMAT_UYVY,
                                                    0,
                                                    0,
                                                    {{kSrc, kWant, true}}},
                                           PathCase{"Uyvy576pTo1080p",
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kP,
                                                    FORMAT_UYVY,
                                                    0,
                                                    0,
                                                    {{kSrc, kWant, false}}},
                                           PathCase{"Uyvy576iTo1080i",
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kI,
                                                    FORMAT_UYVY,
                                                    0,
                                                    0,
                                                    {{kSrc, kWant, true}}},
                                           // NV12 has more bytes than UYVY 576: scale first, then convert.
                                           PathCase{"Nv12_1080pToUyvy576p",
                                                    FORMAT_NV12,
                                                    1920,
                                                    1080,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    kP,
                                                    FORMAT_NV12,
                                                    720,
                                                    576,
                                                    {{kSrc, kTmp, false}, {kTmp, kWant, false}}},
                                           // 4:2:0 is scaled by frame, converted by field.
                                           PathCase{"Nv12_1080iToUyvy576i",
                                                    FORMAT_NV12,
                                                    1920,
                                                    1080,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    kI,
                                                    FORMAT_NV12,
                                                    720,
                                                    576,
                                                    {{kSrc, kTmp, false}, {kTmp, kWant, true}}},
                                           // Fewer bytes than the target: convert first, then scale.
                                           PathCase{"Nv12_576iToUyvy1080i",
                                                    FORMAT_NV12,
                                                    720,
                                                    576,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kI,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    {{kSrc, kTmp, true}, {kTmp, kWant, true}}},
                                           PathCase{"Nv12_576pToUyvy1080p",
                                                    FORMAT_NV12,
                                                    720,
                                                    576,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kP,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    {{kSrc, kTmp, false}, {kTmp, kWant, false}}},
                                           PathCase{"Nv12_1080pToUyvy1080p",
                                                    FORMAT_NV12,
                                                    1920,
                                                    1080,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kP,
                                                    FORMAT_UYVY,
                                                    0,
                                                    0,
                                                    {{kSrc, kWant, false}}},
                                           PathCase{"Nv12_1080iToUyvy1080i",
                                                    FORMAT_NV12,
                                                    1920,
                                                    1080,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kI,
                                                    FORMAT_UYVY,
                                                    0,
                                                    0,
                                                    {{kSrc, kWant, true}}},
                                           PathCase{"Iyuv576pToUyvy1080p",
                                                    FORMAT_IYUV,
                                                    720,
                                                    576,
                                                    FORMAT_UYVY,
                                                    1920,
                                                    1080,
                                                    kP,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    {{kSrc, kTmp, false}, {kTmp, kWant, false}}},
                                           PathCase{"Iyuv1080pToUyvy576p",
                                                    FORMAT_IYUV,
                                                    1920,
                                                    1080,
                                                    FORMAT_UYVY,
                                                    720,
                                                    576,
                                                    kP,
                                                    FORMAT_IYUV,
                                                    720,
                                                    576,
                                                    {{kSrc, kTmp, false}, {kTmp, kWant, false}}}),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// The first call on each pair may allocate, the next five may not. Building the wrappers is
// counted as well, since frame() runs between the two readings of the counter.
TEST(Transform, RepeatedFramesAllocateNothing)
{
    struct Pair {
        VTImage src, dst;
    };
    std::vector<Pair> pairs;
    // The pairs take different routes: a scale by field, a conversion alone, a conversion before a
    // scale, and a scale before a conversion.
    pairs.push_back({VTImage(1920, 1080, kI, FORMAT_UYVY), VTImage(720, 576, kI, FORMAT_UYVY)});
    pairs.push_back({VTImage(1920, 1080, kP, FORMAT_NV12), VTImage(1920, 1080, kP, FORMAT_UYVY)});
    pairs.push_back({VTImage(720, 576, kI, FORMAT_NV12), VTImage(1920, 1080, kI, FORMAT_UYVY)});
    pairs.push_back({VTImage(1920, 1080, kI, FORMAT_NV12), VTImage(720, 576, kI, FORMAT_UYVY)});
    for (Pair& p : pairs) {
        fillRandom(p.src, 7);
        VTTransformImage t;
        // Frames arrive as new wrappers of foreign memory, without an engine.
        auto frame = [&p] {
            // The wrapper points at the planes of p.src, which therefore has to outlive it.
            return VTImage(const_cast<unsigned char* const*>(p.src.datas()), p.src.strides(), p.src.getSize(),
                           p.src.order(), p.src.format());
        };
        ASSERT_TRUE(t.transform(frame(), p.dst));
        const uint64_t before = testutil::heapAllocations();
        for (int i = 0; i < 5; ++i)
            t.transform(frame(), p.dst);
        EXPECT_EQ(testutil::heapAllocations() - before, 0u) << p.src.width() << " -> " << p.dst.width();
    }
}

TEST(Transform, ChangeOfFieldOrderAloneIsHonoured)
{
    // The scratch image between conversion and scaling must follow the
    // source's order, or later frames are shifted by a line too few.
    VTImage upper(720, 576, FieldOrder_Upper_First, FORMAT_NV12), lower(720, 576, FieldOrder_Lower_First, FORMAT_NV12);
    fillRandom(upper, 3);
    fillRandom(lower, 4);
    VTImage dst(1920, 1080, FieldOrder_Upper_First, FORMAT_UYVY),
        fresh(1920, 1080, FieldOrder_Upper_First, FORMAT_UYVY);
    // The two frames agree in size and format and differ only in field order, so a transform that
    // compared just size and format would keep the scratch image made for the upper-first frame.
    VTTransformImage t;
    ASSERT_TRUE(t.transform(upper, dst));
    ASSERT_TRUE(t.transform(lower, dst));
    // A transform with no earlier frame supplies the expected result for the lower-first source.
    VTTransformImage once;
    ASSERT_TRUE(once.transform(lower, fresh));
    EXPECT_TRUE(bytesOf(dst) == bytesOf(fresh));
}

// Each format pair is tried with a target smaller and a target larger than the 1280x720 source,
// since size decides whether scaling or conversion comes first. The refusal has to come before
// anything is written to dst, or the byte comparison fails.
TEST(Transform, UnsupportedFormatsFailAndLeaveTheTarget)
{
    const struct {
        VTEnumFormats sf, df;
    } cases[] = {{FORMAT_BGRA, FORMAT_UYVY}, {FORMAT_UYVY, FORMAT_BGRA}, {FORMAT_BGR, FORMAT_NV12}};
    for (const auto& c : cases)
        for (int dw : {720, 1920}) {
            VTImage src(1280, 720, kP, c.sf), dst(dw, dw == 720 ? 576 : 1080, kP, c.df);
            fillRandom(src, 1);
            fillRandom(dst, 2);
            const std::vector<uint8_t> before = bytesOf(dst);
            VTTransformImage t;
            EXPECT_FALSE(t.transform(src, dst)) << c.sf << " -> " << c.df;
            EXPECT_TRUE(bytesOf(dst) == before);
        }
    VTTransformImage t;
    VTImage empty, dst(16, 16, kP, FORMAT_UYVY);
    EXPECT_FALSE(t.transform(empty, dst));
}

// ---------------------------------------------------------------------------
// Centre crop

namespace {

// Collects the bytes of a rectangle row by row; right() and bottom() lie one past the last column
// and row. The factor 2 is UYVY's bytes per pixel, so VTRect(600, 252, 720, 576) takes bytes 1200
// to 2639 of rows 252 to 827.
std::vector<uint8_t> regionOf(const VTImage& img, const VTRect& rc)
{
    std::vector<uint8_t> out;
    for (int r = rc.top(); r < rc.bottom(); ++r) {
        const std::vector<uint8_t> row = row0(img, r);
        out.insert(out.end(), row.begin() + 2 * rc.left(), row.begin() + 2 * rc.right());
    }
    return out;
}

// Black in UYVY order: chroma 0x80 is neutral and luma 0x10 is the 16 of video range. The loop
// takes four bytes, or two pixels, at a time, so the rectangle must hold an even number of pixels.
// An empty rectangle counts as black.
bool black(const VTImage& img, const VTRect& rc)
{
    const std::vector<uint8_t> b = regionOf(img, rc);
    for (size_t i = 0; i < b.size(); i += 4)
        if (b[i] != 0x80 || b[i + 1] != 0x10 || b[i + 2] != 0x80 || b[i + 3] != 0x10)
            return false;
    return true;
}

}  // namespace

TEST(CentreCrop, LargeSourceGivesItsCentre)
{
    VTImage src(1920, 1080, kP, FORMAT_UYVY), dst(720, 576, kP, FORMAT_UYVY);
    fillRandom(src, 8);
    VTTransformImage().crop(src, dst);
    // The margins are (1920 - 720) / 2 = 600 columns and (1080 - 576) / 2 = 252 rows. The pixels
    // inside are copied one to one, without scaling.
    EXPECT_TRUE(bytesOf(dst) == regionOf(src, VTRect(600, 252, 720, 576)));
}

TEST(CentreCrop, SmallSourceIsCentredOnBlack)
{
    VTImage src(720, 576, kP, FORMAT_UYVY), dst(1920, 1080, kP, FORMAT_UYVY);
    fillRandom(src, 9);
    fillRandom(dst, 10);
    VTTransformImage().crop(src, dst);
    EXPECT_TRUE(regionOf(dst, VTRect(600, 252, 720, 576)) == bytesOf(src));
    // The four bars tile everything outside the picture, which ends at column 600 + 720 = 1320 and
    // row 252 + 576 = 828. The target began with random bytes, so black here must have been
    // written by crop().
    for (const VTRect& bar :
         {VTRect(0, 0, 1920, 252), VTRect(0, 252, 600, 576), VTRect(1320, 252, 600, 576), VTRect(0, 828, 1920, 252)})
        EXPECT_TRUE(black(dst, bar)) << bar.toString();
}

TEST(CentreCrop, OtherFormatIsConvertedNotLeftAsItWas)
{
    VTImage src(1920, 1080, kP, FORMAT_NV12), dst(720, 576, kP, FORMAT_UYVY), want(720, 576, kP, FORMAT_UYVY);
    fillRandom(src, 12);
    fillRandom(dst, 13);
    pixref::Planes s = pixref::planesOf(src);
    // Moves the plane pointers to the corner of the crop. Luma has one byte per pixel, so that is
    // row 252, byte 600. The NV12 chroma plane has half the rows, hence 126, but a U and a V byte
    // for every two columns, so the byte offset stays 600.
    s.data[0] += 252 * s.stride[0] + 600;
    s.data[1] += 126 * s.stride[1] + 600;
    pixref::convert(s, FORMAT_NV12, pixref::planesOf(want), FORMAT_UYVY, 720, 576);
    VTTransformImage().crop(src, dst);
    EXPECT_TRUE(bytesOf(dst) == bytesOf(want));
}

// ---------------------------------------------------------------------------
// Weaving and deinterlacing

namespace {

// Picture lines alternate between two colours: even lines a, odd lines b.
VTImage striped(int w, int h, VTFieldOrder order, const VTColor& a, const VTColor& b)
{
    VTImage img(w, h, order, FORMAT_UYVY);
    // In an interlaced image the even rows are the upper field, so a colours the upper field and b
    // the lower. Passing one colour twice gives a plain picture.
    for (int r = 0; r < h; ++r)
        img.fillRect(r % 2 ? b : a, VTRect(0, r, w, 1));
    return img;
}

// Every luma of the given rows (every other row from `first`) is near y.
void expectLuma(const VTImage& img, int first, int step, int y, const char* what)
{
    // UYVY keeps luma in the odd bytes, so i starts at 1. The tolerance of 2 leaves room for
    // rounding in colour conversion and scaling. The assertion stops at the first bad byte but
    // returns only from this helper, so the calling test goes on.
    for (int r = first; r < img.height(); r += step) {
        const std::vector<uint8_t> row = row0(img, r);
        for (size_t i = 1; i < row.size(); i += 2)
            ASSERT_NEAR(row[i], y, 2) << what << ": row " << r << " byte " << i;
    }
}

const VTColor kWhite(255, 255, 255), kBlack(0, 0, 0);  // luma 235 and 16

}  // namespace

TEST(Weave, SameSizeTakesTheFirstFieldInTimeFromTheFirstFrame)
{
    VTImage first(720, 576, kP, FORMAT_UYVY), second(720, 576, kP, FORMAT_UYVY);
    fillRandom(first, 20);
    fillRandom(second, 21);
    // With the lower field first, the odd rows show the earlier moment and come from the first
    // frame, the even rows from the second.
    VTImage dst(720, 576, FieldOrder_Lower_First, FORMAT_UYVY);
    VTTransformImage().progressive2xToInterlace(first, second, dst);
    for (int r = 0; r < 576; ++r)
        ASSERT_TRUE(row0(dst, r) == row0(r % 2 ? first : second, r)) << r;
}

TEST(Weave, OtherSizeIsScaledFirst)
{
    // Frames of one solid colour stay solid when scaled, so the target's fields must show 235 and
    // 16. Weaving before scaling would blend white and black rows into values in between.
    VTImage first = striped(360, 288, kP, kWhite, kWhite), second = striped(360, 288, kP, kBlack, kBlack);
    VTImage dst(720, 576, FieldOrder_Upper_First, FORMAT_UYVY);
    VTTransformImage().progressive2xToInterlace(first, second, dst);
    expectLuma(dst, 0, 2, 235, "upper field from the first frame");
    expectLuma(dst, 1, 2, 16, "lower field from the second frame");
}

struct DeinterlaceCase {
    const char* name;
    VTFieldOrder order;
    int firstLuma, secondLuma;  // the source's fields in time
};

class Deinterlace : public ::testing::TestWithParam<DeinterlaceCase> {};

// Each progressive frame is made from one field alone, stretched to the full height. One field is
// white and the other black, so a line taken from the wrong field, or a blend of both, shows as a
// wrong luma.
TEST_P(Deinterlace, FieldsAreScaledWithoutADeinterlacer)
{
    const DeinterlaceCase& c = GetParam();
    // Upper lines white, lower lines black.
    const VTImage src = striped(720, 576, c.order, kWhite, kBlack);
    // One transform serves the calls below although their target sizes differ, so state kept for
    // one must not disturb the next.
    VTTransformImage t;
    VTImage one(720, 576, kP, FORMAT_UYVY), two(1280, 720, kP, FORMAT_UYVY);
    fillRandom(one, 30);
    t.interlaceToProgressive(src, one);
    expectLuma(one, 0, 1, c.firstLuma, "progressive frame");
    fillRandom(one, 31);
    fillRandom(two, 32);
    // The two outputs receive the fields in order of time, and they may differ in size.
    t.interlaceToProgressive2x(src, one, two);
    expectLuma(one, 0, 1, c.firstLuma, "first frame");
    expectLuma(two, 0, 1, c.secondLuma, "second frame");

    // Back to interlaced: the field first in time lands in the target's
    // field first in time.
    VTImage dst(720, 576, FieldOrder_Upper_First, FORMAT_UYVY);
    fillRandom(dst, 33);
    // Fields follow time here, not row parity. In a lower-first source the black odd rows come
    // first, and since the target is upper first they land in its even rows, so expected luma is
    // 16 there and 235 in the odd rows.
    t.itop2xtoi(src, dst);
    expectLuma(dst, 0, 2, c.firstLuma, "target's upper field");
    expectLuma(dst, 1, 2, c.secondLuma, "target's lower field");
}

// The even rows are white in both cases. The order only decides which field comes first in time,
// so the two expected values trade places.
INSTANTIATE_TEST_SUITE_P(Orders, Deinterlace,
                         ::testing::Values(DeinterlaceCase{"UpperFirst", FieldOrder_Upper_First, 235, 16},
                                           DeinterlaceCase{"LowerFirst", FieldOrder_Lower_First, 16, 235}),
                         [](const ::testing::TestParamInfo<DeinterlaceCase>& i) { return std::string(i.param.name); });
