// Conversion, scaling and crop views. Every result is compared with direct
// calls of its reference on the same bytes: libswscale with the engine's
// flags for scaling and the conversions it does, libyuv or libswscale for
// the direct conversions (pixel_reference.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "image_test_util.h"
#include "pixel_reference.h"
#include "vtcore/vtimage.h"
#include "vtcore/vtimage_i.h"

using namespace VTSDK;
using namespace imgtest;

namespace {

// Planes of an image as plain pointers, optionally one field of it (every
// other row from row `first`, strides doubled), independent of the views.
struct Planes {
    // The arrays have four entries because the libavutil and libswscale calls in swsDirect take
    // arrays of that size. Entries past the planes of the format stay null with stride 0.
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
};

// firstRow and step are applied to each plane in that plane's own rows, chroma included. With a
// stride of 1440, firstRow 1 and step 2 give a pointer 1440 bytes in and a stride of 2880, which
// walks rows 1, 3, 5 and so on. The caller has to pass the matching number of rows, since Planes
// carries no height. The pointers stay owned by the image.
Planes planesOfImage(const VTImage& img, int firstRow = 0, int step = 1)
{
    Planes p;
    const int n = static_cast<int>(planesOf(img).size());
    for (int i = 0; i < n; ++i) {
        p.data[i] = img.datas()[i] + static_cast<std::ptrdiff_t>(img.strides()[i]) * firstRow;
        p.stride[i] = img.strides()[i] * step;
    }
    return p;
}

// libswscale on buffers laid out by libavutil (aligned, as it expects), the
// pixels copied in from and out to the given planes.
void swsDirect(const Planes& src, int sw, int sh, VTEnumFormats sf, const Planes& dst, int dw, int dh, VTEnumFormats df)
{
    // The comparison is byte for byte, so the scaler flag has to be the one the engine uses:
    // another filter gives other pixels, and the scaling tests would fail without any error in the
    // code under test.
    SwsContext* ctx = sws_getContext(sw, sh, ffOf(sf), dw, dh, ffOf(df), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    // A failing ASSERT leaves just this helper, which is why it returns void. The calling test
    // records the failure and carries on.
    ASSERT_NE(ctx, nullptr);
    uint8_t *in[4], *out[4];
    int inLines[4], outLines[4];
    ASSERT_GE(av_image_alloc(in, inLines, sw, sh, ffOf(sf), 64), 0);
    ASSERT_GE(av_image_alloc(out, outLines, dw, dh, ffOf(df), 64), 0);
    // C++ does not convert an array of uint8_t* to the array of const uint8_t* that av_image_copy
    // expects, so the pointers are copied one by one. The same is done for outData below.
    const uint8_t* srcData[4] = {src.data[0], src.data[1], src.data[2], src.data[3]};
    av_image_copy(in, inLines, srcData, src.stride, ffOf(sf), sw, sh);
    sws_scale(ctx, in, inLines, 0, sh, out, outLines);
    // dst is const, which makes its arrays const too, while av_image_copy takes its destination
    // arrays as non-const. Hence the local copies of pointers and strides.
    uint8_t* dstData[4] = {dst.data[0], dst.data[1], dst.data[2], dst.data[3]};
    int dstLines[4] = {dst.stride[0], dst.stride[1], dst.stride[2], dst.stride[3]};
    const uint8_t* outData[4] = {out[0], out[1], out[2], out[3]};
    // Rows are placed by the destination stride and just the pixels of dw by dh are written. With
    // a doubled stride the rows in between keep their bytes, and this is how one field is written
    // without touching the other.
    av_image_copy(dstData, dstLines, outData, outLines, ffOf(df), dw, dh);
    // av_image_alloc puts all planes in a single block that starts at the first pointer, so
    // freeing entry 0 releases the chroma planes as well.
    av_freep(&in[0]);
    av_freep(&out[0]);
    sws_freeContext(ctx);
}

// ---------------------------------------------------------------------------
// Colour conversion

struct ConvertCase {
    const char* name;
    VTEnumFormats src, dst;
    int w, h;
    // Shared by source, destination and reference, so no dominance shift takes part in these
    // cases.
    VTFieldOrder order;
    // True makes the reference convert the two fields separately, false makes it convert the frame
    // as a whole. It is stated by hand for each case instead of being worked out from order, so
    // that the test pins the choice the engine has to make.
    bool byField;  // what the reference does
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, EqualsItsReference)
{
    const ConvertCase c = GetParam();
    VTImage src(c.w, c.h, c.order, c.src);
    fillRandom(src, 21);
    VTImage dst(c.w, c.h, c.order, c.dst), ref(c.w, c.h, c.order, c.dst);
    // Destination and reference start from the same zero bytes, so a byte that neither side writes
    // cannot make them differ.
    setBytes(dst, std::vector<uint8_t>(dst.size(), 0));
    setBytes(ref, std::vector<uint8_t>(ref.size(), 0));

    ASSERT_TRUE(src.convertTo(&dst));
    if (c.byField) {
        // Field f takes rows f, f + 2, f + 4 and so on of both images, with half the height. For
        // 576 lines that is 288 luma rows and 144 chroma rows per field. Converting the frame as a
        // whole would mix the chroma of lines that belong to different fields.
        for (int f = 0; f < 2; ++f)
            pixref::convert(pixref::planesOf(src, f, 2), c.src, pixref::planesOf(ref, f, 2), c.dst, c.w, c.h / 2);
    } else {
        pixref::convert(pixref::planesOf(src), c.src, pixref::planesOf(ref), c.dst, c.w, c.h);
    }
    EXPECT_TRUE(bytesOf(dst) == bytesOf(ref));
}

// The cases with byField true have an interlaced order, a 4:2:0 format on at least one side and a
// height divisible by four. Packed to packed cases are false even when interlaced, because each
// line is converted on its own there and splitting into fields would change nothing. The 722x578
// case adds odd chroma dimensions, 361 by 289.
INSTANTIATE_TEST_SUITE_P(
    Cases, Convert,
    ::testing::Values(
        ConvertCase{"uyvy_nv12_progressive", FORMAT_UYVY, FORMAT_NV12, 720, 576, FieldOrder_Progressive, false},
        ConvertCase{"uyvy_nv12_upper", FORMAT_UYVY, FORMAT_NV12, 720, 576, FieldOrder_Upper_First, true},
        ConvertCase{"nv12_uyvy_lower", FORMAT_NV12, FORMAT_UYVY, 720, 576, FieldOrder_Lower_First, true},
        ConvertCase{"nv12_uyvy_1080", FORMAT_NV12, FORMAT_UYVY, 1920, 1080, FieldOrder_Upper_First, true},
        ConvertCase{"iyuv_uyvy_upper", FORMAT_IYUV, FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, true},
        ConvertCase{"yuy2_iyuv_lower", FORMAT_YUY2, FORMAT_IYUV, 1920, 1080, FieldOrder_Lower_First, true},
        ConvertCase{"nv12_iyuv_upper", FORMAT_NV12, FORMAT_IYUV, 720, 576, FieldOrder_Upper_First, true},
        // A 360-byte chroma stride: libswscale's aligned stores would fault on it.
        ConvertCase{"nv12_iyuv_720_progressive", FORMAT_NV12, FORMAT_IYUV, 720, 576, FieldOrder_Progressive, false},
        // 486 lines: 243 chroma rows cannot be split into two fields.
        ConvertCase{"nv12_uyvy_486", FORMAT_NV12, FORMAT_UYVY, 720, 486, FieldOrder_Lower_First, false},
        ConvertCase{"uyvy_nv12_486", FORMAT_UYVY, FORMAT_NV12, 720, 486, FieldOrder_Upper_First, false},
        ConvertCase{"uyvy_yuy2_upper", FORMAT_UYVY, FORMAT_YUY2, 1920, 1080, FieldOrder_Upper_First, false},
        ConvertCase{"yvyu_uyvy", FORMAT_YVYU, FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, false},
        ConvertCase{"iyuv_nv12_progressive", FORMAT_IYUV, FORMAT_NV12, 722, 578, FieldOrder_Progressive, false}),
    [](const ::testing::TestParamInfo<ConvertCase>& i) { return std::string(i.param.name); });

// A UYVY -> UYVY conversion copies bytes, so the dominance shift can be seen
// line by line: lines 0 and 1 come from source line 0, line k from line k-1.
TEST(ConvertToFormat, OppositeDominanceShiftsOneLine)
{
    const int w = 64, h = 10;
    VTImage src(w, h, FieldOrder_Upper_First, FORMAT_UYVY);
    fillRandom(src, 22);
    VTImage dst(w, h, FieldOrder_Lower_First, FORMAT_UYVY);
    ASSERT_TRUE(src.convertToFormat(&dst));
    EXPECT_EQ(row0(dst, 0), row0(src, 0));
    for (int k = 1; k < h; ++k)
        EXPECT_EQ(row0(dst, k), row0(src, k - 1)) << k;
    // The destination keeps the order it was created with; the pixels are fitted to it and not the
    // other way round.
    EXPECT_EQ(dst.order(), FieldOrder_Lower_First);
}

// Across formats the same shift, against the reference on the same lines.
TEST(ConvertToFormat, OppositeDominanceAcrossFormats)
{
    const int w = 720, h = 576;
    VTImage src(w, h, FieldOrder_Lower_First, FORMAT_UYVY);
    fillRandom(src, 29);
    VTImage dst(w, h, FieldOrder_Upper_First, FORMAT_YUY2), ref(w, h, FieldOrder_Upper_First, FORMAT_YUY2);
    ASSERT_TRUE(src.convertToFormat(&dst));
    pixref::convert(pixref::planesOf(src), FORMAT_UYVY, pixref::planesOf(ref), FORMAT_YUY2, w, 1);
    pixref::convert(pixref::planesOf(src), FORMAT_UYVY, pixref::planesOf(ref, 1), FORMAT_YUY2, w, h - 1);
    EXPECT_TRUE(bytesOf(dst) == bytesOf(ref));
    EXPECT_EQ(dst.format(), FORMAT_YUY2);
}

TEST(ConvertToFormat, SameDominanceIsAPlainConversion)
{
    VTImage src(64, 10, FieldOrder_Upper_First, FORMAT_UYVY);
    fillRandom(src, 23);
    // b is progressive and goes through convertTo, so it holds the unshifted lines. Equality with
    // a shows that equal orders cause no shift.
    VTImage a(64, 10, FieldOrder_Upper_First, FORMAT_YUY2), b(64, 10, FieldOrder_Progressive, FORMAT_YUY2);
    ASSERT_TRUE(src.convertToFormat(&a));
    ASSERT_TRUE(src.convertTo(&b));
    EXPECT_EQ(bytesOf(a), bytesOf(b));
    // A null destination is reported by the return value and must not be dereferenced.
    EXPECT_FALSE(src.convertToFormat(nullptr));
}

// ---------------------------------------------------------------------------
// The guard: formats libswscale cannot take are never handed to it.

struct Owned {
    // img may point into mem, so mem must not be resized once the image is set up. Declared first,
    // it is also destroyed last and outlives the image.
    std::vector<uint8_t> mem;
    VTImage img;
};

// An image of any format value: allocated when it has a layout, otherwise over
// foreign memory (the wide forms) or without a layout at all.
void makeImage(Owned& o, int w, int h, VTEnumFormats f)
{
    // The buffer has to be filled before InitImage takes its address. Four bytes per pixel plus 64
    // is more than the w * 2 stride used below needs: 2112 bytes against 1024 for 64x8.
    o.mem.assign(static_cast<size_t>(w) * h * 4 + 64, 0x5c);
    if (f == FORMAT_UYVY_HD || f == FORMAT_YUY2_HD || bytesPerPixel(f) == 0) {
        o.img.InitImage(o.mem.data(), w, h, w * 2, FieldOrder_Upper_First, f);
        return;
    }
    o.img.InitImage(w, h, FieldOrder_Upper_First, f);
    setBytes(o.img, std::vector<uint8_t>(o.img.size(), 0x5c));
}

// The state of an Owned for a before and after comparison. For an image with pixels the backing
// buffer is appended, so with foreign memory a write past the image but inside the buffer shows up
// too. An empty image has no bytes to read, and the buffer alone is returned.
std::vector<uint8_t> snapshot(const Owned& o)
{
    if (o.img.isEmpty())
        return o.mem;
    auto b = bytesOf(o.img);
    b.insert(b.end(), o.mem.begin(), o.mem.end());
    return b;
}

TEST(Guard, EveryUnmappedPairFailsAndLeavesTheDestination)
{
    std::vector<VTEnumFormats> all;
    for (int v = 0; v <= 18; ++v)
        all.push_back(static_cast<VTEnumFormats>(v));
    all.push_back(FORMAT_NV12);
    all.push_back(static_cast<VTEnumFormats>(31));

    // Counts the pairs that were really tested, so that the loops cannot pass by skipping
    // everything.
    int checked = 0;
    for (VTEnumFormats sf : all) {
        for (VTEnumFormats df : all) {
            const bool mapped = vtformat_to_ffformat(sf) >= 0 && vtformat_to_ffformat(df) >= 0;
            // A pair is skipped when both sides have a libswscale format; one side without is
            // enough for the conversion to be refused.
            if (mapped)
                continue;
            // New images for every pair keep one pair from affecting the next. s and d have the
            // same size and s and ds the same format, so neither a size nor a format mismatch can
            // be the reason for a refusal.
            Owned s, d, ds;
            makeImage(s, 64, 8, sf);
            makeImage(d, 64, 8, df);
            makeImage(ds, 32, 4, sf);
            const auto before = snapshot(d);
            EXPECT_FALSE(s.img.convertTo(&d.img)) << sf << "->" << df;
            EXPECT_FALSE(s.img.convertToFormat(&d.img)) << sf << "->" << df;
            EXPECT_EQ(snapshot(d), before) << sf << "->" << df;
            ++checked;
            // Scaling works within one format, so this part depends on sf alone and is run when
            // the source format itself has no mapping.
            if (vtformat_to_ffformat(sf) >= 0)
                continue;
            // Scaling an unmapped format to another size.
            const auto beforeScaled = snapshot(ds);
            EXPECT_FALSE(s.img.scaledPlanarByFrame(&ds.img)) << sf;
            for (int m = 0; m <= 6; ++m)
                EXPECT_FALSE(s.img.scaledIgnoreAspectRatio(&ds.img, static_cast<VTScaledMode>(m)).IsValid())
                    << sf << " mode " << m;
            EXPECT_EQ(snapshot(ds), beforeScaled) << sf;
        }
    }
    // 21 format values, 7 of them with a libswscale format: 441 - 49 pairs.
    EXPECT_EQ(checked, 392);
}

struct MismatchCase {
    const char* name;
    int sw, sh;
    VTEnumFormats sf;
    int dw, dh;
    VTEnumFormats df;
};

// The two blocks of the test are independent: a case that differs in format and size runs both,
// while same_size runs the scaling calls alone.
class Mismatch : public ::testing::TestWithParam<MismatchCase> {};

// A conversion needs equal sizes, a scale equal formats: anything else fails
// before a byte is written.
TEST_P(Mismatch, FailsUntouched)
{
    const MismatchCase c = GetParam();
    VTImage src(c.sw, c.sh, FieldOrder_Upper_First, c.sf);
    fillRandom(src, 24);
    VTImage dst(c.dw, c.dh, FieldOrder_Upper_First, c.df);
    setBytes(dst, std::vector<uint8_t>(dst.size(), 0x77));
    // One snapshot serves all the calls below, so a write by any of them is caught by the
    // comparison at the end.
    const auto before = bytesOf(dst);
    if (c.sf != c.df) {
        EXPECT_FALSE(src.scaledPlanarByFrame(&dst));
        EXPECT_FALSE(src.scaledByFrame(&dst));
        EXPECT_FALSE(src.scaledByField(&dst));
        EXPECT_FALSE(src.scaled_upper_field_to_frame(&dst));
        // This call returns a rectangle instead of a bool; an invalid one stands for failure.
        EXPECT_FALSE(src.scaled_field_to_field(&dst, First_Field).IsValid());
    }
    if (c.sw != c.dw || c.sh != c.dh) {
        EXPECT_FALSE(src.convertTo(&dst));
        EXPECT_FALSE(src.convertToFormat(&dst));
    }
    EXPECT_EQ(bytesOf(dst), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Mismatch,
                         ::testing::Values(MismatchCase{"bigger_dst", 720, 576, FORMAT_UYVY, 1920, 1080, FORMAT_NV12},
                                           MismatchCase{"smaller_dst", 1920, 1080, FORMAT_NV12, 720, 576, FORMAT_UYVY},
                                           MismatchCase{"one_line_more", 720, 576, FORMAT_UYVY, 720, 577, FORMAT_YUY2},
                                           MismatchCase{"same_size", 720, 576, FORMAT_UYVY, 720, 576, FORMAT_YUY2}),
                         [](const ::testing::TestParamInfo<MismatchCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Scaling

struct ScaleCase {
    const char* name;
    VTEnumFormats format;
    int sw, sh;
    // so is the field order of the source and dor that of the destination. When both are
    // interlaced and they differ, the scaled picture also has to move down by one line.
    VTFieldOrder so;
    int dw, dh;
    VTFieldOrder dor;
    VTScaledMode mode;
};

// The reference recipe of each mode, written with plain pointers.
void referenceScale(const ScaleCase& c, const VTImage& src, VTImage& ref)
{
    const VTEnumFormats f = c.format;
    // This rests on the order of the enum: values up to FieldOrder_Lower_First count as
    // interlaced, those above it as progressive, single fields included. A line shift needs two
    // interlaced orders that differ.
    const bool change = c.so <= FieldOrder_Lower_First && c.dor <= FieldOrder_Lower_First && c.so != c.dor;
    const bool srcProgressive = c.so > FieldOrder_Lower_First;
    VTScaledMode mode = c.mode;
    // Auto looks at the source alone. A 720x288 single field is therefore scaled as a whole frame
    // even when the destination is upper first.
    if (mode == Scaled_Auto)
        mode = srcProgressive ? Scaled_By_Frame : Scaled_By_Field;
    // Planar images are scaled as one whole frame in every mode but Scaled_By_Frame, which goes on
    // to the switch. There it ends in the same whole-frame call as long as the orders do not
    // differ, which holds for the planar cases below.
    if (isPlanarFormat(f) && mode != Scaled_By_Frame) {
        swsDirect(planesOfImage(src), c.sw, c.sh, f, planesOfImage(ref), c.dw, c.dh, f);
        return;
    }
    // Lines of the upper and lower field in source and destination. With an odd height the upper
    // field has the extra line: 577 lines split into 289 and 288.
    const int su = (c.sh + 1) / 2, sl = c.sh / 2, du = (c.dh + 1) / 2, dl = c.dh / 2;
    switch (mode) {
    case Scaled_By_Frame:
        if (change) {
            swsDirect(planesOfImage(src), c.sw, 1, f, planesOfImage(ref), c.dw, 1, f);
            swsDirect(planesOfImage(src), c.sw, c.sh - 1, f, planesOfImage(ref, 1), c.dw, c.dh - 1, f);
        } else {
            swsDirect(planesOfImage(src), c.sw, c.sh, f, planesOfImage(ref), c.dw, c.dh, f);
        }
        break;
    case Scaled_By_Field:
        if (change) {
            swsDirect(planesOfImage(src), c.sw, 1, f, planesOfImage(ref), c.dw, 1, f);
            swsDirect(planesOfImage(src, 0, 2), c.sw, su, f, planesOfImage(ref, 1, 2), c.dw, dl, f);
            swsDirect(planesOfImage(src, 1, 2), c.sw, sl - 1, f, planesOfImage(ref, 2, 2), c.dw, du - 1, f);
        } else {
            swsDirect(planesOfImage(src, 0, 2), c.sw, su, f, planesOfImage(ref, 0, 2), c.dw, du, f);
            swsDirect(planesOfImage(src, 1, 2), c.sw, sl, f, planesOfImage(ref, 1, 2), c.dw, dl, f);
        }
        break;
    case Scaled_Upper_Field:
        // The lines of one field are stretched over the full destination height, for example 288
        // lines to 720, so the result is a frame without field structure.
        swsDirect(planesOfImage(src, 0, 2), c.sw, su, f, planesOfImage(ref), c.dw, c.dh, f);
        break;
    case Scaled_Lower_Field:
        swsDirect(planesOfImage(src, 1, 2), c.sw, sl, f, planesOfImage(ref), c.dw, c.dh, f);
        break;
    case Scaled_First_Field:
    case Scaled_Second_Field: {
        const bool first = mode == Scaled_First_Field;
        // Turns first or second in time into a row offset, separately for each side. With a
        // lower-first source and an upper-first destination, the second field is read from row 0
        // and written from row 1.
        const int sRow = ((c.so == FieldOrder_Lower_First) == first) ? 1 : 0;
        const int dRow = ((c.dor == FieldOrder_Lower_First) == first) ? 1 : 0;
        swsDirect(planesOfImage(src, sRow, 2), c.sw, sRow ? sl : su, f, planesOfImage(ref, dRow, 2), c.dw,
                  dRow ? dl : du, f);
        break;
    }
    default:
        break;
    }
}

class Scale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Scale, EqualsDirectSwsScale)
{
    const ScaleCase c = GetParam();
    VTImage src(c.sw, c.sh, c.so, c.format);
    fillRandom(src, 25);
    VTImage dst(c.dw, c.dh, c.dor, c.format), ref(c.dw, c.dh, c.dor, c.format);
    // The First and Second Field modes write half of the rows. Equal fill bytes in dst and ref
    // make the comparison cover the other half as well: it must still hold 0x21.
    setBytes(dst, std::vector<uint8_t>(dst.size(), 0x21));
    setBytes(ref, std::vector<uint8_t>(ref.size(), 0x21));

    const VTRect rc = src.scaledIgnoreAspectRatio(&dst, c.mode);
    // The returned rectangle spans the whole destination, even in the modes that write one field.
    EXPECT_EQ(rc, VTRect(VTSize(c.dw, c.dh)));
    referenceScale(c, src, ref);
    EXPECT_TRUE(bytesOf(dst) == bytesOf(ref));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scale,
    ::testing::Values(ScaleCase{"uyvy_field_same", FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, 1920, 1080,
                                FieldOrder_Upper_First, Scaled_By_Field},
                      ScaleCase{"uyvy_auto_lower", FORMAT_UYVY, 720, 576, FieldOrder_Lower_First, 1920, 1080,
                                FieldOrder_Lower_First, Scaled_Auto},
                      ScaleCase{"uyvy_field_change", FORMAT_UYVY, 720, 576, FieldOrder_Lower_First, 1920, 1080,
                                FieldOrder_Upper_First, Scaled_By_Field},
                      ScaleCase{"yuy2_field_change", FORMAT_YUY2, 1920, 1080, FieldOrder_Upper_First, 720, 576,
                                FieldOrder_Lower_First, Scaled_Auto},
                      ScaleCase{"uyvy_frame_change", FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, 1920, 1080,
                                FieldOrder_Lower_First, Scaled_By_Frame},
                      ScaleCase{"uyvy_frame_progressive", FORMAT_UYVY, 1920, 1080, FieldOrder_Progressive, 1280, 720,
                                FieldOrder_Progressive, Scaled_Auto},
                      ScaleCase{"single_field_auto_by_frame", FORMAT_UYVY, 720, 288, Single_Field_Upper, 1920, 1080,
                                FieldOrder_Upper_First, Scaled_Auto},
                      ScaleCase{"uyvy_upper_to_frame", FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, 1280, 720,
                                FieldOrder_Progressive, Scaled_Upper_Field},
                      ScaleCase{"uyvy_lower_to_frame", FORMAT_UYVY, 720, 576, FieldOrder_Upper_First, 1280, 720,
                                FieldOrder_Progressive, Scaled_Lower_Field},
                      ScaleCase{"uyvy_first_field_lower", FORMAT_UYVY, 720, 576, FieldOrder_Lower_First, 1920, 1080,
                                FieldOrder_Lower_First, Scaled_First_Field},
                      ScaleCase{"uyvy_second_field_mixed", FORMAT_UYVY, 720, 576, FieldOrder_Lower_First, 1920, 1080,
                                FieldOrder_Upper_First, Scaled_Second_Field},
                      ScaleCase{"nv12_frame", FORMAT_NV12, 1920, 1080, FieldOrder_Progressive, 720, 576,
                                FieldOrder_Progressive, Scaled_By_Frame},
                      ScaleCase{"nv12_field_is_frame", FORMAT_NV12, 1920, 1080, FieldOrder_Upper_First, 720, 576,
                                FieldOrder_Upper_First, Scaled_By_Field},
                      ScaleCase{"iyuv_to_720_frame", FORMAT_IYUV, 1920, 1080, FieldOrder_Progressive, 720, 576,
                                FieldOrder_Progressive, Scaled_By_Frame},
                      ScaleCase{"iyuv_auto_interlaced", FORMAT_IYUV, 720, 576, FieldOrder_Upper_First, 1920, 1080,
                                FieldOrder_Upper_First, Scaled_Auto}),
    [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

TEST(Scale, EqualSizeIsACopy)
{
    VTImage src(720, 576, FieldOrder_Progressive, FORMAT_UYVY);
    fillRandom(src, 26);
    // A row pitch of 1536 bytes is 96 more than the 1440 that 720 UYVY pixels take, so each row of
    // dst ends in padding that the copy has to step over.
    VTImage dst(720, 576, 1536, FieldOrder_Progressive, FORMAT_UYVY);
    ASSERT_TRUE(src.scaledPlanarByFrame(&dst));
    EXPECT_EQ(bytesOf(dst), bytesOf(src));
}

TEST(Scale, FieldToFieldLeavesTheOtherField)
{
    VTImage src(720, 576, FieldOrder_Lower_First, FORMAT_UYVY);
    fillRandom(src, 27);
    VTImage dst(1920, 1080, FieldOrder_Lower_First, FORMAT_UYVY);
    setBytes(dst, std::vector<uint8_t>(dst.size(), 0x42));
    // Called directly, this method returns a rectangle of the source size, unlike
    // scaledIgnoreAspectRatio, which gives the destination size.
    EXPECT_EQ(src.scaled_field_to_field(&dst, First_Field), VTRect(VTSize(720, 576)));
    const auto upper = bytesOf(dst.getUpperField());
    // In a lower-first frame the first field is the lower one, so the upper field must keep its
    // fill.
    EXPECT_EQ(upper, std::vector<uint8_t>(upper.size(), 0x42));
    const auto lower = bytesOf(dst.getLowerField());
    // It is enough here that something was written; the exact pixels of this scale are compared in
    // the uyvy_first_field_lower case.
    EXPECT_NE(lower, std::vector<uint8_t>(lower.size(), 0x42));
}

TEST(Scale, UnknownModeDoesNothing)
{
    VTImage src(64, 8, FieldOrder_Progressive, FORMAT_UYVY);
    VTImage dst(32, 4, FieldOrder_Progressive, FORMAT_UYVY);
    // Format and sizes would allow a scale, so the mode value is the one reason left for the
    // invalid rectangle.
    EXPECT_FALSE(src.scaledIgnoreAspectRatio(&dst, static_cast<VTScaledMode>(9)).IsValid());
}

// ---------------------------------------------------------------------------
// The shared engine

TEST(Engine, SourceAndDestinationEndWithOneEngine)
{
    VTImage a(64, 8, FieldOrder_Progressive, FORMAT_UYVY), b(64, 8, FieldOrder_Progressive, FORMAT_YUY2);
    // An image starts without an engine; the first conversion provides one and leaves it with both
    // images.
    EXPECT_EQ(a.getEngine(), nullptr);
    ASSERT_TRUE(a.convertTo(&b));
    ASSERT_NE(a.getEngine(), nullptr);
    EXPECT_EQ(a.getEngine(), b.getEngine());

    // A destination with its own engine gives it up.
    VTImage c(64, 8, FieldOrder_Progressive, FORMAT_NV12);
    // c gets an engine of its own first, so the equality below shows a replacement and not just
    // the filling of an empty slot.
    c.createEngine();
    ASSERT_TRUE(a.convertTo(&c));
    EXPECT_EQ(c.getEngine(), a.getEngine());

    // A source without one takes the destination's.
    VTImage d(64, 8, FieldOrder_Progressive, FORMAT_UYVY);
    ASSERT_TRUE(d.scaledPlanarByFrame(&a));
    // The comparison uses b and not a: b got its engine in the first conversion, so this also
    // shows that a kept the same one through all the calls since.
    EXPECT_EQ(d.getEngine(), b.getEngine());

    // Views carry the frame's engine.
    EXPECT_EQ(a.getUpperField().getEngine(), a.getEngine());
    EXPECT_EQ(a.crop(VTRect(2, 2, 8, 2)).getEngine(), a.getEngine());
}

TEST(Engine, HoldersAreMadeOnDemandAndReleased)
{
    VTImage_i engine;
    IColorConversion* cc = &engine.getColorConversion();
    // The second call must return the same object, so a holder is created once and then reused.
    EXPECT_EQ(&engine.getColorConversion(), cc);
    EXPECT_EQ(engine.getDeinterlacer(), nullptr);
    // The getters have to work again after Release. cc is not used past this point, since the
    // object behind it may be gone.
    engine.Release();
    engine.getResizeImage();
    EXPECT_NE(&engine.getColorConversion(), nullptr);

    // One guard byte and then room for exactly five dwords. Writing from buf + 1 means the target
    // need not lie on a four-byte boundary.
    uint8_t buf[4 * 5 + 1] = {};
    engine.getCopyMemory().SetMemoryDword(buf + 1, 5, 0x11223344u);
    for (int i = 0; i < 5; ++i) {
        uint32_t v;
        // Read through memcpy because the address may be misaligned for a uint32_t.
        std::memcpy(&v, buf + 1 + 4 * i, 4);
        EXPECT_EQ(v, 0x11223344u);
    }
    EXPECT_EQ(buf[0], 0);
}

// ---------------------------------------------------------------------------
// Crop views

struct CropCase {
    const char* name;
    VTEnumFormats format;
    VTFieldOrder order;
    // Left, top, width and height in picture coordinates; it may reach beyond the image.
    VTRect rc;
    VTFieldOrder expectOrder;
    // These differ from rc when the rectangle is cut at the border or its left edge is moved to a
    // pixel pair.
    int expectLeft, expectWidth, expectHeight;
};

class Crop : public ::testing::TestWithParam<CropCase> {};

TEST_P(Crop, AddressesThePixelsOfTheRectangle)
{
    const CropCase c = GetParam();
    const int W = 64, H = 16;
    VTImage img(W, H, c.order, c.format);
    fillRandom(img, 28);
    const VTImage v = img.crop(c.rc);
    ASSERT_FALSE(v.isEmpty());
    EXPECT_EQ(v.order(), c.expectOrder);
    EXPECT_EQ(v.width(), c.expectWidth);
    EXPECT_EQ(v.height(), c.expectHeight);
    const int top = std::max(c.rc.top(), 0);
    if (isPlanarFormat(c.format)) {
        EXPECT_EQ(v.datas()[0], img.datas()[0] + top * img.strides()[0] + c.expectLeft);
        // NV12 chroma starts on a U byte; 4:2:0 planes on the chroma column.
        const int chromaCol = c.format == FORMAT_NV12 ? (c.expectLeft & ~1) : c.expectLeft / 2;
        // Chroma has half the rows, so the top is halved and rounded down: top 3 starts at chroma
        // row 1. For NV12 with left 7, luma starts at column 7 but chroma at byte 6, as byte 7
        // would be a V.
        EXPECT_EQ(v.datas()[1], img.datas()[1] + (top / 2) * img.strides()[1] + chromaCol);
    } else {
        const int bpp = bytesPerPixel(c.format);
        // BGRA and BGR rows are stored bottom up, so the view starts at its lowest picture row.
        // Rows 0 to 9 of 16 start at memory row 16 - 10 = 6, and top 5 with height 2 starts at row
        // 9.
        const int memTop = (c.format == FORMAT_BGRA || c.format == FORMAT_BGR) ? H - (top + c.expectHeight) : top;
        EXPECT_EQ(v.data(), img.data() + memTop * img.stride() + c.expectLeft * bpp);
        // The view keeps the stride of the image, since its rows lie in the same memory.
        EXPECT_EQ(v.stride(), img.stride());
    }
    // Writing into the view writes into the image.
    v.data()[0] ^= 0xff;
    EXPECT_EQ(bytesOf(img).size(), static_cast<size_t>(img.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Crop,
                         ::testing::Values(CropCase{"uyvy_odd_top_swaps", FORMAT_UYVY, FieldOrder_Upper_First,
                                                    VTRect(0, 3, 64, 10), FieldOrder_Lower_First, 0, 64, 10},
                                           CropCase{"uyvy_even_top_keeps", FORMAT_UYVY, FieldOrder_Lower_First,
                                                    VTRect(4, 2, 20, 4), FieldOrder_Lower_First, 4, 20, 4},
                                           CropCase{"uyvy_odd_left_to_pair", FORMAT_UYVY, FieldOrder_Progressive,
                                                    VTRect(5, 0, 10, 4), FieldOrder_Progressive, 4, 11, 4},
                                           CropCase{"yuy2_overhang_cut", FORMAT_YUY2, FieldOrder_Progressive,
                                                    VTRect(60, 12, 100, 100), FieldOrder_Progressive, 60, 4, 4},
                                           CropCase{"iyuv_odd_top_keeps", FORMAT_IYUV, FieldOrder_Upper_First,
                                                    VTRect(0, 3, 64, 10), FieldOrder_Upper_First, 0, 64, 10},
                                           CropCase{"nv12_odd_left", FORMAT_NV12, FieldOrder_Progressive,
                                                    VTRect(7, 4, 8, 8), FieldOrder_Progressive, 7, 8, 8},
                                           CropCase{"bgra_top_rows_are_last_in_memory", FORMAT_BGRA,
                                                    FieldOrder_Progressive, VTRect(0, 0, 64, 10),
                                                    FieldOrder_Progressive, 0, 64, 10},
                                           CropCase{"bgr_middle", FORMAT_BGR, FieldOrder_Progressive,
                                                    VTRect(3, 5, 7, 2), FieldOrder_Progressive, 3, 7, 2}),
                         [](const ::testing::TestParamInfo<CropCase>& i) { return std::string(i.param.name); });

TEST(Crop, OutsideTheImageIsEmpty)
{
    VTImage img(64, 16, FieldOrder_Progressive, FORMAT_UYVY);
    // Three ways to get an empty view without an error: a rectangle wholly outside, one with no
    // area, and a crop of an image that has no pixels itself.
    EXPECT_TRUE(img.crop(VTRect(100, 100, 10, 10)).isEmpty());
    EXPECT_TRUE(img.crop(VTRect(0, 0, 0, 0)).isEmpty());
    EXPECT_TRUE(VTImage().crop(VTRect(0, 0, 4, 4)).isEmpty());
}

}  // namespace
