/*
 * Presents the ASI playout engine as a GStreamer sink element. Properties are stored here and
 * handed to the engine when the element leaves NULL; state changes then open, start, stop and
 * close it in that order. Buffers arrive on the streaming thread through the pad's chain function,
 * which passes their bytes and time to the engine's fifo, while the engine's worker plays them
 * out. Flush and end-of-stream events go to the engine too, and its callbacks come back as an
 * end-of-stream or error message on the element.
 */
#include "vt_asi_renderer/vt_asi_renderer.h"

#include "platform/vt_i_alarm_manager.h"

namespace {

// One static template serves both the pad made in the constructor and sink_template(), so the two
// cannot differ. It accepts any caps.
GstStaticPadTemplate g_sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

vt_asi_renderer* renderer_of(GstObject* parent)
{
    // The cast holds because these pad functions are set only on the element's own pad, whose
    // parent is that element. The result is null without a parent or while the element has no
    // renderer, and callers must check it.
    return parent ? reinterpret_cast<_gstVTASIRenderer*>(parent)->pRenderer : nullptr;
}

// Pad functions: internal to the plug-in, so two plug-ins in one process
// never reach each other's.
gboolean gst_pad_asi_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    vt_asi_renderer* renderer = renderer_of(parent);
    if (!renderer) {
        // A pad's event function owns the event it is given, so this early exit has to release it,
        // as sink_event does on the normal path.
        gst_event_unref(event);
        return TRUE;
    }
    return renderer->sink_event(pad, event);
}

GstFlowReturn gst_pad_asi_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer)
{
    vt_asi_renderer* renderer = renderer_of(parent);
    if (!renderer) {
        if (buffer)
            gst_buffer_unref(buffer);
        // Data is dropped but reported as accepted, so upstream does not take a missing renderer
        // for a stream error.
        return GST_FLOW_OK;
    }
    return renderer->chain(pad, buffer);
}

}  // namespace

GstStaticPadTemplate* vt_asi_renderer::sink_template()
{
    return &g_sink_template;
}

void vt_asi_renderer::install_properties(GObjectClass* klass)
{
    // G_PARAM_STATIC_STRINGS makes GObject keep the pointers instead of copying the texts, so
    // names and descriptions must be literals or live as long as the class.
    constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    constexpr GParamFlags r = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    constexpr GParamFlags w = static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        klass, PROP_V4L2,
        g_param_spec_string("v4l2", "v4l2", "Video for linux 2 asi device, example v4l2=/dev/video0", "", rw));
    g_object_class_install_property(klass, PROP_PLL, g_param_spec_boolean("pll", "pll", "Pll", TRUE, rw));
    g_object_class_install_property(klass, PROP_BUFFER_SIZE,
                                    g_param_spec_uint("buffer-size", "Buffer size [byte]", "Buffer size [byte]", 0,
                                                      G_MAXUINT, kDefaultCapacity, rw));
    g_object_class_install_property(
        klass, PROP_LATENCY, g_param_spec_uint("latency", "latency", "Latency [ms]", 0, 10000, kDefaultLatency, rw));
    g_object_class_install_property(klass, PROP_TIME_CONTROL,
                                    g_param_spec_uint("time-control", "Time control",
                                                      "Use time stamp or pcr, pcr = 0, timestamp = 1", 0, 1, 0, rw));
    g_object_class_install_property(klass, PROP_RESET_WHEN_EMPTY,
                                    g_param_spec_boolean("reset-when-empty", "Reset fifo when empty",
                                                         "Reset fifo when empty, no = 0, yes = 1", FALSE, rw));
    // Read-only, while the alarm manager below is write-only; that is why each of the two appears
    // in just one of the property switches.
    g_object_class_install_property(klass, PROP_STATISTICS,
                                    g_param_spec_pointer("statistics", "statistics", "ASI renderer statistics", r));
    g_object_class_install_property(
        klass, PROP_ALARM_SOURCE_NAME,
        g_param_spec_string("alarm-source-name", "Alarm source nam", "Name of source alarm for alarm manager", "", rw));
    g_object_class_install_property(klass, PROP_ALARM_MANAGER,
                                    g_param_spec_pointer("alarm-manager", "Manager of alarms", "Manager of alarms", w));
}

// The engine keeps a reference to the alarm dispatcher, so the dispatcher must outlive it. With a
// null element neither pad nor callbacks are set up.
vt_asi_renderer::vt_asi_renderer(_gstVTASIRenderer* element, GstElementClass* parent_class)
    : m_pElement(element), m_pParentClass(parent_class), m_renderer(m_alarmDispatcher)
{
    if (!m_pElement)
        return;
    GstPad* pad = gst_pad_new_from_static_template(&g_sink_template, "sink");
    gst_pad_set_event_function(pad, gst_pad_asi_sink_event);
    gst_pad_set_chain_function(pad, gst_pad_asi_chain);
    gst_pad_use_fixed_caps(pad);
    GST_PAD_SET_PROXY_CAPS(pad);
    gst_element_add_pad(GST_ELEMENT(m_pElement), pad);
    // A sink: the pipeline ends once it has played its end of stream.
    GST_OBJECT_FLAG_SET(m_pElement, GST_ELEMENT_FLAG_SINK);
    // Runs on the worker thread, while the sequence number is written on the streaming thread.
    // Copying it to the message lets the application match the message with the end-of-stream
    // event that caused it.
    m_renderer.set_eos_callback([this]() {
        GstMessage* msg = gst_message_new_eos(GST_OBJECT(m_pElement));
        const guint32 seqnum = m_nEosSeqnum.load();
        if (seqnum != GST_SEQNUM_INVALID)
            gst_message_set_seqnum(msg, seqnum);
        gst_element_post_message(GST_ELEMENT(m_pElement), msg);
    });
    // Both callbacks capture this, which holds because the destructor joins the worker before the
    // object goes.
    m_renderer.set_failure_callback([this](const vt_device_failure& f) { post_failure(f); });
}

void vt_asi_renderer::post_failure(const vt_device_failure& f)
{
    // From the application thread (a state change that then fails) or from
    // the worker (whose run then ends; the chain refuses data after it).
    VT_POST_DEVICE_FAILURE(GST_ELEMENT(m_pElement), f, GST_RESOURCE_ERROR_OPEN_WRITE);
}

vt_asi_renderer::~vt_asi_renderer()
{
    // The worker is joined before the device is closed, since it uses the device until it ends.
    m_renderer.stop();
    m_renderer.deinit();
}

void vt_asi_renderer::set_property(guint id, const GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_V4L2: {
        const gchar* s = g_value_get_string(value);
        // GObject strings may be NULL, and a std::string must not be built from a null pointer.
        m_strV4l2Name = s ? s : "";
        break;
    }
    case PROP_BUFFER_SIZE: {
        // A fifo without room for one packet can keep nothing and would
        // reset on every pass: such a size is refused.
        const guint n = g_value_get_uint(value);
        if (n < kMinCapacity) {
            // The setter gets no error: the previous capacity stays in force and is what reading
            // the property returns.
            g_print("vt_asi_renderer: buffer-size %u is smaller than one packet (%zu bytes), keeping %zu\n", n,
                    kMinCapacity, m_nCapacity);
            break;
        }
        m_nCapacity = n;
        break;
    }
    case PROP_LATENCY:
        m_nLatency = g_value_get_uint(value);
        break;
    case PROP_TIME_CONTROL:
        m_eTimeControl = g_value_get_uint(value) == 1 ? mpegcore::stamp_time_type : mpegcore::pcr_time_type;
        break;
    case PROP_PLL:
        m_bPLL = g_value_get_boolean(value) != FALSE;
        break;
    case PROP_RESET_WHEN_EMPTY:
        m_bResetWhenEmpty = g_value_get_boolean(value) != FALSE;
        break;
    case PROP_ALARM_SOURCE_NAME: {
        const gchar* s = g_value_get_string(value);
        m_alarmDispatcher.set_source_name(s ? s : "");
        break;
    }
    case PROP_ALARM_MANAGER:
        // Only the pointer is passed on; no reference is taken here, so whoever sets the manager
        // stays responsible for its lifetime.
        m_alarmDispatcher.set_alarm_manager(static_cast<vt_i_alarm_manager*>(g_value_get_pointer(value)));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(m_pElement, id, pspec);
        break;
    }
}

void vt_asi_renderer::get_property(guint id, GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_V4L2:
        g_value_set_string(value, m_strV4l2Name.c_str());
        break;
    case PROP_BUFFER_SIZE:
        g_value_set_uint(value, static_cast<guint>(m_nCapacity));
        break;
    case PROP_LATENCY:
        g_value_set_uint(value, static_cast<guint>(m_nLatency));
        break;
    case PROP_PLL:
        g_value_set_boolean(value, m_bPLL);
        break;
    case PROP_TIME_CONTROL:
        // Returns the enumerator's number, so pcr_time_type must stay 0 and stamp_time_type 1 for
        // the value read to match the value set.
        g_value_set_uint(value, static_cast<guint>(m_eTimeControl));
        break;
    case PROP_RESET_WHEN_EMPTY:
        g_value_set_boolean(value, m_bResetWhenEmpty);
        break;
    case PROP_STATISTICS:
        get_statistics(value);
        break;
    case PROP_ALARM_SOURCE_NAME:
        g_value_set_string(value, m_alarmDispatcher.get_source_name().c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(m_pElement, id, pspec);
        break;
    }
}

void vt_asi_renderer::get_statistics(GValue* value)
{
    // Hands out the engine's live object, not a snapshot, so the pointer is good only while the
    // element exists. The cast to the base comes first because a reader gets a void pointer and
    // can only turn it back into the exact type that was stored.
    if (value)
        g_value_set_pointer(value, static_cast<vt_base_statistics*>(m_renderer.get_statistics()));
}

bool vt_asi_renderer::open()
{
    // The stored properties reach the engine here, so one changed after READY takes effect at the
    // next NULL to READY. The alarm properties differ: they go to the dispatcher as soon as they
    // are set.
    return m_renderer.init(m_strV4l2Name, m_nCapacity, m_nLatency, m_eTimeControl, m_bPLL, m_bResetWhenEmpty);
}

void vt_asi_renderer::close()
{
    m_renderer.deinit();
}

bool vt_asi_renderer::start()
{
    return m_renderer.start();
}

void vt_asi_renderer::stop()
{
    m_renderer.stop();
}

// Steps up are prepared before the parent class runs, so the device is open before READY is
// reached and a failure refuses the transition. Steps down are undone after it, and are skipped
// when the parent fails.
GstStateChangeReturn vt_asi_renderer::change_state(GstStateChange transition)
{
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        if (!open())
            return GST_STATE_CHANGE_FAILURE;
        break;
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        // The pad is activated by the parent: a new stream may follow an
        // ended one. An end of stream is otherwise kept until it has played,
        // through any pause, also one that came before the first PLAYING.
        m_renderer.begin_stream();
        break;
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
        if (!start())
            return GST_STATE_CHANGE_FAILURE;
        break;
    default:
        break;
    }
    GstStateChangeReturn ret = m_pParentClass->change_state(GST_ELEMENT(m_pElement), transition);
    if (ret == GST_STATE_CHANGE_FAILURE)
        return ret;
    switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        // The element plays against the device's clock and does not wait for a first buffer in
        // PAUSED; this result tells the pipeline not to wait for one either.
        ret = GST_STATE_CHANGE_NO_PREROLL;
        break;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
        // Joins the worker but leaves the device open, so a return to PLAYING needs only start().
        // The device is closed at READY to NULL.
        stop();
        break;
    case GST_STATE_CHANGE_READY_TO_NULL:
        close();
        break;
    default:
        break;
    }
    return ret;
}

// Owns the buffer it is given, so each path that received one releases it. A buffer that cannot be
// mapped is dropped and the stream goes on.
GstFlowReturn vt_asi_renderer::chain(GstPad*, GstBuffer* buffer)
{
    if (!buffer)
        return GST_FLOW_OK;
    // The run ended on the device's error, which was posted: upstream stops
    // too.
    if (m_renderer.failed()) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    GstMapInfo info;
    if (gst_buffer_map(buffer, &info, GST_MAP_READ)) {
        // The decoding time is preferred because it follows the order of the stream, while
        // presentation times can jump back and forth. A time of 40 ms is 40000000 ns and becomes
        // 400000 units; the division drops anything below 100 ns.
        const GstClockTime t = GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer);
        // Nanoseconds to 100 ns units; a buffer without either time passes
        // the all-ones value, which the fifo takes as no time.
        const std::int64_t units = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) / 100);
        // Must come before the push, and may block this thread, which is what slows upstream down.
        // With a latency of 1000 ms the hold begins once the fifo spans 2 s, or 20000000 units.
        m_renderer.wait_for_room();
        m_renderer.push_data(units, info.data, info.size);
        gst_buffer_unmap(buffer, &info);
    }
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

gboolean vt_asi_renderer::sink_event(GstPad*, GstEvent* event)
{
    // Events are taken and dropped; a flush also empties the fifo, so the
    // packets of before the flush are not played after it, and the end of
    // the stream has what is queued played before the element says so.
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
        // Comes first in a flush so that a chain call waiting for room lets go; otherwise the
        // flush could be held up behind it.
        m_renderer.set_flushing(true);
        break;
    case GST_EVENT_FLUSH_STOP:
        // The fifo is emptied while the flushing mark is still set, so holding resumes only
        // against an empty fifo.
        m_renderer.flush();
        m_renderer.set_flushing(false);
        break;
    case GST_EVENT_EOS:
        // Stored before the engine learns of the end, because the worker may run the callback that
        // reads it at any moment after that.
        m_nEosSeqnum = gst_event_get_seqnum(event);
        m_renderer.end_of_stream();
        break;
    default:
        break;
    }
    gst_event_unref(event);
    return TRUE;
}
