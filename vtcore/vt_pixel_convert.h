#pragma once
// Direct conversions between the packed 4:2:2 layouts (UYVY, YUY2, YVYU) and
// the other layouts of the playout and capture paths: NV12 and I420 (IYUV),
// another packed 4:2:2 order, and top-down BGRA/BGRx (BGRAp). Each runs in one
// pass over the rows without a libswscale context.
//
// What each path does to the samples:
//  - packed 4:2:2 <-> packed 4:2:2: bytes are reordered, nothing else.
//  - NV12 / I420 -> packed 4:2:2: luma is copied exactly; chroma row k serves
//    picture rows 2k and 2k+1 (rows repeated, no vertical filter), the same
//    bytes as libswscale's SWS_POINT and libyuv's I420ToUYVY give.
//  - packed 4:2:2 -> NV12 / I420: luma is copied exactly; chroma row k is the
//    rounded-up mean of rows 2k and 2k+1 ((a + b + 1) / 2), a last odd row
//    taken alone, as libyuv's UYVYToNV12 / UYVYToI420 give.
//  - BGRAp <-> UYVY / YUY2: libyuv (BT.601 studio range); towards 4:2:2 the
//    two pixels of a pair are averaged, back from 4:2:2 chroma is repeated.
// Interlaced 4:2:0 pictures are handed in one field at a time by VTImage, so
// the chroma rows of the two fields never mix.
//
// Odd widths: a packed 4:2:2 row holds 2 x width bytes, so its last pixel
// pair is cut after its first two bytes. Those two bytes are the only ones
// written, and the chroma sample the cut pair lacks is read as the pair
// before it has it (128 in a one-pixel-wide picture).
//
// Memory: no byte outside a row's pixels is read or written, so a foreign
// frame ending exactly at its last pixel (on a page boundary) is safe.
#include "vtcore/vtformats.h"

namespace VTSDK {

class VTPixelConvert {
public:
    // True when src -> dst has a direct path here.
    static bool covers(VTEnumFormats src, VTEnumFormats dst);

    // Converts width x height pixels between the planes (strides may be
    // negative). False, with nothing written, when the pair is not covered
    // or the size is empty.
    static bool convert(const unsigned char* const pSrc[4], const int nSrcStride[4], VTEnumFormats srcFormat,
                        unsigned char* const pDst[4], const int nDstStride[4], VTEnumFormats dstFormat, int nWidth,
                        int nHeight);

    // The row kernels use AVX2 where the processor has it, SSE2 otherwise;
    // false keeps them on SSE2 (both give the same bytes; tests check that).
    static void allowAvx2(bool allow);
};

}  // namespace VTSDK
