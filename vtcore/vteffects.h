#pragma once
// Picture effects used for the bars around a letter-boxed picture (Stack
// Blur, shade) and the mixing of a packed YUVA overlay into 4:2:2 rows.
#include <array>
#include <cstdint>

namespace VTSDK {

class VTImage;

// An effect changes an image in place.
using VTEffectFunc = void (*)(VTImage& img);

// Stack Blur tables: the blurred value is (weighted sum * mul[r]) >> shr[r],
// the weights of radius r summing to (r + 1)^2.
extern const std::array<std::uint16_t, 255> stackblur_mul;
extern const std::array<std::uint8_t, 255> stackblur_shr;

// Stack Blur of a FORMAT_BGRA or FORMAT_BGRAp image in place, all four bytes
// of each pixel. Does nothing outside 2 <= radius <= 254 or for other formats;
// threads is clamped to 1..4 (bands of rows, then of columns).
void blur(VTImage& img, int radius, int threads);

// One band of one pass: rows [core*h/cores, (core+1)*h/cores) for step 1,
// columns likewise over w for step 2. stack holds (2 * radius + 1) * 4 bytes.
void stackblurTask(unsigned char* src, int w, int h, int stride, int radius, int cores, int core, int step,
                   unsigned char* stack);

// Halves B, G and R of every pixel of a FORMAT_BGRA or FORMAT_BGRAp image;
// alpha stays. Other formats are left alone.
void shade(VTImage& image);

// Mixes an overlay of packed Y, U, V, A pixels into 4:2:2 rows: every byte
// becomes (overlay * (255 - A) + destination * A) >> 8, so A = 0 shows the
// overlay and A = 255 keeps the destination. A pair takes its first luma and
// U from overlay pixel 2k, its second luma and V from pixel 2k + 1. width / 2
// pairs a row; nothing when height < 1.
void MixingYUYVwithYUVA422(unsigned char* pdstData, const unsigned char* psrcData, int dstStride, int srcStride,
                           int width, int height);
void MixingUYVYwithYUVA422(unsigned char* pdstData, const unsigned char* psrcData, int dstStride, int srcStride,
                           int width, int height);
void MixingYVYUwithYUVA422(unsigned char* pdstData, const unsigned char* psrcData, int dstStride, int srcStride,
                           int width, int height);

}  // namespace VTSDK
