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

// The LATENCY answer of the capture sources' pads, as GStreamer's live
// sources give it: live, with the least delay from the start of what a
// buffer holds to its push (sinks render each buffer that much after its
// running time) and the most the source can hold before it loses data.
gboolean vt_source_answer_latency(GstQuery* query, GstClockTime min, GstClockTime max);

// Element event function of the capture sources: an EOS from the application
// (gst-launch-1.0 -e on Ctrl-C) only raises `eos`, for the capture threads to
// end their streams behind what they pushed; every other event goes to the
// parent class's handler (FALSE without one).
gboolean vt_source_send_event(GstElementClass* parent, GstElement* element, GstEvent* event, std::atomic<bool>& eos);
