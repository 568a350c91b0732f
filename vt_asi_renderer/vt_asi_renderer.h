#pragma once
// The implementation object behind one vt_asi_renderer element: its
// properties, its state changes mapped onto the engine, and its sink pad,
// which takes any byte stream and feeds it to the engine's fifo.
#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mpegcore/fifo/vt_mpegts_fifo.h"
#include "vt_asi_renderer/gstvt_asi_renderer.h"
#include "vt_asi_renderer/vt_alarms_dispatcher.h"
#include "vt_asi_renderer/vt_asi_process_renderer.h"

class vt_asi_renderer {
public:
    enum property_id : guint {
        PROP_V4L2 = 1,
        PROP_BUFFER_SIZE = 2,
        PROP_LATENCY = 3,
        PROP_PLL = 4,
        PROP_TIME_CONTROL = 5,
        PROP_RESET_WHEN_EMPTY = 6,
        PROP_STATISTICS = 7,
        PROP_ALARM_SOURCE_NAME = 8,
        PROP_ALARM_MANAGER = 9,
    };
    static constexpr std::size_t kDefaultCapacity = 38797312;
    static constexpr std::int64_t kDefaultLatency = 1000;
    // The smallest "buffer-size": one packet.
    static constexpr std::size_t kMinCapacity = 188;

    // The pad template "sink": always, any caps.
    static GstStaticPadTemplate* sink_template();
    // Installs the nine properties on the element class, in their order.
    static void install_properties(GObjectClass* klass);

    // With an element, makes and adds the sink pad.
    vt_asi_renderer(_gstVTASIRenderer* element, GstElementClass* parent_class);
    ~vt_asi_renderer();
    vt_asi_renderer(const vt_asi_renderer&) = delete;
    vt_asi_renderer& operator=(const vt_asi_renderer&) = delete;

    void set_property(guint id, const GValue* value, GParamSpec* pspec);
    void get_property(guint id, GValue* value, GParamSpec* pspec);
    GstStateChangeReturn change_state(GstStateChange transition);
    GstFlowReturn chain(GstPad* pad, GstBuffer* buffer);
    gboolean sink_event(GstPad* pad, GstEvent* event);

    bool open();
    void close();
    bool start();
    void stop();
    void get_statistics(GValue* value);

    vt_asi_process_renderer& engine() { return m_renderer; }

private:
    // Posts a failure of the engine as the element's error.
    void post_failure(const vt_device_failure& f);

    _gstVTASIRenderer* m_pElement;
    GstElementClass* m_pParentClass;
    std::string m_strV4l2Name;
    std::int64_t m_nLatency = kDefaultLatency;
    std::size_t m_nCapacity = kDefaultCapacity;
    // The property declares TRUE, but a new element plays without the PLL
    // until the host sets it.
    bool m_bPLL = false;
    bool m_bResetWhenEmpty = false;
    mpegcore::vt_fifo_time_control m_eTimeControl = mpegcore::pcr_time_type;
    // Declared before the engine, which holds a reference to it.
    vt_alarms_dispatcher m_alarmDispatcher;
    vt_asi_process_renderer m_renderer;
    // Sequence number of the end-of-stream event, for the message.
    std::atomic<guint32> m_nEosSeqnum{GST_SEQNUM_INVALID};
};
