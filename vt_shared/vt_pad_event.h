#pragma once
// Event function of the capture elements' video source pads (the ASI capture
// element's pad uses it too). Hidden inside each plug-in, as every symbol of
// the static libraries.
#include <gst/gst.h>

// Hands the event to the default handler and answers FALSE, whatever the
// default handler made of it. Without a parent element the event is
// released unhandled (FALSE).
gboolean gst_pad_video_sink_event(GstPad* pad, GstObject* parent, GstEvent* event);
