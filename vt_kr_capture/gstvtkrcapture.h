#pragma once
// The element's instance and class records, shared by the GStreamer glue and
// the engine's pad functions (which reach the engine through the instance).
#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct _Gstvtkrcapture Gstvtkrcapture;
typedef struct _Gstvtkrcaptureclass Gstvtkrcaptureclass;

struct _Gstvtkrcapture {
    GstElement element;
    void* pCapture;  // the element's vt_capture, owned: made in instance init, deleted in finalize
};

struct _Gstvtkrcaptureclass {
    GstElementClass parent_class;
};

GType gst_vtkrcapture_get_type(void);

G_END_DECLS
