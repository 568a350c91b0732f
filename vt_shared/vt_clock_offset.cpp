#include "vt_shared/vt_clock_offset.h"

#include <ctime>

namespace {

// Two monotonic readings closer than this bracket the clock's reading
// tightly enough; four tries, then the closest stands.
constexpr std::int64_t kCloseReadingNs = 20000;
constexpr int kReadingTries = 4;

}  // namespace

std::int64_t vt_monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool vt_clock_is_monotonic(GstClock* clock)
{
    if (!clock || !GST_IS_SYSTEM_CLOCK(clock))
        return false;
    GstClockType type = GST_CLOCK_TYPE_REALTIME;
    g_object_get(clock, "clock-type", &type, nullptr);
    return type == GST_CLOCK_TYPE_MONOTONIC;
}

bool vt_exact_clock_offset(GstClock* clock, std::int64_t& offset)
{
    GstClockTime internal = 0, external = 0, num = 1, denom = 1;
    gst_clock_get_calibration(clock, &internal, &external, &num, &denom);
    if (num != denom)
        return false;
    offset = static_cast<std::int64_t>(external) - static_cast<std::int64_t>(internal);
    return true;
}

bool vt_read_clock_offset(GstClock* clock, std::int64_t& offset)
{
    std::int64_t narrowest = -1;
    for (int i = 0; i < kReadingTries; ++i) {
        const std::int64_t a = vt_monotonic_ns();
        const GstClockTime c = gst_clock_get_time(clock);
        const std::int64_t b = vt_monotonic_ns();
        if (c == GST_CLOCK_TIME_NONE)
            continue;
        if (narrowest < 0 || b - a < narrowest) {
            narrowest = b - a;
            offset = static_cast<std::int64_t>(c) - (a + (b - a) / 2);
        }
        if (b - a <= kCloseReadingNs)
            return true;
    }
    return false;
}
