#include "vt_shared/vt_pad_event.h"

gboolean gst_pad_video_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    if (!parent) {
        // An event function owns the event it is given, handled or not.
        gst_event_unref(event);
        return FALSE;
    }
    gst_pad_event_default(pad, parent, event);
    return FALSE;
}

gboolean vt_source_answer_latency(GstQuery* query, GstClockTime min, GstClockTime max)
{
    gst_query_set_latency(query, TRUE, min, max < min ? min : max);
    return TRUE;
}

gboolean vt_source_send_event(GstElementClass* parent, GstElement* element, GstEvent* event, std::atomic<bool>& eos)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        eos = true;
        gst_event_unref(event);
        return TRUE;
    }
    if (parent && parent->send_event)
        return parent->send_event(element, event);
    gst_event_unref(event);
    return FALSE;
}
