// The board time as it travels with a buffer: exact through the nanosecond
// form for every counter value, one meta however often it is set (a pooled
// buffer reuses it), and only the meta of the board clock is read.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "vt_shared/vt_board_time_meta.h"

namespace {

struct buffer_ref {
    GstBuffer* b;
    buffer_ref() : b(gst_buffer_new())
    {
        static const bool once = (gst_init(nullptr, nullptr), true);
        (void)once;
    }
    ~buffer_ref() { gst_buffer_unref(b); }
    guint reference_metas() const
    {
        guint n = 0;
        gpointer state = nullptr;
        while (gst_buffer_iterate_meta_filtered(b, &state, GST_REFERENCE_TIMESTAMP_META_API_TYPE))
            ++n;
        return n;
    }
};

TEST(BoardTimeMeta, CounterValuesSurviveTheNanosecondForm)
{
    const uint32_t values[] = {0u, 1u, 2u, 148499999u, 148500000u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t v : values)
        EXPECT_EQ(vt_board_ns_to_ticks(vt_board_ticks_to_ns(v)), v) << v;
    for (uint64_t v = 0; v < 0x100000000ull; v += 9973)
        ASSERT_EQ(vt_board_ns_to_ticks(vt_board_ticks_to_ns(static_cast<uint32_t>(v))), v);
    // One second of the counter is one second.
    EXPECT_EQ(vt_board_ticks_to_ns(148500000u), GST_SECOND);
}

TEST(BoardTimeMeta, SetReadAndClear)
{
    buffer_ref buf;
    uint32_t ticks = 7;
    EXPECT_FALSE(vt_get_board_time(buf.b, ticks));
    EXPECT_EQ(ticks, 7u);

    // Another clock's reference meta is not the board's.
    GstCaps* other = gst_caps_new_empty_simple("timestamp/x-ntp");
    gst_buffer_add_reference_timestamp_meta(buf.b, other, 5 * GST_SECOND, GST_CLOCK_TIME_NONE);
    gst_caps_unref(other);
    EXPECT_FALSE(vt_get_board_time(buf.b, ticks));

    vt_set_board_time(buf.b, 0xFFFFFFF0u);
    vt_set_board_time(buf.b, 123456789u);
    ASSERT_TRUE(vt_get_board_time(buf.b, ticks));
    EXPECT_EQ(ticks, 123456789u);
    EXPECT_EQ(buf.reference_metas(), 2u);  // the other clock's and the board's, once

    vt_clear_board_time(buf.b);
    EXPECT_FALSE(vt_get_board_time(buf.b, ticks));
    EXPECT_EQ(buf.reference_metas(), 1u);
}

}  // namespace
