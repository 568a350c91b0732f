#pragma once
// Frames that take turns, as a stream's frames do: the ring holds enough of
// them to outgrow the last-level cache, so each frame comes from memory as it
// would in a real stream instead of staying hot in cache across iterations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/alloc_counter.h"
#include "vtcore/vtimage.h"

namespace vtbench {

constexpr std::size_t kRingBytes = std::size_t(128) << 20;

// How many (source, target) pairs of this many bytes the ring holds.
inline int ringLength(std::size_t bytesPerTurn)
{
    const std::size_t n = (kRingBytes + bytesPerTurn - 1) / std::max<std::size_t>(bytesPerTurn, 1);
    return static_cast<int>(std::clamp<std::size_t>(n, 2, 64));
}

// Pixel bytes of every plane, different in each frame and not a plain ramp.
inline void fillFrame(VTSDK::VTImage& img, unsigned seed)
{
    const int w = img.width(), h = img.height();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    int bytes[4] = {0, 0, 0, 0}, rows[4] = {0, 0, 0, 0};
    switch (img.format()) {
    case VTSDK::FORMAT_NV12:
        bytes[0] = w, rows[0] = h, bytes[1] = 2 * cw, rows[1] = ch;
        break;
    case VTSDK::FORMAT_IYUV:
    case VTSDK::FORMAT_YV12:
        bytes[0] = w, rows[0] = h, bytes[1] = bytes[2] = cw, rows[1] = rows[2] = ch;
        break;
    default:
        bytes[0] = w * VTSDK::bytesPerPixel(img.format()), rows[0] = h;
        break;
    }
    std::uint32_t x = seed * 2654435761u + 1;
    for (int p = 0; p < 4; ++p)
        for (int r = 0; r < rows[p]; ++r) {
            unsigned char* row = img.datas()[p] + static_cast<std::ptrdiff_t>(img.strides()[p]) * r;
            for (int i = 0; i < bytes[p]; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                row[i] = static_cast<unsigned char>((i + r) / 3 + (x & 15));
            }
        }
}

// Source and target frames of one conversion, taking turns.
struct FrameRing {
    std::vector<VTSDK::VTImage> src, dst;
    int next = 0;

    FrameRing(int sw, int sh, VTSDK::VTFieldOrder so, VTSDK::VTEnumFormats sf, int dw, int dh, VTSDK::VTFieldOrder dor,
              VTSDK::VTEnumFormats df)
    {
        const VTSDK::VTImage a(sw, sh, so, sf), b(dw, dh, dor, df);
        const int n = ringLength(static_cast<std::size_t>(a.size()) + static_cast<std::size_t>(b.size()));
        for (int i = 0; i < n; ++i) {
            src.emplace_back(sw, sh, so, sf);
            dst.emplace_back(dw, dh, dor, df);
            fillFrame(src.back(), static_cast<unsigned>(i + 1));
            fillFrame(dst.back(), static_cast<unsigned>(i + 101));
        }
    }
    int size() const { return static_cast<int>(src.size()); }
    // The index of the next turn.
    int turn()
    {
        const int i = next;
        next = (next + 1) % size();
        return i;
    }
};

// Times `convert` (frame index -> false when refused) over the ring's turns,
// after one untimed pass over every frame, with allocs_per_iter counted.
template <class Convert>
void timeTurns(benchmark::State& state, FrameRing& ring, Convert&& convert)
{
    for (int i = 0; i < ring.size(); ++i)
        if (!convert(i)) {
            state.SkipWithError("the conversion is refused");
            return;
        }
    AllocationScope scope;
    for (auto _ : state) {
        convert(ring.turn());
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(scope.count()), benchmark::Counter::kAvgIterations);
}

}  // namespace vtbench
