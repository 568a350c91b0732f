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
