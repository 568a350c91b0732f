#include "vt_asi_capture/vt_asi_capture.h"

#include <algorithm>
#include <chrono>

#include "vt_asi_capture/vt_mpegts_provider.h"
#include "vt_asi_capture/vt_t2mi_provider.h"
#include "vt_shared/vt_buffer_pool.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_pad_event.h"

GstStaticPadTemplate src_asi =
    GST_STATIC_PAD_TEMPLATE("src_asi", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/mpegts"));

namespace {

using steady = std::chrono::steady_clock;

unsigned long whole_ms(steady::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<unsigned long>(ms) : 0ul;
}

// The buffers the providers fill: seven packets of 188 bytes.
constexpr unsigned kOutputBufferSize = 7 * 188;

}  // namespace

gboolean gst_pad_asi_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    return gst_pad_video_sink_event(pad, parent, event);
}

gboolean gst_pad_asi_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    if (!parent)
        return FALSE;
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        // A packet reaches the pad up to four blocks after its time (the
        // block it is in must be complete, and the stream's time runs from
        // stream on, three blocks before the first block that carries
        // data); the device queue holds 32 blocks.
        return vt_source_answer_latency(query, 4 * 20 * GST_MSECOND, 32 * 20 * GST_MSECOND);
    }
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
        return gst_pad_query_default(pad, parent, query);
    auto* element = reinterpret_cast<_Gstvtasicapture*>(parent);
    auto* engine = static_cast<vt_asi_capture*>(element->pCapture);
    if (!engine)
        return FALSE;
    std::shared_ptr<GstCaps> caps = engine->asi_pad_query_caps(pad);
    if (!caps)
        return FALSE;
    GstCaps* filter = nullptr;
    gst_query_parse_caps(query, &filter);
    if (filter) {
        GstCaps* result = gst_caps_intersect_full(filter, caps.get(), GST_CAPS_INTERSECT_FIRST);
        gst_query_set_caps_result(query, result);
        gst_caps_unref(result);
    } else {
        gst_query_set_caps_result(query, caps.get());
    }
    return TRUE;
}

vt_asi_capture::vt_asi_capture(_Gstvtasicapture* element, GstElementClass* parent_class)
    : m_pElement(element),
      m_pParentClass(parent_class),
      m_sync([this](std::uint64_t time, const std::uint8_t* packet, std::size_t size) {
          receive_data(time, packet, size);
      })
{
    create_asi_pad();
}

vt_asi_capture::~vt_asi_capture()
{
    close();
}

bool vt_asi_capture::create_asi_pad()
{
    GstPad* pad = gst_pad_new_from_static_template(&src_asi, "src_asi");
    gst_pad_set_event_function(pad, gst_pad_asi_sink_event);
    gst_pad_set_query_function(pad, gst_pad_asi_query);
    gst_pad_use_fixed_caps(pad);
    GST_OBJECT_FLAG_SET(pad, GST_PAD_FLAG_PROXY_CAPS);
    m_asi_pad.pad = pad;
    return gst_element_add_pad(GST_ELEMENT_CAST(m_pElement), pad) != FALSE;
}

std::shared_ptr<GstCaps> vt_asi_capture::asi_pad_query_caps(GstPad*)
{
    // tsparse and tsdemux take a source's stream only when it says that it
    // is a system stream of 188-byte packets.
    GstCaps* caps = gst_caps_new_simple("video/mpegts", "systemstream", G_TYPE_BOOLEAN, TRUE, "packetsize", G_TYPE_INT,
                                        188, nullptr);
    return std::shared_ptr<GstCaps>(caps, gst_caps_unref);
}

bool vt_asi_capture::isConnect(GstPad* pad)
{
    if (!pad)
        return false;
    GstPad* peer = gst_pad_get_peer(pad);
    if (!peer)
        return false;
    gst_object_unref(peer);
    return true;
}

void vt_asi_capture::send_stream_start(GstPad* pad, const std::string& id)
{
    gchar* stream_id = gst_pad_create_stream_id_printf(pad, GST_ELEMENT_CAST(m_pElement), "%s", id.c_str());
    GstEvent* event = gst_event_new_stream_start(stream_id);
    gst_event_set_group_id(event, gst_util_group_id_next());
    gst_pad_push_event(pad, event);
    g_free(stream_id);
}

bool vt_asi_capture::set_pad_caps(GstPad* pad)
{
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    if (!caps)
        return false;
    // A source pad stores its caps even when the peer refuses them; ask the
    // peer first, so that a refusal fails the start instead of every push.
    const bool ok = gst_caps_is_fixed(caps) && (!isConnect(pad) || gst_pad_peer_query_accept_caps(pad, caps)) &&
                    gst_pad_set_caps(pad, caps);
    gst_caps_unref(caps);
    return ok;
}

bool vt_asi_capture::create_asi_buffer_pool(unsigned size, unsigned min, unsigned max)
{
    m_pAsiBufferPool.reset(gst_buffer_pool_new(), buffer_pool_deleter);
    GstBufferPool* pool = m_pAsiBufferPool.get();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    // Buffers of seven packets, and no upper bound unless the peer set one:
    // downstream elements hold many small buffers while they gather data
    // (filesink keeps 64 KiB before it writes), and a pool that ran dry
    // there would stop the capture for good.
    gst_buffer_pool_config_set_params(config, nullptr, std::max(size, kOutputBufferSize), min != 0 ? min : 30,
                                      max != 0 ? std::max(min, max) : 0);
    if (!gst_buffer_pool_set_config(pool, config))
        return false;
    return gst_buffer_pool_set_active(pool, TRUE) != FALSE;
}

bool vt_asi_capture::asi_neogation()
{
    GstPad* pad = m_asi_pad.pad;
    send_stream_start(pad, "asi");
    if (!set_pad_caps(pad)) {
        g_print("vtasicapture: Can't set asi caps.");
        return false;
    }

    GstPad* peer = gst_pad_get_peer(pad);
    std::shared_ptr<GstCaps> caps = asi_pad_query_caps(pad);
    GstQuery* query = gst_query_new_allocation(caps.get(), TRUE);
    if (peer)
        gst_pad_query(peer, query);

    guint size = 0, min = 0, max = 0;
    GstBufferPool* pool = nullptr;
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);

    if (pool) {
        GstStructure* config = gst_buffer_pool_get_config(pool);
        if (config) {
            // A buffer takes seven packets whatever size the peer proposed;
            // a peer's unbounded pool stays unbounded (see above).
            gst_buffer_pool_config_set_params(config, caps.get(), std::max(size, kOutputBufferSize), min, max);
            gst_buffer_pool_set_config(pool, config);
        }
        m_pAsiBufferPool.reset(pool, buffer_pool_deleter);
        gst_buffer_pool_set_active(pool, TRUE);
    } else {
        create_asi_buffer_pool(size, min, max);
    }
    gst_query_unref(query);
    if (peer)
        gst_object_unref(peer);
    return true;
}

bool vt_asi_capture::neogation()
{
    if (isConnect(m_asi_pad.pad))
        return asi_neogation();
    return true;
}

bool vt_asi_capture::push_data(std::uint64_t tStart, std::uint64_t tStop, std::uint64_t, std::uint8_t* data,
                               std::size_t size)
{
    if (!isConnect(m_asi_pad.pad))
        return false;
    m_sync.push_data(tStart, tStop, data, size);
    return true;
}

void vt_asi_capture::receive_data(std::uint64_t time, const std::uint8_t* packet, std::size_t size)
{
    if (m_send_asi_new_segment) {
        if (!m_pAsiSegment) {
            GstSegment* segment = gst_segment_new();
            gst_segment_init(segment, GST_FORMAT_TIME);
            m_pAsiSegment.reset(segment, gst_segment_free);
        }
        m_pAsiSegment->start = time;
        // Stamps are running time already: the segment maps them onto
        // themselves, its stream time starting at 0.
        m_pAsiSegment->base = time;
        m_pAsiSegment->position = time;
        m_pAsiSegment->stop = GST_CLOCK_TIME_NONE;
        m_pAsiSegment->duration = GST_CLOCK_TIME_NONE;
        gst_pad_push_event(m_asi_pad.pad, gst_event_new_segment(m_pAsiSegment.get()));
        m_send_asi_new_segment = false;
    }
    m_alarms.input_data_event();
    vt_video_statistics& s = m_statistics.asi();
    s.set_data_count(size);
    s.set_bad_bytes(m_sync.get_bad_bytes());
    // A 204-byte packet carries 16 bytes of parity behind the 188 of the
    // transport packet: only those 188 go on.
    m_pDataProvider->push_data(time, packet, std::min<std::size_t>(size, vt_data_provider::kPacketSize), true);
}

void vt_asi_capture::work_asi_thread(std::future<void>&& exit)
{
    const steady::time_point t0 = steady::now();
    steady::time_point last = t0;
    std::chrono::milliseconds wait(0);
    vt_video_statistics& s = m_statistics.asi();
    bool eosSent = false;
    while (exit.wait_for(wait) != std::future_status::ready) {
        if (m_bEos.load()) {
            if (!eosSent) {
                // A sink taken to PAUSED holds the end-of-stream as it holds
                // a buffer: stop must be able to release this push too.
                m_bInPush.store(true);
                gst_pad_push_event(m_asi_pad.pad, gst_event_new_eos());
                m_bInPush.store(false);
            }
            eosSent = true;
            wait = std::chrono::milliseconds(10);
            continue;
        }
        m_statistics.set_system_time(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - t0).count()));
        if (!m_asi.is_open()) {
            wait = std::chrono::milliseconds(10);
            continue;
        }

        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        const vt_signal_state state = m_asi.get_signal_state();
        if (state == vt_ok || state == vt_no_data)
            m_alarms.sync_lost_event();
        s.set_signal_state(state);
        // The node is waited on only while the input has a signal: without
        // one the board delivers nothing, and the alarms say so; that is no
        // failure of the node.
        const steady::time_point before_map = steady::now();
        if (state == vt_ok)
            m_watch.arm(before_map);
        else
            m_watch.disarm();

        std::uint64_t tStart = 0, tStop = 0, seq = 0;
        const bool mapped = m_asi.map_data(tStart, tStop, seq, &data, size);
        const steady::time_point mapped_at = steady::now();
        s.m_map_delay.set_value(whole_ms(mapped_at - before_map));
        wait = std::chrono::milliseconds(10);
        if (!mapped) {
            if (!watch_device(mapped_at))
                return;
            continue;
        }
        // Any block the board filled shows the node alive, the empty ones
        // after a stream-on too.
        m_watch.delivered(mapped_at);
        if (size == 0)
            continue;

        m_alarms.raw_input_data_event();
        s.set_raw_data_count(size);
        const steady::time_point now = steady::now();
        s.m_delay_between_frame.set_value(whole_ms(now - last));
        last = now;

        // Live-source stamps: the running time of the block on the
        // pipeline clock (the board's block count only without a clock).
        m_blockClock.span(GST_ELEMENT_CAST(m_pElement), seq, m_asi.block_end_ns(), tStart, tStop);
        m_bInPush.store(true);
        const bool pushed = push_data(tStart, tStop, seq, data, size);
        m_bInPush.store(false);
        if (pushed) {
            s.nPushIndexFrame.store(s.nPushIndexFrame.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            s.nLastFrameTime.store(tStart, std::memory_order_relaxed);
        }
        // Bytes skipped while no packet is found show too.
        s.set_bad_bytes(m_sync.get_bad_bytes());
        s.set_seq_index(seq);
        m_asi.unmap_data();
        s.m_push_delay.set_value(whole_ms(steady::now() - now));
        wait = std::chrono::milliseconds(0);
    }
}

bool vt_asi_capture::watch_device(steady::time_point now)
{
    switch (m_watch.check(now)) {
    case vt_device_watch::verdict::wait:
        return true;
    case vt_device_watch::verdict::restart: {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_watch.dead_for()).count();
        vt_device_gprint("vtasicapture: Nothing captured for %lld ms, restarting asi device %s\n",
                         static_cast<long long>(ms), m_strV4l2Name.c_str());
        // Stream off and on: the driver's queue starts again full. A
        // refused queueing or stream-on is kept by the device, and the
        // watch tries again after its bound.
        m_asi.restart_capture();
        // The new stream is not continuous with the last: the grid is
        // hunted afresh, and the block numbers start again.
        m_sync.reset(m_asi.get_buffer_size());
        m_statistics.asi().nSeqFromDevice.store(0, std::memory_order_relaxed);
        m_watch.restarted(steady::now());
        return true;
    }
    case vt_device_watch::verdict::give_up:
        break;
    }
    // The run ends here: an application learns that its capture stopped,
    // and restarts it or its pipeline. The error is the step the node
    // refused last, where it refused one, else how long it delivered
    // nothing.
    vt_device_failure failure = m_asi.failure();
    if (!failure.failed()) {
        const std::string words = m_watch.dead_words(vt_device_way::input, now);
        vt_device_console_forget();
        vt_device_gprint("vtasicapture: Asi device %s %s, capture stopped\n", m_strV4l2Name.c_str(), words.c_str());
        failure.keep(vt_device_way::input, m_strV4l2Name, words, true);
    }
    VT_POST_DEVICE_FAILURE(GST_ELEMENT_CAST(m_pElement), failure, GST_RESOURCE_ERROR_OPEN_READ);
    return false;
}

bool vt_asi_capture::start()
{
    m_alarms.start();
    m_statistics.reset();
    // Every run hunts for the packet grid afresh: bytes kept from an earlier
    // run are not continuous with this one's.
    m_sync.reset(m_asi.get_buffer_size());
    m_blockClock.reset();
    if (!neogation()) {
        stop();
        return false;
    }
    if (m_asi.is_open() && !m_asi.start_capture()) {
        // A run that cannot stream would capture nothing while the
        // pipeline plays on: the application must learn it.
        VT_POST_DEVICE_FAILURE(GST_ELEMENT_CAST(m_pElement), m_asi.failure(), GST_RESOURCE_ERROR_OPEN_READ);
        stop();
        return false;
    }
    if (m_eInputType == InputType_T2MI)
        m_pDataProvider =
            std::make_shared<vt_t2mi_provider>(m_asi_pad, m_pAsiBufferPool, m_statistics, m_nPLP, m_alarms);
    else
        m_pDataProvider = std::make_shared<vt_mpegts_provider>(m_asi_pad, m_pAsiBufferPool, m_statistics, m_alarms);
    if (!isConnect(m_asi_pad.pad))
        return true;

    // A new run: no restart in a row yet.
    m_watch.forget();
    m_fAsiExit = std::make_shared<std::promise<void>>();
    auto done = std::make_shared<std::promise<void>>();
    m_asiDone = done->get_future();
    std::future<void> exit = m_fAsiExit->get_future();
    m_bCapturing.store(true);
    m_asi_thread = std::thread([this, done, exit = std::move(exit)]() mutable {
        work_asi_thread(std::move(exit));
        m_bCapturing.store(false);
        done->set_value();
    });
    return true;
}

void vt_asi_capture::stop_thread()
{
    if (!m_asi_thread.joinable())
        return;
    m_fAsiExit->set_value();
    // Taking a buffer from the pool never waits, so the thread can only be
    // held inside a push: a sink that went to PAUSED waits for PLAYING
    // before it takes a buffer or the end-of-stream, and only a flush lets
    // it go. Flush only then, and end the flush once the thread is gone.
    bool flushed = false;
    while (m_asiDone.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (!flushed && m_bInPush.load()) {
            gst_pad_push_event(m_asi_pad.pad, gst_event_new_flush_start());
            flushed = true;
        }
    }
    m_asi_thread.join();
    if (flushed)
        gst_pad_push_event(m_asi_pad.pad, gst_event_new_flush_stop(FALSE));
    m_fAsiExit.reset();
}

void vt_asi_capture::stop()
{
    // The thread goes first: it reports continuity errors, which make
    // counters that stopping the alarms must find.
    stop_thread();
    // The run's clock goes with it: an application that drops a network
    // clock must not find it kept polling by a stopped element.
    m_blockClock.reset();
    m_alarms.stop();
    if (m_asi.is_open())
        m_asi.stop_capture();
    m_pDataProvider.reset();
    m_pAsiBufferPool.reset();
    m_pAsiSegment.reset();
    m_send_asi_new_segment = true;
}

void vt_asi_capture::close()
{
    stop();
    if (m_asi.is_open())
        m_asi.close_device();
}

gboolean vt_asi_capture::send_event(GstEvent* event)
{
    return vt_source_send_event(m_pParentClass, GST_ELEMENT_CAST(m_pElement), event, m_bEos);
}

GstStateChangeReturn vt_asi_capture::change_state(GstStateChange transition)
{
    GstStateChangeReturn ret = GST_STATE_CHANGE_SUCCESS;
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        g_print("vt_asi_capture: NULL_TO_READY\n");
        if (!m_asi.open_device(m_strV4l2Name)) {
            // The element stays in NULL, with nothing of the open left.
            const vt_device_failure failure = m_asi.failure();
            close();
            VT_POST_DEVICE_FAILURE(GST_ELEMENT_CAST(m_pElement), failure, GST_RESOURCE_ERROR_OPEN_READ);
            return GST_STATE_CHANGE_FAILURE;
        }
        m_sync.reset(m_asi.get_buffer_size());
        return m_pParentClass->change_state(GST_ELEMENT_CAST(m_pElement), transition);
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
        g_print("vt_asi_capture: PAUSED_TO_PLAYING\n");
        if (!start())
            return GST_STATE_CHANGE_FAILURE;
        return m_pParentClass->change_state(GST_ELEMENT_CAST(m_pElement), transition);
    default:
        break;
    }

    ret = m_pParentClass->change_state(GST_ELEMENT_CAST(m_pElement), transition);
    if (ret == GST_STATE_CHANGE_FAILURE)
        return ret;
    switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        m_bEos.store(false);
        return GST_STATE_CHANGE_NO_PREROLL;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
        g_print("vt_asi_capture: PLAYING_TO_PAUSED\n");
        stop();
        // A live source: PAUSED holds no data, so the sinks cannot
        // preroll, and the pipeline must not wait for them to.
        return GST_STATE_CHANGE_NO_PREROLL;
    case GST_STATE_CHANGE_READY_TO_NULL:
        g_print("vt_asi_capture: READY_TO_NULL\n");
        close();
        break;
    default:
        break;
    }
    return ret;
}

void vt_asi_capture::set_property(guint id, const GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_V4L2: {
        const gchar* s = g_value_get_string(value);
        m_strV4l2Name = s ? s : "";
        break;
    }
    case PROP_InputType:
        m_eInputType = static_cast<eInputType>(g_value_get_int(value));
        break;
    case PROP_PLP:
        m_nPLP = static_cast<std::uint8_t>(g_value_get_int(value));
        break;
    case PROP_ALARM_SOURCE_NAME: {
        const gchar* s = g_value_get_string(value);
        m_alarms.set_source_name(s ? s : "");
        break;
    }
    case PROP_ALARM_MANAGER:
        m_alarms.set_alarm_manager(static_cast<vt_i_alarm_manager*>(g_value_get_pointer(value)));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(G_OBJECT(m_pElement), id, pspec);
        break;
    }
}

void vt_asi_capture::get_property(guint id, GValue* value, GParamSpec* pspec)
{
    switch (id) {
    case PROP_V4L2:
        g_value_set_string(value, m_strV4l2Name.c_str());
        break;
    case PROP_InputType:
        g_value_set_int(value, m_eInputType);
        break;
    case PROP_PLP:
        g_value_set_int(value, m_nPLP);
        break;
    case PROP_STATISTICS:
        get_statistics(value);
        break;
    case PROP_ALARM_SOURCE_NAME:
        g_value_set_string(value, m_alarms.get_source_name().c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(G_OBJECT(m_pElement), id, pspec);
        break;
    }
}

void vt_asi_capture::get_statistics(GValue* value)
{
    if (value)
        g_value_set_pointer(value, static_cast<vt_base_statistics*>(&m_statistics));
}
