#include "vtcore/vteffects.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <vector>

#include "vtcore/vtimage.h"

namespace VTSDK {

namespace {

// The weights of radius r sum to d = (r + 1)^2. shr is the smallest shift with
// 2^shr > 256 * d and mul = ceil(2^shr / d), so mul lies in (256, 512] and
// 255 * d * mul stays below 2^32 for every radius up to 254.
constexpr std::array<std::uint8_t, 255> makeShr()
{
    std::array<std::uint8_t, 255> t{};
    for (int r = 0; r < 255; ++r) {
        const std::uint64_t d = static_cast<std::uint64_t>(r + 1) * (r + 1);
        int s = 0;
        while ((std::uint64_t{1} << s) <= 256 * d)
            ++s;
        t[r] = static_cast<std::uint8_t>(s);
    }
    return t;
}

constexpr std::array<std::uint16_t, 255> makeMul(const std::array<std::uint8_t, 255>& shr)
{
    std::array<std::uint16_t, 255> t{};
    for (int r = 0; r < 255; ++r) {
        const std::uint64_t d = static_cast<std::uint64_t>(r + 1) * (r + 1);
        t[r] = static_cast<std::uint16_t>(((std::uint64_t{1} << shr[r]) + d - 1) / d);
    }
    return t;
}

constexpr std::array<std::uint8_t, 255> kShr = makeShr();
constexpr std::array<std::uint16_t, 255> kMul = makeMul(kShr);

// Blurs n pixels of 4 bytes, inc bytes apart, in place. The stack keeps the
// window's original pixels, so writing behind the read position is safe.
void blurLine(unsigned char* p, int n, std::ptrdiff_t inc, int r, unsigned char* stack)
{
    const int div = 2 * r + 1;
    const int last = n - 1;
    const std::uint64_t mul = kMul[r];
    const unsigned shr = kShr[r];
    std::uint32_t sum[4] = {0, 0, 0, 0}, sumIn[4] = {0, 0, 0, 0}, sumOut[4] = {0, 0, 0, 0};

    for (int i = 0; i <= r; ++i) {
        unsigned char* s = stack + 4 * i;
        for (int c = 0; c < 4; ++c) {
            s[c] = p[c];
            sum[c] += static_cast<std::uint32_t>(p[c]) * static_cast<std::uint32_t>(i + 1);
            sumOut[c] += p[c];
        }
    }
    for (int i = 1; i <= r; ++i) {
        const unsigned char* src = p + inc * std::min(i, last);
        unsigned char* s = stack + 4 * (i + r);
        for (int c = 0; c < 4; ++c) {
            s[c] = src[c];
            sum[c] += static_cast<std::uint32_t>(src[c]) * static_cast<std::uint32_t>(r + 1 - i);
            sumIn[c] += src[c];
        }
    }

    int sp = r;
    int xp = std::min(r, last);
    const unsigned char* src = p + inc * xp;
    unsigned char* dst = p;
    for (int x = 0; x < n; ++x, dst += inc) {
        for (int c = 0; c < 4; ++c)
            dst[c] = static_cast<unsigned char>((sum[c] * mul) >> shr);
        int start = sp + div - r;
        if (start >= div)
            start -= div;
        unsigned char* s = stack + 4 * start;
        if (xp < last) {
            src += inc;
            ++xp;
        }
        for (int c = 0; c < 4; ++c) {
            sum[c] -= sumOut[c];
            sumOut[c] -= s[c];
            s[c] = src[c];
            sumIn[c] += src[c];
            sum[c] += sumIn[c];
        }
        if (++sp >= div)
            sp = 0;
        s = stack + 4 * sp;
        for (int c = 0; c < 4; ++c) {
            sumOut[c] += s[c];
            sumIn[c] -= s[c];
        }
    }
}

// Bottom-up and top-down 4-byte pixels blur alike: the row order is symmetric.
bool isFourByteRGB(VTEnumFormats f)
{
    return f == FORMAT_BGRA || f == FORMAT_BGRAp;
}

unsigned char mix(unsigned overlay, unsigned dst, unsigned a)
{
    return static_cast<unsigned char>((overlay * (255 - a) + dst * a) >> 8);
}

// Byte positions of a 4:2:2 pair: first luma, second luma, U, V.
template <int Y0, int Y1, int U, int V>
void mixRows(unsigned char* pdst, const unsigned char* psrc, int dstStride, int srcStride, int width, int height)
{
    if (height < 1 || width < 2 || !pdst || !psrc)
        return;
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        unsigned char* d = pdst + static_cast<std::ptrdiff_t>(dstStride) * row;
        const unsigned char* s = psrc + static_cast<std::ptrdiff_t>(srcStride) * row;
        for (int k = 0; k < pairs; ++k, d += 4, s += 8) {
            const unsigned a0 = s[3], a1 = s[7];
            d[Y0] = mix(s[0], d[Y0], a0);
            d[U] = mix(s[1], d[U], a0);
            d[Y1] = mix(s[4], d[Y1], a1);
            d[V] = mix(s[6], d[V], a1);
        }
    }
}

}  // namespace

const std::array<std::uint16_t, 255> stackblur_mul = kMul;
const std::array<std::uint8_t, 255> stackblur_shr = kShr;

void stackblurTask(unsigned char* src, int w, int h, int stride, int radius, int cores, int core, int step,
                   unsigned char* stack)
{
    if (!src || w <= 0 || h <= 0 || cores < 1 || core < 0 || core >= cores || radius < 2 || radius > 254)
        return;
    if (step == 1) {
        const int from = static_cast<int>(static_cast<std::int64_t>(core) * h / cores);
        const int to = static_cast<int>(static_cast<std::int64_t>(core + 1) * h / cores);
        for (int y = from; y < to; ++y)
            blurLine(src + static_cast<std::ptrdiff_t>(stride) * y, w, 4, radius, stack);
    } else if (step == 2) {
        const int from = static_cast<int>(static_cast<std::int64_t>(core) * w / cores);
        const int to = static_cast<int>(static_cast<std::int64_t>(core + 1) * w / cores);
        for (int x = from; x < to; ++x)
            blurLine(src + static_cast<std::ptrdiff_t>(4) * x, h, stride, radius, stack);
    }
}

void blur(VTImage& img, int radius, int threads)
{
    if (radius < 2 || radius > 254 || !isFourByteRGB(img.format()) || img.isEmpty())
        return;
    const int w = img.width(), h = img.height(), stride = img.stride();
    // Rows must not overlap, or one row's blur would read another's result.
    if (static_cast<std::int64_t>(stride < 0 ? -stride : stride) < static_cast<std::int64_t>(w) * 4)
        return;
    const int cores = std::clamp(threads, 1, 4);
    const std::size_t slice = static_cast<std::size_t>(2 * radius + 1) * 4;
    std::vector<unsigned char> stack(slice * cores);
    unsigned char* p = img.data();
    for (int step = 1; step <= 2; ++step) {
        std::future<void> bands[3];
        for (int i = 1; i < cores; ++i)
            bands[i - 1] = std::async(std::launch::async | std::launch::deferred, stackblurTask, p, w, h, stride,
                                      radius, cores, i, step, stack.data() + slice * i);
        stackblurTask(p, w, h, stride, radius, cores, 0, step, stack.data());
        for (int i = 1; i < cores; ++i)
            bands[i - 1].get();
    }
}

void shade(VTImage& image)
{
    if (!isFourByteRGB(image.format()) || image.isEmpty())
        return;
    for (int r = 0; r < image.height(); ++r) {
        unsigned char* row = image.data() + static_cast<std::ptrdiff_t>(image.stride()) * r;
        for (int x = 0; x < image.width(); ++x, row += 4) {
            row[0] >>= 1;
            row[1] >>= 1;
            row[2] >>= 1;
        }
    }
}

void MixingYUYVwithYUVA422(unsigned char* pdstData, const unsigned char* psrcData, int dstStride, int srcStride,
                           int width, int height)
{
    mixRows<0, 2, 1, 3>(pdstData, psrcData, dstStride, srcStride, width, height);
}

void MixingUYVYwithYUVA422(unsigned char* pdstData, const unsigned char* psrcData, int dstStride, int srcStride,
                           int width, int height)
{
    mixRows<1, 3, 0, 2>(pdstData, psrcData, dstStride, srcStride, width, height);
}

void MixingYVYUwithYUVA422(unsigned char* pdstData, const unsigned char* psrcData, int dstStride, int srcStride,
                           int width, int height)
{
    mixRows<0, 2, 3, 1>(pdstData, psrcData, dstStride, srcStride, width, height);
}

}  // namespace VTSDK
