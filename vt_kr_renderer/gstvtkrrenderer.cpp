// GStreamer face of the SDI playout sink: plug-in descriptor and entry points,
// element type, pad templates, metadata and properties. Everything else is
// the engine's; this file creates it, destroys it and routes calls to it.
#include <new>

#include <gst/gst.h>

#include "vt_kr_renderer/gstvtkrrenderer.h"
#include "vt_kr_renderer/vt_renderer.h"
#include "vt_kr_renderer/vt_renderer_caps.h"

// The attribute keeps the two entry points in the library's dynamic symbol table even when the
// build hides symbols by default; GStreamer's loader finds the descriptor function there by name.
#define VT_EXPORT __attribute__((visibility("default")))

namespace {

// Null until gst_vtkrrenderer_get_type registers the type.
GstDebugCategory* gst_vtkrrenderer_debug = nullptr;
// Set once in class_init, which GObject runs before the first instance is initialised, so the
// instance functions chain up through it without a null check.
GstElementClass* parent_class = nullptr;

GstStaticPadTemplate sink_video_pad =
    GST_STATIC_PAD_TEMPLATE("sink_video", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_VIDEO_CAPS));
GstStaticPadTemplate sink_audio_pad =
    GST_STATIC_PAD_TEMPLATE("sink_audio", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_AUDIO_CAPS));
GstStaticPadTemplate sink_teletext_pad =
    GST_STATIC_PAD_TEMPLATE("sink_teletext", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_TELETEXT_CAPS));
GstStaticPadTemplate sink_scte_35_pad =
    GST_STATIC_PAD_TEMPLATE("sink_scte_35", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_SCTE35_CAPS));
GstStaticPadTemplate sink_scte_104_pad =
    GST_STATIC_PAD_TEMPLATE("sink_scte_104", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_SCTE104_CAPS));
GstStaticPadTemplate sink_vbi_pad =
    GST_STATIC_PAD_TEMPLATE("sink_vbi", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_VBI_CAPS));

constexpr const char* kLongName = "Vantrel-Kesta KRXXX Renerer";

// Null while the engine's constructor is still running and again once finalize has begun, so
// callers test the result.
vt_renderer* engine_of(GObject* object)
{
    return static_cast<vt_renderer*>(reinterpret_cast<Gstvtkrrenderer*>(object)->pRenderer);
}

void gst_vtkrrenderer_finalize(GObject* object)
{
    Gstvtkrrenderer* self = reinterpret_cast<Gstvtkrrenderer*>(object);
    // The pointer is cleared before close(), so a property, state or event call arriving during
    // the shutdown finds no engine. The engine holds the element it was built with, so it has to
    // go before the parent's finalize takes the GstElement part down.
    if (self->pRenderer) {
        vt_renderer* engine = static_cast<vt_renderer*>(self->pRenderer);
        self->pRenderer = nullptr;
        engine->close();
        delete engine;
    }
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

void gst_vtkrrenderer_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    // With no engine the write is dropped without an error.
    if (vt_renderer* engine = engine_of(object))
        engine->set_property(id, value, pspec);
}

void gst_vtkrrenderer_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    // With no engine the value stays as the caller initialised it.
    if (vt_renderer* engine = engine_of(object))
        engine->get_property(id, value, pspec);
}

GstStateChangeReturn gst_vtkrrenderer_change_state(GstElement* element, GstStateChange transition)
{
    vt_renderer* engine = engine_of(G_OBJECT(element));
    // The parent's handler is called here only when there is no engine. Otherwise the engine's
    // result is returned as it is, and chaining up is left to the engine, which got parent_class
    // in its constructor.
    if (engine == nullptr)
        return parent_class->change_state(element, transition);
    return engine->change_state(transition);
}

// The element has no source pad: an upstream event given to it (a seek on
// the pipeline) goes up through its sink pads.
gboolean gst_vtkrrenderer_send_event(GstElement* element, GstEvent* event)
{
    vt_renderer* engine = engine_of(G_OBJECT(element));
    // The test is also true for events that travel both ways, such as a flush, so those reach the
    // engine too; a downstream-only event such as EOS takes the parent's path. The caller gives
    // its event reference away and nothing is released here, so the handler that takes the event
    // also has to consume it.
    if (engine != nullptr && GST_EVENT_IS_UPSTREAM(event))
        return engine->send_upstream(event) ? TRUE : FALSE;
    return parent_class->send_event(element, event);
}

void gst_vtkrrenderer_base_init(gpointer klass)
{
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    // Only the templates are published here, for inspection and linking; this creates no pad on an
    // element.
    for (GstStaticPadTemplate* t :
         {&sink_video_pad, &sink_audio_pad, &sink_teletext_pad, &sink_scte_35_pad, &sink_scte_104_pad, &sink_vbi_pad})
        gst_element_class_add_pad_template(element_class, gst_static_pad_template_get(t));
    gst_element_class_set_static_metadata(element_class, kLongName, "Vantrel-Kesta Corvane",
                                          "Renderer for vantrel board", "Vantrel-Kesta playout team");
}

// There is no G_PARAM_CONSTRUCT among the flags, so GObject does not write the defaults listed
// below into a new element. The engine starts from its own values, and changing a default here
// alone changes only what is advertised.
constexpr GParamFlags kRW = static_cast<GParamFlags>(G_PARAM_READWRITE);

void gst_vtkrrenderer_class_init(gpointer klass, gpointer)
{
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    // The class structure begins as a copy of the parent's, so handlers not replaced here stay
    // inherited.
    object_class->finalize = gst_vtkrrenderer_finalize;
    object_class->set_property = gst_vtkrrenderer_set_property;
    object_class->get_property = gst_vtkrrenderer_get_property;
    GST_ELEMENT_CLASS(klass)->change_state = gst_vtkrrenderer_change_state;
    GST_ELEMENT_CLASS(klass)->send_event = gst_vtkrrenderer_send_event;

    // The PROP_ number is what set_property and get_property later receive and pass to the engine,
    // so it has to be non-zero and unique within the class.
    g_object_class_install_property(
        object_class, PROP_V4L2,
        g_param_spec_string("v4l2", "v4l2", "Video for linux 2 asi device, example v4l2=/dev/video0", "", kRW));
    // GObject refuses a value outside the range with a warning: 20 never reaches the engine, so a
    // new mode also needs a higher maximum. The type is unsigned long, so a plain int passed
    // through g_object_set's variable arguments has the wrong width on 64-bit Linux and needs a
    // cast.
    g_object_class_install_property(
        object_class, PROP_SDI_OUTPUT_MODE,
        g_param_spec_ulong("mode", "mode",
                           "SDI output mode, 0 - 720x576 50i, 1 - 720x576 60i, 2 - 1920x1080 50i, 3 - 1920x1080 60i, "
                           "4 - 1920x1080 50p, 5 - 1920x1080 60p, 6 - 1280x720 50p, 7 - 1280x720 59.94p, 8 - "
                           "1280x720 60p, 9 - 1920x1080 23.98p, 10 - 1920x1080 24p, 11 - 1920x1080 25p, 12 - "
                           "1920x1080 29.97p, 13 - 1920x1080 59.94p, 14 - 3840x2160 25p, 15 - 3840x2160 29.97p, 16 - "
                           "3840x2160 30p, 17 - 3840x2160 50p, 18 - 3840x2160 59.94p, 19 - 3840x2160 60p",
                           0, 19, 0, kRW));
    g_object_class_install_property(
        object_class, PROP_ALSA,
        g_param_spec_string("alsa", "alsa", "ALSA audio device, example alsa=plughw:1,0", "", kRW));
    g_object_class_install_property(
        object_class, PROP_BUFFER_CAPACITY,
        g_param_spec_ulong("buffer_capacity", "buffer_capacity", "[ms] Buffer capacity", 0, 60000, 5000, kRW));
    // Range checked on its own: a latency of 60000 beside a buffer capacity of 5000 passes
    // GObject's checks and reaches the engine.
    g_object_class_install_property(object_class, PROP_LATENCY,
                                    g_param_spec_ulong("latency", "latency", "[ms] Latency", 0, 60000, 2000, kRW));
    // Minimum and default are both 3, so the setting can only raise the count.
    g_object_class_install_property(
        object_class, PROP_NUMBER_HW_BUFFERS,
        g_param_spec_ulong("hw-buffers", "Number of hw buffers", "Number of hw buffers", 3, 25, 3, kRW));
    // GObject hands over the bare address, with no copy, reference or type check; the application
    // and the engine have to agree on what it points to and how long it lives.
    g_object_class_install_property(object_class, PROP_VBI_LINES,
                                    g_param_spec_pointer("vbi_lines", "vbi_lines", "VBI lines", G_PARAM_WRITABLE));
    // The element starts with one audio pad: that is the default.
    g_object_class_install_property(
        object_class, PROP_NUMBER_OF_AUDIO_LINES,
        g_param_spec_ulong("number_of_audio_lines", "number_of_audio_lines", "Number of audio lines", 0, 8, 1, kRW));
    g_object_class_install_property(object_class, PROP_STATISTICS,
                                    g_param_spec_pointer("statistics", "statistics",
                                                         "Video, audio, teletext, SCTE-35 renderer statistics",
                                                         G_PARAM_READABLE));
    g_object_class_install_property(object_class, PROP_USE_VBI,
                                    g_param_spec_boolean("use_vbi", "use_vbi", "Using vbi pad", FALSE, kRW));
    // A guint, unlike mode, so an ordinary int-sized argument fits.
    g_object_class_install_property(object_class, PROP_RENDERER_TIMECODE_TYPE,
                                    g_param_spec_uint("timecode_type", "timecode_type",
                                                      "Type of timecode, 0 - None, 1 - LTC, 2 - VITC, 3 - ANY", 0, 3, 0,
                                                      kRW));
    g_object_class_install_property(object_class, PROP_USE_PLL,
                                    g_param_spec_boolean("use_pll", "use_pll", "Use PLL", TRUE, kRW));
    g_object_class_install_property(
        object_class, PROP_USE_HWTIME,
        g_param_spec_boolean("use_hwtime", "Sink to input", "Sync by input hardware time", TRUE, kRW));
    // With static strings GObject keeps the pointers instead of copying, which suits literals.
    g_object_class_install_property(
        object_class, PROP_ALARM_SOURCE_NAME,
        g_param_spec_string("alarm-source-name", "Alarm source name", "Name of source alarm for alarm manager", "",
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_ALARM_MANAGER,
        g_param_spec_pointer("alarm-manager", "Manager of alarms", "Manager of alarms", G_PARAM_WRITABLE));
    g_object_class_install_property(
        object_class, PROP_USING_WATCHDOG,
        g_param_spec_boolean("watchdog", "Using the watchdog", "Using the watchdog", FALSE, kRW));
    g_object_class_install_property(object_class, PROP_COLOR_RANGE,
                                    g_param_spec_boolean("color_range", "color range", "Color range", TRUE, kRW));
}

void gst_vtkrrenderer_init(GTypeInstance* instance, gpointer)
{
    Gstvtkrrenderer* self = reinterpret_cast<Gstvtkrrenderer*>(instance);
    self->pRenderer = nullptr;
    // A sink to its bin: the pipeline ends once the element posts EOS.
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SINK);
    // The element owns the engine until finalize deletes it. The GstElement part is already
    // initialised at this point, so the constructor can work with it.
    self->pRenderer = new vt_renderer(self, parent_class);
}

GType gst_vtkrrenderer_get_type()
{
    static GType type = 0;
    // One thread registers the type while others wait; later calls skip the block because the type
    // is no longer 0.
    if (g_once_init_enter(&type)) {
        static const GTypeInfo info = {
            sizeof(GstvtkrrendererClass),
            gst_vtkrrenderer_base_init,
            nullptr,
            gst_vtkrrenderer_class_init,
            nullptr,
            nullptr,
            sizeof(Gstvtkrrenderer),
            0,
            gst_vtkrrenderer_init,
            nullptr,
        };
        const GType t =
            g_type_register_static(gst_element_get_type(), "GstVTKRRendererType", &info, static_cast<GTypeFlags>(0));
        // Created before g_once_init_leave publishes the type, so a thread that gets the type also
        // finds the category set.
        if (gst_vtkrrenderer_debug == nullptr)
            gst_vtkrrenderer_debug = _gst_debug_category_new("vtkrrenderer", 0, "Vantrel-Kesta KRXXX Renderer Element");
        g_once_init_leave(&type, t);
    }
    return type;
}

gboolean plugin_init(GstPlugin* plugin)
{
    // Rank NONE keeps automatic element selection from choosing this sink; a pipeline has to ask
    // for "vtkrrenderer" by name, which is separate from the GType name.
    return gst_element_register(plugin, "vtkrrenderer", GST_RANK_NONE, gst_vtkrrenderer_get_type());
}

// The fields are positional. The leading 1 and 20 are the GStreamer API version: a core with
// another major number or an older minor one refuses the plug-in. The name has to agree with the
// one inside gst_plugin_vtkrrenderer_get_desc, and the licence has to be a string GStreamer knows.
const GstPluginDesc plugin_desc = {
    1,
    20,
    "vtkrrenderer",
    kLongName,
    plugin_init,
    "1.20.3",
    "LGPL",
    "vt_kr_renderer",
    "KR-A/KR-B/KR-C.. Gst renderer",
    "VanTrel-Kesta",
    nullptr,
    {nullptr},
};

}  // namespace

extern "C" {

// Declared inside extern "C" so the names stay unmangled; the definitions below take their
// visibility from these declarations.
VT_EXPORT const GstPluginDesc* gst_plugin_vtkrrenderer_get_desc(void);
VT_EXPORT gboolean gst_plugin_vtkrrenderer_register(void);

const GstPluginDesc* gst_plugin_vtkrrenderer_get_desc(void)
{
    return &plugin_desc;
}

// For a program that links the plug-in in and calls this after gst_init, instead of having the
// library file scanned. The arguments repeat plugin_desc by hand, so a change to one has to be
// made in the other.
gboolean gst_plugin_vtkrrenderer_register(void)
{
    return gst_plugin_register_static(1, 20, "vtkrrenderer", kLongName, plugin_init, "1.20.3", "LGPL", "vt_kr_renderer",
                                      "KR-A/KR-B/KR-C.. Gst renderer", "VanTrel-Kesta");
}
}
