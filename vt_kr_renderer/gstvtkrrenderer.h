#pragma once
// The element's instance and class records, shared by the GStreamer glue and
// the engine, which reaches its element through them.
#include <gst/gst.h>

G_BEGIN_DECLS

struct _Gstvtkrrenderer {
    GstElement element;
    gpointer pRenderer;  // the element's vt_renderer, owned
};

struct _GstvtkrrendererClass {
    GstElementClass parent_class;
};

typedef struct _Gstvtkrrenderer Gstvtkrrenderer;
typedef struct _GstvtkrrendererClass GstvtkrrendererClass;

G_END_DECLS
