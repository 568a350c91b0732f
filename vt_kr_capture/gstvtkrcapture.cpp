// GStreamer face of the SDI capture source "vtkrcapture": plug-in descriptor
// and entry points, element type, source pad templates, metadata and
// properties. Every call is routed to the element's engine, vt_capture.
#include <gst/gst.h>

#include <climits>
#include <new>

#include "vt_kr_capture/gstvtkrcapture.h"
#include "vt_kr_capture/vt_capture.h"

namespace {

GstDebugCategory* gst_vt_kr_capture_debug = nullptr;
GstElementClass* parent_class = nullptr;

GstStaticPadTemplate src_video_pad = GST_STATIC_PAD_TEMPLATE(
    "src_video", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = { (string)UYVY },width = (int)[ 1, 32768 ], height = (int) [ 1, 32768 ], "
                    "framerate = [ 0/1, 2147483647/1 ]"));

GstStaticPadTemplate src_audio_pad = GST_STATIC_PAD_TEMPLATE(
    "src_audio", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format= (string) { S32LE, S16LE, S8 }, rate = (int) 48000, channels = (int) [ 1, "
                    "2 ],layout = (string) interleaved,channel-mask = (bitmask) 0x3"));

GstStaticPadTemplate src_teletext_pad =
    GST_STATIC_PAD_TEMPLATE("src_teletext", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-teletext"));

GstStaticPadTemplate src_scte_104_pad =
    GST_STATIC_PAD_TEMPLATE("src_scte_104", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-scte104"));

GstStaticPadTemplate src_vbi_pad = GST_STATIC_PAD_TEMPLATE(
    "src_vbi", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-vbi, format = { (string)Y10 }, width = (int) [ 1, MAX ], height = (int) [ 1, MAX "
                    "], framerate = (fraction) [ 0/1, MAX ], interlace-mode = (string) { interleaved, progressive }, "
                    "count-0 = (int) [ 0, MAX ], count-1 = (int) [ 0, MAX ], start-0 = (int) [ 0, MAX ], start-1 = "
                    "(int) [ 0, MAX ], sample-per-line = (int) [ 0, MAX ]"));

const char* const kModeBlurb =
    "SDI output mode, 0 - 720x576 50i, 1 - 720x576 60i, 2 - 1920x1080 50i, 3 - 1920x1080 60i, 4 - 1920x1080 50p, "
    "5 - 1920x1080 60p, 6 - 1280x720 50p, 7 - 1280x720 59.94p, 8 - 1280x720 60p, 9 - 1920x1080 23.98p, 10 - "
    "1920x1080 24p, 11 - 1920x1080 25p, 12 - 1920x1080 29.97p, 13 - 1920x1080 59.94p, 14 - 3840x2160 25p, 15 - "
    "3840x2160 29.97p, 16 - 3840x2160 30p, 17 - 3840x2160 50p, 18 - 3840x2160 59.94p, 19 - 3840x2160 60p";

vt_capture* engine(GObject* object)
{
    return static_cast<vt_capture*>(reinterpret_cast<Gstvtkrcapture*>(object)->pCapture);
}

void gst_vt_kr_capture_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    if (vt_capture* e = engine(object))
        e->set_property(id, value, pspec);
}

void gst_vt_kr_capture_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    if (vt_capture* e = engine(object))
        e->get_property(id, value, pspec);
}

void gst_vt_kr_capture_finalize(GObject* object)
{
    auto* self = reinterpret_cast<Gstvtkrcapture*>(object);
    if (vt_capture* e = static_cast<vt_capture*>(self->pCapture)) {
        e->stop();
        delete e;
        self->pCapture = nullptr;
    }
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

GstStateChangeReturn gst_vt_kr_capture_change_state(GstElement* element, GstStateChange transition)
{
    return engine(G_OBJECT(element))->change_state(transition);
}

gboolean gst_vt_kr_capture_send_event(GstElement* element, GstEvent* event)
{
    return engine(G_OBJECT(element))->send_event(event);
}

void gst_vt_kr_capture_base_init(gpointer klass)
{
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    for (GstStaticPadTemplate* t : {&src_video_pad, &src_audio_pad, &src_teletext_pad, &src_scte_104_pad, &src_vbi_pad})
        gst_element_class_add_pad_template(element_class, gst_static_pad_template_get(t));
    gst_element_class_set_static_metadata(element_class, "Vantrel-Kesta KRXXX Capture", "Vantrel-Kesta Corvane",
                                          "Capture for vantrel board", "Vantrel-Kesta capture team");
}

void gst_vt_kr_capture_class_init(gpointer klass, gpointer)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));

    object_class->set_property = gst_vt_kr_capture_set_property;
    object_class->get_property = gst_vt_kr_capture_get_property;
    object_class->finalize = gst_vt_kr_capture_finalize;
    element_class->change_state = gst_vt_kr_capture_change_state;
    element_class->send_event = gst_vt_kr_capture_send_event;

    const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_WRITABLE);
    g_object_class_install_property(
        object_class, PROP_V4L2,
        g_param_spec_string("v4l2", "v4l2", "Video for linux 2 video device, example v4l2=/dev/video0", "", rw));
    g_object_class_install_property(
        object_class, PROP_ALSA,
        g_param_spec_string("alsa", "alsa", "ALSA audio device, example alsa=plughw:1,0", "", rw));
    g_object_class_install_property(object_class, PROP_SDI_OUTPUT_MODE,
                                    g_param_spec_uint("mode", "mode", kModeBlurb, 0, 19, 0, rw));
    g_object_class_install_property(
        object_class, PROP_NUMBER_OF_AUDIO_LINES,
        g_param_spec_uint("number_of_audio_lines", "number_of_audio_lines", "Number of audio lines", 0, 8, 0, rw));
    g_object_class_install_property(
        object_class, PROP_GENERATE_FRAME,
        g_param_spec_boolean("generate_frames", "generate_frames", "Generate frames with no input signal", FALSE, rw));
    g_object_class_install_property(
        object_class, PROP_BAD_FRAME_USAGE,
        g_param_spec_uint("bad_frame_usage", "bad_frame_usage", "Bad frame usage", 0, 2, 0, rw));
    g_object_class_install_property(object_class, PROP_STATISTICS,
                                    g_param_spec_pointer("statistics", "statistics",
                                                         "Video, audio, teletext, SCTE-104 capture statistics",
                                                         G_PARAM_READABLE));
    g_object_class_install_property(object_class, PROP_USE_VBI,
                                    g_param_spec_boolean("use_vbi", "use_vbi", "Using vbi pad", FALSE, rw));
    g_object_class_install_property(object_class, PROP_CAPTURE_TIMECODE_TYPE,
                                    g_param_spec_uint("timecode_type", "timecode_type",
                                                      "Type of timecode, 0 - None, 1 - LTC, 2 - VITC, 3 - ANY", 0, 3, 0,
                                                      rw));
    g_object_class_install_property(object_class, PROP_DEFAULT_AUDIO_BITS,
                                    g_param_spec_uint("default_audio_bits", "default_audio_bits",
                                                      "Bits per sample for default audio, 0 - 16, 1 - 24", 0, 1, 0,
                                                      rw));
    g_object_class_install_property(object_class, PROP_TIME_RESERVE_MS,
                                    g_param_spec_int("time_reserve_ms", "time_reserve_ms",
                                                     "Duration of queued frames [ms]", -1, INT_MAX, -1,
                                                     G_PARAM_READABLE));
    g_object_class_install_property(object_class, PROP_ALARM_SOURCE_NAME,
                                    g_param_spec_string("alarm-source-name", "Alarm source name",
                                                        "Name of source alarm for alarm manager", "",
                                                        static_cast<GParamFlags>(rw | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, PROP_ALARM_MANAGER,
        g_param_spec_pointer("alarm-manager", "alarm-manager", "Set alarm manager", G_PARAM_WRITABLE));
}

void gst_vt_kr_capture_init(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<Gstvtkrcapture*>(instance);
    self->pCapture = nullptr;
    self->pCapture = new vt_capture(self, parent_class);
    // A bin hands an application's EOS only to the elements flagged as sources.
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

gboolean plugin_init(GstPlugin* plugin)
{
    if (!gst_vt_kr_capture_debug)
        gst_vt_kr_capture_debug = _gst_debug_category_new("vtkrcapture", 0, "Vantrel-Kesta KRXXX Capture Element");
    return gst_element_register(plugin, "vtkrcapture", GST_RANK_NONE, gst_vtkrcapture_get_type());
}

const GstPluginDesc plugin_desc = {
    1,
    20,
    "vtkrcapture",
    "Vantrel-Kesta KRXXX Capture",
    plugin_init,
    "1.20.3",
    "LGPL",
    "vtkrcapture",
    "KR-A/KR-B/KR-C.. Gst capture",
    "VanTrel-Kesta",
    nullptr,
    GST_PADDING_INIT,
};

}  // namespace

GType gst_vtkrcapture_get_type(void)
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        const GTypeInfo info = {
            sizeof(Gstvtkrcaptureclass),
            gst_vt_kr_capture_base_init,
            nullptr,
            gst_vt_kr_capture_class_init,
            nullptr,
            nullptr,
            sizeof(Gstvtkrcapture),
            0,
            gst_vt_kr_capture_init,
            nullptr,
        };
        const GType t =
            g_type_register_static(GST_TYPE_ELEMENT, "GstVtKrCaptureType", &info, static_cast<GTypeFlags>(0));
        g_once_init_leave(&type, t);
    }
    return static_cast<GType>(type);
}

extern "C" {

GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_vtkrcapture_get_desc(void);
GST_PLUGIN_EXPORT void gst_plugin_vtkrcapture_register(void);

const GstPluginDesc* gst_plugin_vtkrcapture_get_desc(void)
{
    return &plugin_desc;
}

void gst_plugin_vtkrcapture_register(void)
{
    gst_plugin_register_static(1, 20, "vtkrcapture", "Vantrel-Kesta KRXXX Capture", plugin_init, "1.20.3", "LGPL",
                               "vtkrcapture", "KR-A/KR-B/KR-C.. Gst capture", "VanTrel-Kesta");
}

}  // extern "C"
