#pragma once
// Pixel formats of images, their bytes per pixel and the format predicates.
#include <cstddef>
#include <cstdint>

#include "vtcore/vtfieldorder.h"

namespace VTSDK {

// Several names share a value: the board's native format is UYVY, and the
// "wide"/"double" names are the older names of the Y16/Y32 forms.
enum VTEnumFormats : std::int32_t {
    FORMAT_CORVANE = 0,
    FORMAT_WIDE = 1,
    FORMAT_WIDE_ALPHA = 2,
    FORMAT_DOUBLE = 3,
    FORMAT_DOUBLE_ALPHA = 4,
    FORMAT_UYVY = 0,  // packed 4:2:2: U Y0 V Y1
    FORMAT_YUY2 = 5,  // packed 4:2:2: Y0 U Y1 V
    FORMAT_YVYU = 6,  // packed 4:2:2: Y0 V Y1 U
    FORMAT_Y16 = 1,
    FORMAT_Y16A = 2,
    FORMAT_Y32 = 3,
    FORMAT_Y32A = 4,
    FORMAT_BGR = 7,   // B G R, rows bottom-up
    FORMAT_BGRA = 8,  // B G R A, rows bottom-up
    FORMAT_WIDE_ALPHA_RLE = 9,
    FORMAT_Y16A_RLE = 9,
    FORMAT_YV12 = 10,   // planar 4:2:0
    FORMAT_IYUV = 11,   // planar 4:2:0, plane 1 is U, plane 2 is V
    FORMAT_YUVA = 12,   // four full-size planes
    FORMAT_BGRp = 17,   // B G R, rows top-down
    FORMAT_BGRAp = 18,  // B G R A, rows top-down
    FORMAT_Y32A_2 = 13,
    FORMAT_UYVY_HD = 14,     // UYVY order, only over foreign memory with a stride
    FORMAT_YUY2_HD = 15,     // YUY2 order, likewise
    FORMAT_NV12_HD = 16,     // no layout here; not planar for this library
    FORMAT_NV12 = 24,        // planar 4:2:0: Y plane, then interleaved U V at half height
    NUMBER_OF_FORMATS = 32,  // count marker, not a format
};

// Bytes per pixel of the packed layouts, indexed by format value. It is read
// like an array (cDepthFromFormat[format]) but a value outside 0..18, NV12
// included, reads as 0 ("no packed layout") instead of reading past the end.
class VTFormatDepthTable {
public:
    static constexpr std::size_t kCount = 19;

    constexpr std::int32_t operator[](long long format) const
    {
        return (format >= 0 && format < static_cast<long long>(kCount)) ? kDepth[static_cast<std::size_t>(format)] : 0;
    }
    constexpr std::int32_t operator()(long long format) const { return (*this)[format]; }
    constexpr std::size_t size() const { return kCount; }

private:
    static constexpr std::int32_t kDepth[kCount] = {2, 0, 0, 0, 0, 2, 2, 3, 4, 0, 2, 2, 4, 0, 0, 0, 0, 3, 4};
};

inline constexpr VTFormatDepthTable cDepthFromFormat{};

constexpr bool isPlanarFormat(VTEnumFormats format)
{
    return format == FORMAT_YV12 || format == FORMAT_IYUV || format == FORMAT_YUVA || format == FORMAT_NV12;
}

constexpr bool isRGBFormat(VTEnumFormats format)
{
    return format == FORMAT_BGR || format == FORMAT_BGRp;
}

constexpr bool isRGBAFormat(VTEnumFormats format)
{
    return format == FORMAT_BGRA || format == FORMAT_BGRAp;
}

}  // namespace VTSDK
