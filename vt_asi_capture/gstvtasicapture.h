#pragma once
// The element's instance: the GstElement and the engine it owns.
#include <gst/gst.h>

struct _Gstvtasicapture {
    GstElement element;
    void* pCapture;  // the element's vt_asi_capture, made in instance init, deleted in finalize
};
typedef struct _Gstvtasicapture Gstvtasicapture;
