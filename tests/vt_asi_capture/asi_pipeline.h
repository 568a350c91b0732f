#pragma once
// A gst_parse_launch pipeline for the element tests, with access to the
// element's engine and statistics, and a pad probe that records what the
// element pushed.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/vt_asi_capture/asi_test_util.h"
#include "vt_asi_capture/gstvtasicapture.h"
#include "vt_asi_capture/vt_asi_capture.h"

namespace asitest {

class pipeline {
public:
    explicit pipeline(const std::string& description)
    {
        init_gst();
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (error) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
        // A single element comes back bare: give it a pipeline of its own.
        if (m_pipeline && !GST_IS_PIPELINE(m_pipeline)) {
            GstElement* bin = gst_pipeline_new(nullptr);
            gst_bin_add(GST_BIN(bin), m_pipeline);
            m_pipeline = bin;
        }
    }
    ~pipeline()
    {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
    }
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    GstElement* get() const { return m_pipeline; }
    // The named element (the pipeline keeps the reference).
    GstElement* element(const std::string& name) const
    {
        GstElement* e = gst_bin_get_by_name(GST_BIN(m_pipeline), name.c_str());
        if (e)
            gst_object_unref(e);
        return e;
    }
    // Sets the state and waits for it to settle.
    GstStateChangeReturn set_state(GstState state)
    {
        GstStateChangeReturn ret = gst_element_set_state(m_pipeline, state);
        if (ret == GST_STATE_CHANGE_ASYNC)
            ret = gst_element_get_state(m_pipeline, nullptr, nullptr, 20 * GST_SECOND);
        return ret;
    }
    // Error messages posted so far, joined.
    std::string errors() const
    {
        std::string out;
        GstBus* bus = gst_element_get_bus(m_pipeline);
        while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* err = nullptr;
            gst_message_parse_error(m, &err, nullptr);
            out += std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + (err ? err->message : "?") + "\n";
            if (err)
                g_error_free(err);
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return out;
    }

private:
    GstElement* m_pipeline = nullptr;
};

inline vt_asi_capture* engine_of(GstElement* element)
{
    return static_cast<vt_asi_capture*>(reinterpret_cast<_Gstvtasicapture*>(element)->pCapture);
}

inline vt_base_statistics* statistics_of(GstElement* element)
{
    gpointer p = nullptr;
    g_object_get(element, "statistics", &p, nullptr);
    return static_cast<vt_base_statistics*>(p);
}

inline std::string stat_item(GstElement* element, const std::string& name)
{
    for (const auto& i : statistics_of(element)->get_items())
        if (i.first == name)
            return i.second;
    return {};
}

inline std::uint64_t stat_number(GstElement* element, const std::string& name)
{
    const std::string s = stat_item(element, name);
    return s.empty() ? 0 : std::stoull(s);
}

// What crossed a pad: buffers (time and size), the bytes, and the events.
class pad_recorder {
public:
    struct buffer_info {
        GstClockTime pts;
        GstClockTime dts;
        std::size_t size;
        std::uint64_t offset;
    };
    struct event_info {
        GstEventType type;
        GstClockTime segment_start;  // for segments
        std::size_t buffers_before;  // buffers seen before it
        guint group_id;              // for stream-start
    };

    // Records what the element pushes on its source pad.
    explicit pad_recorder(GstElement* element) : m_pad(gst_element_get_static_pad(element, "src_asi"))
    {
        m_probe =
            gst_pad_add_probe(m_pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                              probe, this, nullptr);
    }
    ~pad_recorder()
    {
        gst_pad_remove_probe(m_pad, m_probe);
        gst_object_unref(m_pad);
    }
    pad_recorder(const pad_recorder&) = delete;
    pad_recorder& operator=(const pad_recorder&) = delete;

    std::vector<buffer_info> buffers() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_buffers;
    }
    std::vector<event_info> events() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_events;
    }
    Bytes bytes() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_bytes;
    }
    std::size_t buffer_count() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_buffers.size();
    }
    std::size_t count(GstEventType type) const
    {
        std::size_t n = 0;
        for (const auto& e : events())
            n += e.type == type;
        return n;
    }

private:
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<pad_recorder*>(data);
        std::lock_guard<std::mutex> lock(self->m_cs);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
            self->m_buffers.push_back(
                {GST_BUFFER_PTS(b), GST_BUFFER_DTS(b), gst_buffer_get_size(b), GST_BUFFER_OFFSET(b)});
            GstMapInfo map;
            if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                self->m_bytes.insert(self->m_bytes.end(), map.data, map.data + map.size);
                gst_buffer_unmap(b, &map);
            }
        } else if (GstEvent* e = GST_PAD_PROBE_INFO_EVENT(info)) {
            event_info ei{GST_EVENT_TYPE(e), GST_CLOCK_TIME_NONE, self->m_buffers.size(), 0};
            if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
                const GstSegment* s = nullptr;
                gst_event_parse_segment(e, &s);
                ei.segment_start = s->start;
            } else if (GST_EVENT_TYPE(e) == GST_EVENT_STREAM_START) {
                gst_event_parse_group_id(e, &ei.group_id);
            }
            self->m_events.push_back(ei);
        }
        return GST_PAD_PROBE_OK;
    }

    GstPad* m_pad;
    gulong m_probe = 0;
    mutable std::mutex m_cs;
    std::vector<buffer_info> m_buffers;
    std::vector<event_info> m_events;
    Bytes m_bytes;
};

}  // namespace asitest
