// GStreamer face of the DVB-ASI playout sink: plug-in descriptor and entry
// points, the element type, its pad template and metadata, and the routing
// of properties, state changes and finalisation to the implementation object.
#include <gst/gst.h>

#include "vt_asi_renderer/gstvt_asi_renderer.h"
#include "vt_asi_renderer/vt_asi_renderer.h"

#ifndef PACKAGE
#define PACKAGE "vt_asi_renderer"
#endif

GST_DEBUG_CATEGORY_STATIC(vt_asi_renderer_debug);

namespace {

GstElementClass* g_parent_class = nullptr;

vt_asi_renderer* renderer_of(gpointer object)
{
    return reinterpret_cast<_gstVTASIRenderer*>(object)->pRenderer;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    if (vt_asi_renderer* r = renderer_of(object))
        r->set_property(id, value, pspec);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    if (vt_asi_renderer* r = renderer_of(object))
        r->get_property(id, value, pspec);
}

void finalize(GObject* object)
{
    auto* self = reinterpret_cast<_gstVTASIRenderer*>(object);
    if (self->pRenderer) {
        self->pRenderer->stop();
        delete self->pRenderer;
        self->pRenderer = nullptr;
    }
    G_OBJECT_CLASS(g_parent_class)->finalize(object);
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition)
{
    vt_asi_renderer* r = renderer_of(element);
    if (!r)
        return g_parent_class->change_state(element, transition);
    return r->change_state(transition);
}

void base_init(gpointer klass)
{
    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(element_class, gst_static_pad_template_get(vt_asi_renderer::sink_template()));
    gst_element_class_set_static_metadata(element_class, "Vantrel-Kesta KRXXX ASI Renderer", "Vantrel-Kesta Corvane",
                                          "Renderer for vantrel board",
                                          "Vantrel-Kesta broadcast engineering <support@vantrel-kesta.invalid>");
}

void class_init(gpointer klass, gpointer)
{
    g_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    GST_ELEMENT_CLASS(klass)->change_state = change_state;
    vt_asi_renderer::install_properties(object_class);
}

void instance_init(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<_gstVTASIRenderer*>(instance);
    self->pRenderer = new vt_asi_renderer(self, g_parent_class);
}

GType gst_vt_asi_renderer_get_type()
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        GTypeInfo info = {};
        info.class_size = sizeof(_gstVTASIRendererClass);
        info.base_init = base_init;
        info.class_init = class_init;
        info.instance_size = sizeof(_gstVTASIRenderer);
        info.instance_init = instance_init;
        const GType t = g_type_register_static(GST_TYPE_ELEMENT, "GstVtASIRendererType", &info, GTypeFlags(0));
        g_once_init_leave(&type, t);
    }
    return static_cast<GType>(type);
}

gboolean plugin_init(GstPlugin* plugin)
{
    if (!vt_asi_renderer_debug)
        GST_DEBUG_CATEGORY_INIT(vt_asi_renderer_debug, "vt_asi_renderer", 0,
                                "Vantrel-Kesta KRXXX ASI Renderer Element");
    return gst_element_register(plugin, "vt_asi_renderer", GST_RANK_NONE, gst_vt_asi_renderer_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(1, 20, vt_asi_renderer, "Vantrel-Kesta KRXXX ASI Renderer", plugin_init, "1.20.1", "LGPL",
                  "KR-A/KR-B/KR-C.. Gst ASI Renderer", "VanTrel-Kesta")
