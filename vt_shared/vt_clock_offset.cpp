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
    // The exact type: a subclass's time is its own.
    if (!clock || G_OBJECT_TYPE(clock) != GST_TYPE_SYSTEM_CLOCK)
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

bool vt_read_clock_offset(GstClock* clock, std::int64_t& offset, std::int64_t* width)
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
            if (width)
                *width = narrowest;
        }
        if (b - a <= kCloseReadingNs)
            return true;
    }
    return false;
}

void vt_clock_offset::set_clock(GstClock* clock)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (clock == m_pClock.get())
        return;
    forget();
    if (!clock)
        return;
    m_pClock.reset(GST_CLOCK(gst_object_ref(clock)), gst_object_unref);
    m_bMonotonic = vt_clock_is_monotonic(clock);
}

void vt_clock_offset::reset()
{
    std::lock_guard<std::mutex> lock(m_cs);
    forget();
}

void vt_clock_offset::forget()
{
    m_pClock.reset();
    m_bMonotonic = false;
    m_bHave = false;
    m_nOffset = 0;
    m_nWidth = 0;
}

bool vt_clock_offset::update(std::int64_t& out)
{
    std::lock_guard<std::mutex> lock(m_cs);
    GstClock* clock = m_pClock.get();
    if (!clock)
        return false;
    std::int64_t offset = 0;
    if (m_bMonotonic && vt_exact_clock_offset(clock, offset)) {
        m_nOffset = offset;
        m_nWidth = 0;
        m_bHave = true;
        out = offset;
        return true;
    }
    std::int64_t width = -1;  // stays so when the clock gave no time
    const bool close = vt_read_clock_offset(clock, offset, &width);
    const bool had_close = m_bHave && m_nWidth <= kCloseReadingNs;
    if (close) {
        // Smoothed only against a close one: an interrupted reading held
        // until now is no base to step from. (A clock that steps, a network
        // clock correcting its estimate of its provider, is followed over a
        // few readings: its steps back, taken at once, would put a frame
        // behind the one before it.)
        m_nOffset = had_close ? m_nOffset + (offset - m_nOffset) / m_nSmoothing : offset;
        m_nWidth = width;
        m_bHave = true;
    } else if (width >= 0 && (!m_bHave || width < m_nWidth)) {
        // Every try interrupted: the closest stands where none closer is
        // held.
        m_nOffset = offset;
        m_nWidth = width;
        m_bHave = true;
    }
    if (m_bHave)
        out = m_nOffset;
    return m_bHave;
}
