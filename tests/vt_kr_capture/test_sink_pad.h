#pragma once
// A bare sink pad standing in for a downstream element: it takes the caps
// it is told to, answers the ALLOCATION query as told, and records the
// events and buffers that reach it.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vt_shared/vt_board_time_meta.h"

namespace captest {

class test_sink {
public:
    enum class alloc { none, entry_without_pool, pool };

    explicit test_sink(const char* accept = "ANY")
    {
        m_accept = gst_caps_from_string(accept);
        m_pad = gst_pad_new("sink", GST_PAD_SINK);
        gst_object_ref_sink(m_pad);
        m_pad->element_private = this;
        gst_pad_set_query_function(m_pad, query);
        gst_pad_set_event_function(m_pad, event);
        gst_pad_set_chain_function(m_pad, chain);
        gst_pad_set_active(m_pad, TRUE);
    }
    ~test_sink()
    {
        if (GstPad* peer = gst_pad_get_peer(m_pad)) {
            gst_pad_unlink(peer, m_pad);
            gst_object_unref(peer);
        }
        gst_pad_set_active(m_pad, FALSE);
        gst_object_unref(m_pad);
        gst_caps_unref(m_accept);
        if (m_offer)
            gst_object_unref(m_offer);
        if (m_caps)
            gst_caps_unref(m_caps);
    }
    test_sink(const test_sink&) = delete;
    test_sink& operator=(const test_sink&) = delete;

    GstPad* pad() const { return m_pad; }
    // Linked without a caps check: what the pad is offered at start is the
    // point of the tests, not what it would have said at link time.
    bool link_from(GstPad* src) { return gst_pad_link_full(src, m_pad, GST_PAD_LINK_CHECK_NOTHING) == GST_PAD_LINK_OK; }
    // The same from the element's static pad `name`.
    bool link_from(GstElement* element, const char* name)
    {
        GstPad* src = gst_element_get_static_pad(element, name);
        const bool ok = src && link_from(src);
        if (src)
            gst_object_unref(src);
        return ok;
    }

    // What the ALLOCATION answer holds.
    void answer(alloc kind, guint size, guint min, guint max)
    {
        m_alloc = kind;
        m_size = size;
        m_min = min;
        m_max = max;
        if (kind == alloc::pool && !m_offer)
            m_offer = gst_buffer_pool_new();
    }
    GstBufferPool* offered_pool() const { return m_offer; }
    // Whether the ALLOCATION answer says GstVideoMeta is understood.
    void answer_video_meta(bool on) { m_video_meta = on; }

    std::string caps() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (!m_caps)
            return std::string();
        gchar* s = gst_caps_to_string(m_caps);
        std::string out(s);
        g_free(s);
        return out;
    }
    std::vector<GstEventType> events() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_events;
    }
    size_t count(GstEventType t) const
    {
        size_t n = 0;
        for (auto e : events())
            n += e == t;
        return n;
    }
    // Keeps the bytes and stamps of every buffer.
    void keep_data() { m_keep = true; }
    // What the pad answers every buffer with (a downstream failing).
    void answer_buffers(GstFlowReturn ret) { m_answer = ret; }
    struct kept {
        GstClockTime pts;
        guint64 offset, offset_end;
        std::vector<uint8_t> bytes;
        GstClockTime dts = GST_CLOCK_TIME_NONE;
        GstClockTime duration = GST_CLOCK_TIME_NONE;
        guint flags = 0;
        bool has_board_time = false;  // a board-time meta
        uint32_t board_time = 0;      // its 148.5 MHz counter value
        size_t size = 0;
        std::string timecode;  // "hh:mm:ss:ff fps_n/fps_d" of a time code meta, or ""
        int meta_stride = -1;  // first plane's stride of a GstVideoMeta, or -1 without one
        uint64_t found = 0;    // what an inspector made of the bytes
        uint64_t found2 = 0;
    };
    // Keeps the stamps of every buffer, but instead of its bytes what the
    // inspector takes from them (for pictures too large to keep).
    void inspect(std::function<void(const uint8_t*, size_t, kept&)> f)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_keep = true;
        m_inspector = std::move(f);
    }
    std::vector<kept> data() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_data;
    }
    size_t buffers() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_buffers;
    }
    // Every event type and buffer, as one sequence ('B' for a buffer).
    std::vector<std::string> sequence() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_sequence;
    }

private:
    static test_sink* self(GstPad* pad) { return static_cast<test_sink*>(pad->element_private); }

    static gboolean query(GstPad* pad, GstObject*, GstQuery* q)
    {
        test_sink* s = self(pad);
        switch (GST_QUERY_TYPE(q)) {
        case GST_QUERY_CAPS: {
            GstCaps* filter = nullptr;
            gst_query_parse_caps(q, &filter);
            GstCaps* res = filter ? gst_caps_intersect(filter, s->m_accept) : gst_caps_ref(s->m_accept);
            gst_query_set_caps_result(q, res);
            gst_caps_unref(res);
            return TRUE;
        }
        case GST_QUERY_ACCEPT_CAPS: {
            GstCaps* caps = nullptr;
            gst_query_parse_accept_caps(q, &caps);
            gst_query_set_accept_caps_result(q, gst_caps_can_intersect(caps, s->m_accept));
            return TRUE;
        }
        case GST_QUERY_ALLOCATION:
            if (s->m_video_meta)
                gst_query_add_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr);
            if (s->m_alloc == alloc::none)
                return s->m_video_meta ? TRUE : FALSE;
            gst_query_add_allocation_pool(q, s->m_alloc == alloc::pool ? s->m_offer : nullptr, s->m_size, s->m_min,
                                          s->m_max);
            return TRUE;
        default:
            return gst_pad_query_default(pad, nullptr, q);
        }
    }

    static gboolean event(GstPad* pad, GstObject*, GstEvent* e)
    {
        test_sink* s = self(pad);
        {
            std::lock_guard<std::mutex> lock(s->m_cs);
            s->m_events.push_back(GST_EVENT_TYPE(e));
            s->m_sequence.push_back(GST_EVENT_TYPE_NAME(e));
            if (GST_EVENT_TYPE(e) == GST_EVENT_CAPS) {
                GstCaps* caps = nullptr;
                gst_event_parse_caps(e, &caps);
                if (s->m_caps)
                    gst_caps_unref(s->m_caps);
                s->m_caps = gst_caps_ref(caps);
            }
        }
        gst_event_unref(e);
        return TRUE;
    }

    static GstFlowReturn chain(GstPad* pad, GstObject*, GstBuffer* b)
    {
        test_sink* s = self(pad);
        {
            std::lock_guard<std::mutex> lock(s->m_cs);
            ++s->m_buffers;
            s->m_sequence.push_back("B");
            if (s->m_keep) {
                GstMapInfo map;
                if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                    kept k;
                    k.pts = GST_BUFFER_PTS(b);
                    k.offset = GST_BUFFER_OFFSET(b);
                    k.offset_end = GST_BUFFER_OFFSET_END(b);
                    k.dts = GST_BUFFER_DTS(b);
                    k.duration = GST_BUFFER_DURATION(b);
                    k.flags = GST_BUFFER_FLAGS(b);
                    k.has_board_time = vt_get_board_time(b, k.board_time);
                    k.size = map.size;
                    if (const GstVideoMeta* meta = gst_buffer_get_video_meta(b))
                        k.meta_stride = meta->stride[0];
                    if (s->m_inspector)
                        s->m_inspector(map.data, map.size, k);
                    else
                        k.bytes.assign(map.data, map.data + map.size);
                    if (GstVideoTimeCodeMeta* meta = gst_buffer_get_video_time_code_meta(b)) {
                        gchar* t = gst_video_time_code_to_string(&meta->tc);
                        k.timecode = std::string(t) + " " + std::to_string(meta->tc.config.fps_n) + "/" +
                                     std::to_string(meta->tc.config.fps_d);
                        g_free(t);
                    }
                    s->m_data.push_back(std::move(k));
                    gst_buffer_unmap(b, &map);
                }
            }
        }
        gst_buffer_unref(b);
        return s->m_answer;
    }

    GstPad* m_pad = nullptr;
    GstCaps* m_accept = nullptr;
    alloc m_alloc = alloc::none;
    bool m_video_meta = false;
    guint m_size = 0, m_min = 0, m_max = 0;
    GstBufferPool* m_offer = nullptr;
    mutable std::mutex m_cs;
    GstCaps* m_caps = nullptr;
    std::vector<GstEventType> m_events;
    std::vector<std::string> m_sequence;
    size_t m_buffers = 0;
    bool m_keep = false;
    GstFlowReturn m_answer = GST_FLOW_OK;
    std::vector<kept> m_data;
    std::function<void(const uint8_t*, size_t, kept&)> m_inspector;
};

// (size, min, max) of a pool's configuration.
struct pool_params {
    pool_params() = default;
    pool_params(guint s, guint mn, guint mx) : size(s), min(mn), max(mx) {}
    guint size = 0, min = 0, max = 0;
    std::string caps;
    bool operator==(const pool_params& o) const { return size == o.size && min == o.min && max == o.max; }
};

inline pool_params params_of(GstBufferPool* pool)
{
    pool_params p;
    if (!pool)
        return p;
    GstStructure* config = gst_buffer_pool_get_config(pool);
    GstCaps* caps = nullptr;
    gst_buffer_pool_config_get_params(config, &caps, &p.size, &p.min, &p.max);
    if (caps) {
        gchar* s = gst_caps_to_string(caps);
        p.caps = s;
        g_free(s);
    }
    gst_structure_free(config);
    return p;
}

}  // namespace captest
