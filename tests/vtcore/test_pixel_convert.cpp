// The conversions of the playout and capture paths, through VTImage and the
// transform, against the reference each claims to match (pixel_reference.h),
// byte for byte, frame- and field-wise, for even and odd sizes.
//
// What each path does to chroma (stated here as the tests hold it):
//  - NV12 / I420 -> packed 4:2:2: each chroma row serves its two picture
//    rows, repeated without a vertical filter (libswscale SWS_POINT);
//  - packed 4:2:2 -> NV12 / I420: each chroma row is the mean of its two
//    picture rows, rounding up (libyuv);
//  - packed 4:2:2 -> packed 4:2:2: chroma bytes move, values untouched;
//  - BGRAp <-> UYVY / YUY2: BT.601 studio range through libyuv, the two
//    pixels of a pair averaged towards 4:2:2, chroma repeated back;
//  - interlaced 4:2:0 pictures are converted field by field when both fields
//    get whole chroma rows (height a multiple of 4), so the chroma of the two
//    fields never mixes; otherwise, and for progressive pictures, the frame
//    at once.
// Luma is never changed by a YUV path.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "alloc_count.h"
#include "image_test_util.h"
#include "pixel_reference.h"
#include "vtcore/vt_pixel_convert.h"
#include "vtcore/vt_transform_image.h"
#include "vtcore/vtimage.h"
#include "vtcore/vtimage_i.h"

using namespace VTSDK;
using namespace imgtest;

namespace {

struct Pair {
    VTEnumFormats src, dst;
};

struct Geometry {
    int w, h;
    VTFieldOrder order;
};

const char* nameOf(VTEnumFormats f)
{
    switch (f) {
    case FORMAT_UYVY:
        return "Uyvy";
    case FORMAT_YUY2:
        return "Yuy2";
    case FORMAT_YVYU:
        return "Yvyu";
    case FORMAT_NV12:
        return "Nv12";
    case FORMAT_IYUV:
        return "I420";
    case FORMAT_BGRAp:
        return "Bgra";
    case FORMAT_BGRp:
        return "Bgr";
    default:
        return "Other";
    }
}

const char* orderName(VTFieldOrder o)
{
    return o == FieldOrder_Upper_First ? "U" : o == FieldOrder_Lower_First ? "L" : "P";
}

bool byFields(const Pair& p, const Geometry& g)
{
    return (pixref::yuv420(p.src) || pixref::yuv420(p.dst)) && g.order <= FieldOrder_Lower_First && g.h % 4 == 0;
}

constexpr int kPad = 8;

// A destination whose rows have kPad bytes of padding, all set to 0xa5.
VTImage paddedTarget(const Geometry& g, VTEnumFormats f)
{
    const int stride = (f == FORMAT_NV12 || f == FORMAT_IYUV) ? g.w + 1 + kPad : g.w * bytesPerPixel(f) + kPad;
    VTImage img(g.w, g.h, stride, g.order, f);
    std::memset(img.data(), 0xa5, img.size());
    return img;
}

// Bytes between the end of each row and the next row, plane by plane.
std::vector<uint8_t> padding(const VTImage& img)
{
    std::vector<uint8_t> out;
    const auto planes = planesOf(img);
    for (size_t p = 0; p < planes.size(); ++p)
        for (int r = 0; r + 1 < planes[p].rows; ++r) {
            const uint8_t* row = img.datas()[p] + static_cast<std::ptrdiff_t>(img.strides()[p]) * r;
            out.insert(out.end(), row + planes[p].rowBytes, row + img.strides()[p]);
        }
    return out;
}

class DirectPaths : public ::testing::TestWithParam<std::tuple<Pair, Geometry>> {};

TEST_P(DirectPaths, MatchTheirReference)
{
    const Pair p = std::get<0>(GetParam());
    const Geometry g = std::get<1>(GetParam());
    ASSERT_TRUE(pixref::direct(p.src, p.dst));
    VTImage src(g.w, g.h, g.order, p.src);
    fillRandom(src, static_cast<unsigned>(g.w * 31 + g.h));
    VTImage want(g.w, g.h, g.order, p.dst);
    if (byFields(p, g)) {
        for (int f = 0; f < 2; ++f)
            pixref::convert(pixref::planesOf(src, f, 2), p.src, pixref::planesOf(want, f, 2), p.dst, g.w, g.h / 2);
    } else {
        pixref::convert(pixref::planesOf(src), p.src, pixref::planesOf(want), p.dst, g.w, g.h);
    }

    // Both kernel widths into rows with padding, then the element's way in:
    // a transform to a tight target of the same size.
    for (bool avx2 : {false, true}) {
        VTPixelConvert::allowAvx2(avx2);
        VTImage dst = paddedTarget(g, p.dst);
        const auto pad = padding(dst);
        ASSERT_TRUE(src.convertTo(&dst));
        EXPECT_TRUE(bytesOf(dst) == bytesOf(want)) << (avx2 ? "avx2" : "sse2");
        EXPECT_TRUE(padding(dst) == pad) << "wrote past a row";
    }
    VTImage viaTransform(g.w, g.h, g.order, p.dst);
    VTTransformImage t;
    ASSERT_TRUE(t.transform(src, viaTransform));
    EXPECT_TRUE(bytesOf(viaTransform) == bytesOf(want));
}

const Pair kPairs[] = {
    {FORMAT_NV12, FORMAT_UYVY},  {FORMAT_IYUV, FORMAT_UYVY},  {FORMAT_YUY2, FORMAT_UYVY}, {FORMAT_YVYU, FORMAT_UYVY},
    {FORMAT_BGRAp, FORMAT_UYVY}, {FORMAT_UYVY, FORMAT_NV12},  {FORMAT_UYVY, FORMAT_IYUV}, {FORMAT_UYVY, FORMAT_YUY2},
    {FORMAT_UYVY, FORMAT_YVYU},  {FORMAT_UYVY, FORMAT_BGRAp}, {FORMAT_NV12, FORMAT_YUY2}, {FORMAT_IYUV, FORMAT_YVYU},
    {FORMAT_YVYU, FORMAT_NV12},  {FORMAT_YUY2, FORMAT_IYUV},  {FORMAT_YUY2, FORMAT_YVYU}, {FORMAT_YUY2, FORMAT_BGRAp},
    {FORMAT_BGRAp, FORMAT_YUY2},
};

// Full HD rows are kept few: the rows are independent, and the sanitizer
// build runs every case.
const Geometry kGeometries[] = {
    {720, 576, FieldOrder_Upper_First},  // SD, fields
    {1920, 40, FieldOrder_Lower_First},  // HD rows, fields
    {1280, 18, FieldOrder_Progressive},  // HD rows, frame
    {719, 575, FieldOrder_Progressive},  // odd both ways
    {721, 578, FieldOrder_Upper_First},  // fields of 289 rows: the frame at once
    {33, 12, FieldOrder_Upper_First},    // odd width, fields
    {17, 1, FieldOrder_Progressive},     // one row
    {1, 4, FieldOrder_Lower_First},      // one column, fields
    {3, 5, FieldOrder_Upper_First},      // odd height, interlaced
};

INSTANTIATE_TEST_SUITE_P(Playout, DirectPaths,
                         ::testing::Combine(::testing::ValuesIn(kPairs), ::testing::ValuesIn(kGeometries)),
                         [](const ::testing::TestParamInfo<std::tuple<Pair, Geometry>>& i) {
                             const Pair p = std::get<0>(i.param);
                             const Geometry g = std::get<1>(i.param);
                             return std::string(nameOf(p.src)) + "To" + nameOf(p.dst) + "_" + std::to_string(g.w) +
                                    "x" + std::to_string(g.h) + orderName(g.order);
                         });

// The direct paths need no scratch: once the first frame has made the
// engine's holders, a stream of frames allocates nothing.
TEST(DirectPaths, AllocateNothing)
{
    VTImage src(1920, 1080, FieldOrder_Upper_First, FORMAT_NV12), dst(1920, 1080, FieldOrder_Upper_First, FORMAT_UYVY);
    VTImage back(1920, 1080, FieldOrder_Upper_First, FORMAT_NV12);
    fillRandom(src, 3);
    ASSERT_TRUE(src.convertTo(&dst));
    const auto before = testutil::heapAllocations();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(src.convertTo(&dst));
        ASSERT_TRUE(dst.convertTo(&back));
    }
    EXPECT_EQ(testutil::heapAllocations(), before);
}

// ---------------------------------------------------------------------------
// Foreign frames that end exactly at their last pixel, on a page boundary.

// One plane in its own mapping, its last byte the last before a PROT_NONE page.
class GuardedPlane {
public:
    explicit GuardedPlane(size_t bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_length = (bytes + page - 1) / page * page + page;
        void* m = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        m_base = static_cast<uint8_t*>(m);
        mprotect(m_base + m_length - page, page, PROT_NONE);
        m_data = m_base + m_length - page - bytes;
    }
    ~GuardedPlane()
    {
        if (m_base)
            munmap(m_base, m_length);
    }
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;
    uint8_t* data() const { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_length = 0;
};

// A tightly packed picture over guarded planes.
struct GuardedImage {
    std::vector<std::unique_ptr<GuardedPlane>> planes;
    VTImage img;

    GuardedImage(int w, int h, VTFieldOrder order, VTEnumFormats f)
    {
        const VTImage layout(w, h, order, f);  // the tight strides
        unsigned char* data[4] = {nullptr, nullptr, nullptr, nullptr};
        int strides[4] = {0, 0, 0, 0};
        const auto geometry = planesOf(layout);
        for (size_t p = 0; p < geometry.size(); ++p) {
            const int stride = layout.strides()[p];
            const size_t bytes = static_cast<size_t>(stride) * (geometry[p].rows - 1) + geometry[p].rowBytes;
            planes.push_back(std::make_unique<GuardedPlane>(bytes));
            data[p] = planes.back()->data();
            strides[p] = stride;
        }
        img.InitImage(data, strides, VTSize(w, h), order, f);
    }
};

struct ForeignCase {
    VTEnumFormats src;
    int w, h;
    VTFieldOrder order;
};

class ForeignFrames : public ::testing::TestWithParam<ForeignCase> {};

// Converted into the board's format at the same size (the direct paths, or
// libswscale for BGR), and scaled to another size (libswscale reading the
// foreign frame): nothing past any plane's last row is read, nothing past
// the target's is written, and the pixels equal those of the same frame
// converted from ordinary memory.
TEST_P(ForeignFrames, AreNeverReadPastTheirLastRow)
{
    const ForeignCase c = GetParam();
    GuardedImage foreign(c.w, c.h, c.order, c.src);
    ASSERT_FALSE(foreign.img.isEmpty());
    fillRandom(foreign.img, static_cast<unsigned>(c.w + c.src));
    VTImage plain(c.w, c.h, c.order, c.src);
    foreign.img.copyTo(plain);

    const VTEnumFormats target = c.src == FORMAT_UYVY ? FORMAT_NV12 : FORMAT_UYVY;
    const int sizes[][2] = {{c.w, c.h}, {c.w == 1920 ? 720 : 1920, c.w == 1920 ? 576 : 1080}};
    for (const auto& size : sizes) {
        GuardedImage out(size[0], size[1], c.order, target);
        VTImage want(size[0], size[1], c.order, target);
        VTTransformImage a, b;
        ASSERT_TRUE(a.transform(foreign.img, out.img)) << size[0];
        ASSERT_TRUE(b.transform(plain, want)) << size[0];
        EXPECT_TRUE(bytesOf(out.img) == bytesOf(want)) << size[0];
    }
}

std::vector<ForeignCase> foreignCases()
{
    std::vector<ForeignCase> out;
    for (VTEnumFormats f :
         {FORMAT_NV12, FORMAT_IYUV, FORMAT_UYVY, FORMAT_YUY2, FORMAT_YVYU, FORMAT_BGRAp, FORMAT_BGRp}) {
        out.push_back({f, 720, 576, FieldOrder_Upper_First});
        out.push_back({f, 1920, 1080, FieldOrder_Progressive});
        out.push_back({f, 719, 575, FieldOrder_Progressive});
        out.push_back({f, 722, 576, FieldOrder_Lower_First});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ForeignFrames, ::testing::ValuesIn(foreignCases()),
                         [](const ::testing::TestParamInfo<ForeignCase>& i) {
                             return std::string(nameOf(i.param.src)) + "_" + std::to_string(i.param.w) + "x" +
                                    std::to_string(i.param.h) + orderName(i.param.order);
                         });

// libswscale run directly on a foreign frame, as the playout element does for
// the RGB forms it converts itself: every format it may hand over, each
// plane ending at a guard page.
struct SwsCase {
    AVPixelFormat format;
    int w, h;
};

class ForeignSwsFrames : public ::testing::TestWithParam<SwsCase> {};

TEST_P(ForeignSwsFrames, AreNeverReadPastTheirLastRow)
{
    const SwsCase c = GetParam();
    int strides[4];
    ASSERT_GE(av_image_fill_linesizes(strides, c.format, c.w), 0);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.format);
    std::vector<std::unique_ptr<GuardedPlane>> planes;
    std::vector<std::vector<uint8_t>> copies;
    unsigned char* guarded[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned char* plain[4] = {nullptr, nullptr, nullptr, nullptr};
    std::mt19937 rng(static_cast<unsigned>(c.format * 7 + c.w));
    for (int p = 0; p < av_pix_fmt_count_planes(c.format); ++p) {
        const int rows = (p == 1 || p == 2) ? -((-c.h) >> desc->log2_chroma_h) : c.h;
        const size_t bytes = static_cast<size_t>(strides[p]) * rows;
        planes.push_back(std::make_unique<GuardedPlane>(bytes));
        copies.emplace_back(bytes);
        for (size_t i = 0; i < bytes; ++i)
            copies.back()[i] = planes.back()->data()[i] = static_cast<uint8_t>(rng());
        guarded[p] = planes.back()->data();
        plain[p] = copies.back().data();
    }
    VTImage a(c.w, c.h, FieldOrder_Progressive, FORMAT_UYVY), b(c.w, c.h, FieldOrder_Progressive, FORMAT_UYVY);
    for (VTImage* out : {&a, &b}) {
        VTSwsContextCache cache;
        VTSwsScratch in, scratch;
        SwsContext* ctx = cache.get(c.w, c.h, c.format, c.w, c.h, AV_PIX_FMT_UYVY422);
        ASSERT_NE(ctx, nullptr);
        unsigned char* dst[4] = {out->data(), nullptr, nullptr, nullptr};
        const int ds[4] = {out->stride(), 0, 0, 0};
        ASSERT_TRUE(vtSwsRun(ctx, out == &a ? guarded : plain, strides, c.format, c.w, c.h, dst, ds, AV_PIX_FMT_UYVY422,
                             c.w, c.h, in, scratch));
    }
    EXPECT_TRUE(bytesOf(a) == bytesOf(b));
}

std::vector<SwsCase> swsCases()
{
    std::vector<SwsCase> out;
    for (AVPixelFormat f :
         {AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR0, AV_PIX_FMT_ARGB, AV_PIX_FMT_0RGB, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
          AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YVYU422})
        for (int w : {720, 1920, 719, 722})
            out.push_back({f, w, w == 1920 ? 1080 : 576});
    return out;
}

INSTANTIATE_TEST_SUITE_P(ElementFormats, ForeignSwsFrames, ::testing::ValuesIn(swsCases()),
                         [](const ::testing::TestParamInfo<SwsCase>& i) {
                             return std::string(av_get_pix_fmt_name(i.param.format)) + "_" + std::to_string(i.param.w);
                         });

// ---------------------------------------------------------------------------
// One engine, several threads

// Copies of an image share its engine, libswscale contexts and scratch
// included; converting and scaling them from several threads at once gives
// every thread the pictures one thread alone gets.
TEST(SharedEngine, CopiesConvertFromSeveralThreadsAtOnce)
{
    const int w = 720, h = 576;
    VTImage frame(w, h, FieldOrder_Upper_First, FORMAT_NV12);
    frame.createEngine();
    fillRandom(frame, 41);

    struct Work {
        VTImage packed, planar, small, bgr;
    };
    auto make = [&]() {
        return Work{
            VTImage(w, h, FieldOrder_Upper_First, FORMAT_UYVY), VTImage(w, h, FieldOrder_Upper_First, FORMAT_IYUV),
            VTImage(352, 288, FieldOrder_Upper_First, FORMAT_NV12), VTImage(w, h, FieldOrder_Progressive, FORMAT_BGRp)};
    };
    auto run = [](const VTImage& src, Work& out) {
        return src.convertTo(&out.packed) && src.convertTo(&out.planar) &&             // direct, then libswscale
               src.scaledPlanarByFrame(&out.small) && out.packed.convertTo(&out.bgr);  // resize, libswscale
    };
    Work want = make();
    ASSERT_TRUE(run(VTImage(frame), want));

    constexpr int kThreads = 4, kRounds = 8;
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, copy = VTImage(frame)]() {
            Work out = make();
            for (int i = 0; i < kRounds; ++i) {
                if (!run(copy, out))
                    ++failures;
                else if (bytesOf(out.packed) != bytesOf(want.packed) || bytesOf(out.planar) != bytesOf(want.planar) ||
                         bytesOf(out.small) != bytesOf(want.small) || bytesOf(out.bgr) != bytesOf(want.bgr))
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(VTImage(frame).getEngine(), frame.getEngine());
}

}  // namespace
