#pragma once
// Event function of the capture elements' video source pads (the ASI capture
// element's pad uses it too). Hidden inside each plug-in, as every symbol of
// the static libraries.
#include <gst/gst.h>

#include <atomic>

// Hands the event to the default handler and answers FALSE, whatever the
// default handler made of it. Without a parent element the event is
// released unhandled (FALSE).
gboolean gst_pad_video_sink_event(GstPad* pad, GstObject* parent, GstEvent* event);

// Element event function of the capture sources: an EOS from the application
// (gst-launch-1.0 -e on Ctrl-C) only raises `eos`, for the capture threads to
// end their streams behind what they pushed; every other event goes to the
// parent class's handler (FALSE without one).
gboolean vt_source_send_event(GstElementClass* parent, GstElement* element, GstEvent* event, std::atomic<bool>& eos);
