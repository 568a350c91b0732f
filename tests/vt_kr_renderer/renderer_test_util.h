#pragma once
// Helpers of the playout element's tests: the plug-in registered in-process,
// elements made from it, and their engines.
#include <gst/gst.h>

#include <cstdio>
#include <string>

#include "platform/vt_board_formats.h"
#include "vt_kr_renderer/gstvtkrrenderer.h"
#include "vt_kr_renderer/vt_renderer.h"

extern "C" gboolean gst_plugin_vtkrrenderer_register(void);

namespace vttest {

inline void register_renderer()
{
    static const bool done = [] {
        gst_init(nullptr, nullptr);
        return gst_plugin_vtkrrenderer_register() != FALSE;
    }();
    (void)done;
}

inline GstElement* make_renderer()
{
    register_renderer();
    return gst_element_factory_make("vtkrrenderer", nullptr);
}

inline vt_renderer* engine_of(GstElement* element)
{
    return static_cast<vt_renderer*>(reinterpret_cast<Gstvtkrrenderer*>(element)->pRenderer);
}

// UYVY caps of a mode's whole picture at the given rate.
inline std::string uyvy_caps(const vt_board_format_full& row, int fps_n, int fps_d)
{
    char caps[256];
    std::snprintf(caps, sizeof caps,
                  "video/x-raw, format=UYVY, width=%d, height=%d, framerate=%d/%d, pixel-aspect-ratio=1/1, "
                  "interlace-mode=%s",
                  row.width, row.height, fps_n, fps_d, row.bInterlace ? "interleaved" : "progressive");
    return caps;
}

// The names of the element's pads, in the element's order.
inline std::string pad_names(GstElement* element)
{
    std::string out;
    GstIterator* it = gst_element_iterate_pads(element);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstPad* pad = GST_PAD(g_value_get_object(&item));
        if (!out.empty())
            out += ',';
        out += GST_PAD_NAME(pad);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return out;
}

}  // namespace vttest
