// The GStreamer face of the DVB-ASI capture source "vtasicapture": plug-in
// descriptor and entry points, element type, pad template, metadata and
// properties. Everything else happens in the engine, vt_asi_capture.
#include <gst/gst.h>

#include <new>

#include "vt_asi_capture/gstvtasicapture.h"
#include "vt_asi_capture/vt_asi_capture.h"

namespace {

// Registers one GStreamer element type and forwards its instances' property, state and event calls
// to a C++ engine object. Either exported entry point leads to plugin_init, which registers the
// type. Class init then fills the vtable and saves parent_class, which must happen before instance
// init passes it to the engine's constructor. The engine lives in the instance's pCapture from
// init until finalize deletes it.
GstDebugCategory* vtasicapture_debug = nullptr;
GstElementClass* parent_class = nullptr;

gboolean plugin_init(GstPlugin* plugin);

const GstPluginDesc vtasicapture_desc = {
    1,
    20,
    "vtasicapture",
    "Vantrel-Kesta KRXXX ASI Capture",
    plugin_init,
    "1.20.1",
    "LGPL",
    "vtasicapture",
    "KR-A/KR-B/KR-C.. Gst asi capture",
    "VanTrel-Kesta",
    nullptr,
    {nullptr, nullptr, nullptr, nullptr},
};

// The cast is unchecked and holds because instance init stores a vt_asi_capture here. Gives null
// while that constructor runs and after finalize has cleared the field; property calls are then
// dropped.
vt_asi_capture* engine_of(GObject* object)
{
    return static_cast<vt_asi_capture*>(reinterpret_cast<_Gstvtasicapture*>(object)->pCapture);
}

void gst_vt_asi_capture_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    if (vt_asi_capture* engine = engine_of(object))
        engine->set_property(id, value, pspec);
}

void gst_vt_asi_capture_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    if (vt_asi_capture* engine = engine_of(object))
        engine->get_property(id, value, pspec);
}

void gst_vt_asi_capture_finalize(GObject* object)
{
    auto* self = reinterpret_cast<_Gstvtasicapture*>(object);
    if (auto* engine = static_cast<vt_asi_capture*>(self->pCapture)) {
        // Stop comes before delete, and the field is cleared before the parent's finalize runs, so
        // later lookups find null.
        engine->stop();
        delete engine;
        self->pCapture = nullptr;
    }
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Nothing here chains up to the parent class, so the engine's return value is the whole result.
GstStateChangeReturn gst_vt_asi_capture_change_state(GstElement* element, GstStateChange transition)
{
    return engine_of(G_OBJECT(element))->change_state(transition);
}

// GStreamer hands over ownership of the event, so the engine has to consume it.
gboolean gst_vt_asi_capture_send_event(GstElement* element, GstEvent* event)
{
    return engine_of(G_OBJECT(element))->send_event(event);
}

void gst_vt_asi_capture_base_init(gpointer klass)
{
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(element_class, gst_static_pad_template_get(&src_asi));
    // GStreamer keeps these pointers without copying, so they must be literals or otherwise
    // outlive the class.
    gst_element_class_set_static_metadata(element_class, "Vantrel-Kesta KRXXX ASI Capture", "Vantrel-Kesta Corvane",
                                          "Capture for vantrel board", "VT broadcast plug-ins team");
}

void gst_vt_asi_capture_class_init(gpointer klass, gpointer)
{
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    // The accessors must be in place before the properties are installed: GObject rejects a
    // writable property without set_property, or a readable one without get_property.
    object_class->set_property = gst_vt_asi_capture_set_property;
    object_class->get_property = gst_vt_asi_capture_get_property;
    object_class->finalize = gst_vt_asi_capture_finalize;
    element_class->change_state = gst_vt_asi_capture_change_state;
    element_class->send_event = gst_vt_asi_capture_send_event;

    g_object_class_install_property(object_class, PROP_V4L2,
                                    g_param_spec_string("v4l2", "v4l2",
                                                        "Video for linux 2 asi device, example v4l2=/dev/video0", "",
                                                        G_PARAM_READWRITE));
    // GObject refuses an out-of-range value with a warning, so setting 2 never reaches the engine.
    g_object_class_install_property(
        object_class, PROP_InputType,
        g_param_spec_int("input_type", "Input type", "Input stream type 0 - TS, 1 - T2MI", 0, 1, 0, G_PARAM_READWRITE));
    g_object_class_install_property(object_class, PROP_PLP,
                                    g_param_spec_int("plp", "plp", "Index PLP", 0, 255, 0, G_PARAM_READWRITE));
    // A bare pointer: GObject neither copies nor reference-counts what it points to.
    g_object_class_install_property(
        object_class, PROP_STATISTICS,
        g_param_spec_pointer("statistics", "statistics", "ASI capture statistics", G_PARAM_READABLE));
    // The static-strings flag makes GObject keep the literals uncopied; the cast is needed because
    // OR-ing the flags yields an int in C++.
    g_object_class_install_property(
        object_class, PROP_ALARM_SOURCE_NAME,
        g_param_spec_string("alarm-source-name", "Alarm source name", "Name of source alarm for alarm manager", "",
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_ALARM_MANAGER,
        g_param_spec_pointer("alarm-manager", "alarm-manager", "Set alarm manager", G_PARAM_WRITABLE));
}

void gst_vt_asi_capture_init(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<_Gstvtasicapture*>(instance);
    self->pCapture = nullptr;
    self->pCapture = new vt_asi_capture(self, parent_class);
    // A bin hands an application's EOS only to the elements flagged as sources.
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

GType gst_vtasicapture_get_type()
{
    // Zero means not registered yet. The once-guard lets one thread register while others wait,
    // since registering the same type name twice fails.
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        const GTypeInfo info = {
            sizeof(GstElementClass),
            gst_vt_asi_capture_base_init,
            nullptr,
            gst_vt_asi_capture_class_init,
            nullptr,
            nullptr,
            sizeof(_Gstvtasicapture),
            0,
            gst_vt_asi_capture_init,
            nullptr,
        };
        const GType t = g_type_register_static(GST_TYPE_ELEMENT, "GstVtAsiCaptureType", &info, GTypeFlags(0));
        g_once_init_leave(&type, t);
    }
    return type;
}

gboolean plugin_init(GstPlugin* plugin)
{
    if (!vtasicapture_debug)
        vtasicapture_debug = _gst_debug_category_new("vtasicapture", 0, "Vantrel-Kesta KRXXX ASI Capture Element");
    // Rank NONE keeps autoplugging from choosing the element; pipelines must name it.
    return gst_element_register(plugin, "vtasicapture", GST_RANK_NONE, gst_vtasicapture_get_type());
}

}  // namespace

extern "C" {

GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_vtasicapture_get_desc(void);
GST_PLUGIN_EXPORT void gst_plugin_vtasicapture_register(void);

// The loader builds this symbol name from the library's file name, so the two must agree.
const GstPluginDesc* gst_plugin_vtasicapture_get_desc(void)
{
    return &vtasicapture_desc;
}

// For static linking, where the application calls this itself. The arguments repeat
// vtasicapture_desc and must change together with it.
void gst_plugin_vtasicapture_register(void)
{
    gst_plugin_register_static(1, 20, "vtasicapture", "Vantrel-Kesta KRXXX ASI Capture", plugin_init, "1.20.1", "LGPL",
                               "vtasicapture", "KR-A/KR-B/KR-C.. Gst asi capture", "VanTrel-Kesta");
}

}  // extern "C"
