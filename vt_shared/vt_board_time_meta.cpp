#include "vt_shared/vt_board_time_meta.h"

namespace {

GstReferenceTimestampMeta* find_board_meta(GstBuffer* buffer)
{
    GstCaps* caps = vt_board_clock_caps();
    gpointer state = nullptr;
    GstMeta* meta;
    while ((meta = gst_buffer_iterate_meta_filtered(buffer, &state, GST_REFERENCE_TIMESTAMP_META_API_TYPE))) {
        auto* ref = reinterpret_cast<GstReferenceTimestampMeta*>(meta);
        if (ref->reference && gst_caps_is_equal(ref->reference, caps))
            return ref;
    }
    return nullptr;
}

}  // namespace

GstCaps* vt_board_clock_caps()
{
    static GstCaps* const caps = [] {
        GstCaps* c = gst_caps_new_empty_simple(kVtBoardClockCaps);
        // Held for the life of the process, as GStreamer's static caps are.
        GST_MINI_OBJECT_FLAG_SET(c, GST_MINI_OBJECT_FLAG_MAY_BE_LEAKED);
        return c;
    }();
    return caps;
}

void vt_set_board_time(GstBuffer* buffer, uint32_t ticks)
{
    GstReferenceTimestampMeta* ref = find_board_meta(buffer);
    if (!ref) {
        ref = gst_buffer_add_reference_timestamp_meta(buffer, vt_board_clock_caps(), 0, GST_CLOCK_TIME_NONE);
        if (!ref)
            return;
        // Kept with a pooled buffer for its next use.
        ref->parent.flags = static_cast<GstMetaFlags>(ref->parent.flags | GST_META_FLAG_POOLED);
    }
    ref->timestamp = vt_board_ticks_to_ns(ticks);
    ref->duration = GST_CLOCK_TIME_NONE;
}

void vt_clear_board_time(GstBuffer* buffer)
{
    if (GstReferenceTimestampMeta* ref = find_board_meta(buffer)) {
        ref->parent.flags = static_cast<GstMetaFlags>(ref->parent.flags & ~GST_META_FLAG_POOLED);
        gst_buffer_remove_meta(buffer, &ref->parent);
    }
}

bool vt_get_board_time(GstBuffer* buffer, uint32_t& ticks)
{
    const GstReferenceTimestampMeta* ref = find_board_meta(buffer);
    if (!ref || ref->timestamp == GST_CLOCK_TIME_NONE)
        return false;
    ticks = vt_board_ns_to_ticks(ref->timestamp);
    return true;
}
