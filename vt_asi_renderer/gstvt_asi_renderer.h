#pragma once
// The element's GObject instance and class structures, shared by the
// plug-in glue and the element's implementation object.
#include <gst/gst.h>

class vt_asi_renderer;

struct _gstVTASIRenderer {
    GstElement element;
    vt_asi_renderer* pRenderer;
};

struct _gstVTASIRendererClass {
    GstElementClass parent_class;
};
