// The engine's source pads: creation, switching, caps answers, the
// negotiation of every linked pad at start, and the buffer pools.
#include "vt_kr_capture/vt_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vt_kr_capture/vt_alsa_detect_type.h"
#include "vt_shared/vt_board_timing.h"
#include "vt_shared/vt_buffer_pool.h"
#include "vt_shared/vt_pad_event.h"

namespace {

// Upper bound on the buffers of any pool, whatever a peer asks for: every
// buffer is allocated when the pool activates, and a peer's wish must not
// exhaust memory.
constexpr guint kMaxPoolBuffers = 100;

constexpr guint kPacketBufferSize = 1048576;

vt_capture* engine_of(GstObject* parent)
{
    return parent ? static_cast<vt_capture*>(reinterpret_cast<_Gstvtkrcapture*>(parent)->pCapture) : nullptr;
}

std::shared_ptr<GstCaps> own_caps(GstCaps* caps)
{
    return caps ? std::shared_ptr<GstCaps>(caps, gst_caps_unref) : std::shared_ptr<GstCaps>();
}

// Answers a CAPS query with the pad's caps, narrowed by the query's filter
// as the caps query contract asks.
gboolean answer_caps(GstQuery* query, const std::shared_ptr<GstCaps>& caps, bool answer_empty)
{
    GstCaps* result = nullptr;
    if (caps) {
        GstCaps* filter = nullptr;
        gst_query_parse_caps(query, &filter);
        result =
            filter ? gst_caps_intersect_full(filter, caps.get(), GST_CAPS_INTERSECT_FIRST) : gst_caps_ref(caps.get());
    } else if (answer_empty) {
        result = gst_caps_new_empty();
    } else {
        return FALSE;
    }
    gst_query_set_caps_result(query, result);
    gst_caps_unref(result);
    return TRUE;
}

template <typename Answer>
gboolean pad_query(GstPad* pad, GstObject* parent, GstQuery* query, Answer answer, bool answer_empty)
{
    if (!parent)
        return FALSE;
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        const vt_capture* engine = engine_of(parent);
        if (!engine)
            return FALSE;
        GstClockTime min = 0, max = 0;
        engine->latency_of(pad, min, max);
        return vt_source_answer_latency(query, min, max);
    }
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
        return gst_pad_query_default(pad, parent, query);
    vt_capture* engine = engine_of(parent);
    if (!engine)
        return FALSE;
    return answer_caps(query, answer(*engine, pad), answer_empty);
}

// Pool counts: a peer's "no limit" (0) becomes a bound, the bound never
// falls below the minimum, and neither exceeds what memory can bear.
void sane_counts(guint& min, guint& max, guint default_max)
{
    if (max == 0)
        max = std::max(min, default_max);
    min = std::min(min, kMaxPoolBuffers);
    max = std::min(std::max(max, min), kMaxPoolBuffers);
}

guint mode_frame_bytes(vt_v4l2_enum_video_format mode)
{
    const vt_board_format_full& row = vt_board_formats_full[mode];
    return static_cast<guint>(row.width) * static_cast<guint>(row.height) * 4u;
}

// Gives the first `bytes` of every buffer a fresh pool holds their pages
// now, at start, in one call a buffer: written into for the first time,
// frame by frame, each page would fault on its own, and on some machines
// that costs as much as the copy of a picture many times over, making the
// first second of pictures late.
void prefault_pool(GstBufferPool* pool, gsize bytes)
{
    std::vector<GstBuffer*> held;
    GstBufferPoolAcquireParams params{};
    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    GstBuffer* b = nullptr;
    while (gst_buffer_pool_acquire_buffer(pool, &b, &params) == GST_FLOW_OK && b) {
        held.push_back(b);
        GstMapInfo map;
        if (!gst_buffer_map(b, &map, GST_MAP_WRITE))
            continue;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = reinterpret_cast<uintptr_t>(map.data) & ~(page - 1);
        const uintptr_t to = reinterpret_cast<uintptr_t>(map.data) + std::min<gsize>(bytes, map.size);
#ifdef MADV_POPULATE_WRITE
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0)
#endif
            for (uintptr_t p = reinterpret_cast<uintptr_t>(map.data); p < to; p += page)
                *reinterpret_cast<volatile uint8_t*>(p) = 0;
        gst_buffer_unmap(b, &map);
    }
    for (GstBuffer* x : held)
        gst_buffer_unref(x);
}

}  // namespace

gboolean gst_pad_vbi_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    return gst_pad_video_sink_event(pad, parent, event);
}

gboolean gst_pad_teletext_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    if (!parent) {
        gst_event_unref(event);
        return FALSE;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean gst_pad_scte104_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    return gst_pad_teletext_event(pad, parent, event);
}

gboolean gst_pad_audio_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    if (!parent) {
        gst_event_unref(event);
        return FALSE;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) {
        gst_event_unref(event);
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean gst_pad_video_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    return pad_query(
        pad, parent, query, [](vt_capture& e, GstPad* p) { return e.video_pad_query_caps(p); }, false);
}

gboolean gst_pad_vbi_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    return pad_query(
        pad, parent, query, [](vt_capture& e, GstPad* p) { return e.vbi_pad_query_caps(p); }, false);
}

gboolean gst_pad_teletext_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    return pad_query(
        pad, parent, query, [](vt_capture& e, GstPad* p) { return e.teletext_pad_query_caps(p); }, false);
}

gboolean gst_pad_scte104_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    return pad_query(
        pad, parent, query, [](vt_capture& e, GstPad* p) { return e.scte104_pad_query_caps(p); }, false);
}

gboolean gst_pad_audio_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    return pad_query(
        pad, parent, query, [](vt_capture& e, GstPad* p) { return e.audio_pad_query_caps(p); }, true);
}

// ---------------------------------------------------------------- pads

GstPad* vt_capture::make_pad(const char* templ, const char* name)
{
    GstPadTemplate* t = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(m_pElement), templ);
    if (!t)
        return nullptr;
    GstPad* pad = gst_pad_new_from_template(t, name);
    // The engine's own reference: the pad outlives its removal from the
    // element (for "use_vbi") and its record.
    gst_object_ref_sink(pad);
    const std::string kind(templ);
    if (kind == "src_video") {
        gst_pad_set_event_function(pad, gst_pad_video_sink_event);
        gst_pad_set_query_function(pad, gst_pad_video_query);
    } else if (kind == "src_audio") {
        gst_pad_set_event_function(pad, gst_pad_audio_sink_event);
        gst_pad_set_query_function(pad, gst_pad_audio_query);
    } else if (kind == "src_teletext") {
        gst_pad_set_event_function(pad, gst_pad_teletext_event);
        gst_pad_set_query_function(pad, gst_pad_teletext_query);
    } else if (kind == "src_scte_104") {
        gst_pad_set_event_function(pad, gst_pad_scte104_event);
        gst_pad_set_query_function(pad, gst_pad_scte104_query);
    } else {
        gst_pad_set_event_function(pad, gst_pad_vbi_sink_event);
        gst_pad_set_query_function(pad, gst_pad_vbi_query);
    }
    gst_pad_use_fixed_caps(pad);
    GST_PAD_SET_PROXY_CAPS(pad);
    return pad;
}

void vt_capture::create_video_pad()
{
    m_video_pad.pad = make_pad("src_video", "src_video");
    if (m_video_pad.pad)
        gst_element_add_pad(GST_ELEMENT(m_pElement), m_video_pad.pad);
}

void vt_capture::create_teletext_pad()
{
    m_teletext_pad.pad = make_pad("src_teletext", "src_teletext");
    if (m_teletext_pad.pad)
        gst_element_add_pad(GST_ELEMENT(m_pElement), m_teletext_pad.pad);
}

void vt_capture::create_scte104_pad()
{
    m_scte104_pad.pad = make_pad("src_scte_104", "src_scte104");
    if (m_scte104_pad.pad)
        gst_element_add_pad(GST_ELEMENT(m_pElement), m_scte104_pad.pad);
}

void vt_capture::create_vbi_pad(bool bAdd)
{
    m_vbi_pad.pad = make_pad("src_vbi", "src_vbi");
    if (m_vbi_pad.pad && bAdd)
        gst_element_add_pad(GST_ELEMENT(m_pElement), m_vbi_pad.pad);
}

bool vt_capture::update_vbi_pad(bool bUseVBI)
{
    if (!m_pElement)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    if (bUseVBI == m_bUseVBI)
        return true;
    if (m_bCapturing) {
        std::printf("vtkrcapture: use_vbi can't change while capturing\n");
        return false;
    }
    GstElement* element = GST_ELEMENT(m_pElement);
    if (bUseVBI) {
        gst_element_remove_pad(element, m_teletext_pad.pad);
        gst_element_remove_pad(element, m_scte104_pad.pad);
        gst_element_add_pad(element, m_vbi_pad.pad);
    } else {
        gst_element_remove_pad(element, m_vbi_pad.pad);
        gst_element_add_pad(element, m_teletext_pad.pad);
        gst_element_add_pad(element, m_scte104_pad.pad);
    }
    m_bUseVBI = bUseVBI;
    return true;
}

bool vt_capture::update_audio_pad(unsigned n)
{
    if (!m_pElement)
        return false;
    // The devices are opened for the number of pairs there are at NULL to
    // READY, and the capture threads walk the pads: the count changes only
    // while the element is in NULL.
    if (m_bCapturing || m_bComplexOpen || m_bSeparateOpen) {
        std::printf("vtkrcapture: number_of_audio_lines can't change while the device is open\n");
        return false;
    }
    std::string alsa;
    {
        std::lock_guard<std::mutex> lock(m_csNames);
        alsa = m_strAlsaName;
    }
    vt_alsa_detect_type detector;
    auto readers = detector.detect(alsa, n);
    for (const auto& r : readers)
        std::printf("vt_capture: audio type = %s\n", r->get_name_data_type().c_str());

    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    if (m_bCapturing || m_bComplexOpen || m_bSeparateOpen) {
        std::printf("vtkrcapture: number_of_audio_lines can't change while the device is open\n");
        return false;
    }
    while (!m_list_audio_pad.empty())
        delete_audio_pad();
    for (unsigned i = 0; i < n; ++i)
        create_audio_pad(i, i < readers.size() ? readers[i] : std::make_shared<vt_sdi_burst>());
    return true;
}

std::shared_ptr<_vt_audio_pad> vt_capture::create_audio_pad(unsigned n, std::shared_ptr<vt_sdi_burst> burst)
{
    auto rec = std::make_shared<_vt_audio_pad>();
    rec->m_psdi_burst = burst;
    rec->nIndex = n;
    if (burst && burst->get_data_type() == vt_sdi_burst_ac3) {
        std::weak_ptr<_vt_audio_pad> weak = rec;
        burst->set_callback([this, weak](unsigned long position, unsigned char* data, unsigned long size) {
            if (const auto pad = weak.lock())
                push_ac3_burst(*pad, position, data, size);
        });
    }
    const std::string name = "src_audio" + std::to_string(n);
    rec->pad = make_pad("src_audio", name.c_str());
    if (rec->pad)
        gst_element_add_pad(GST_ELEMENT(m_pElement), rec->pad);
    m_list_audio_pad.push_back(rec);
    return rec;
}

void vt_capture::delete_audio_pad()
{
    if (m_list_audio_pad.empty())
        return;
    auto rec = m_list_audio_pad.back();
    m_list_audio_pad.pop_back();
    if (rec->pad && GST_OBJECT_PARENT(rec->pad) == GST_OBJECT(m_pElement))
        gst_element_remove_pad(GST_ELEMENT(m_pElement), rec->pad);
}

std::shared_ptr<_vt_audio_pad> vt_capture::find_audio_pad(GstPad* pad)
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    for (const auto& rec : m_list_audio_pad)
        if (rec->pad == pad)
            return rec;
    return {};
}

std::list<std::shared_ptr<_vt_audio_pad>> vt_capture::audio_pads() const
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    return m_list_audio_pad;
}

size_t vt_capture::audio_pad_count() const
{
    std::lock_guard<std::recursive_mutex> lock(m_csPads);
    return m_list_audio_pad.size();
}

bool vt_capture::isConnect(GstPad* pad)
{
    if (!pad)
        return false;
    GstPad* peer = gst_pad_get_peer(pad);
    if (!peer)
        return false;
    gst_object_unref(peer);
    return true;
}

// ---------------------------------------------------------------- caps

std::shared_ptr<GstCaps> vt_capture::video_pad_query_caps(GstPad*)
{
    const vt_v4l2_enum_video_format mode = get_mode();
    const vt_board_format_full& row = vt_board_formats_full[mode];
    // The signal's own rate (30000/1001, not the table's 29.97): encoders
    // and muxers downstream take their time base from it.
    const vt_board_rate rate = vt_board_exact_rate(mode);
    return own_caps(gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "UYVY", "width", G_TYPE_INT, row.width, "height", G_TYPE_INT,
        row.height, "framerate", GST_TYPE_FRACTION, rate.num, rate.den, "multiview-mode", G_TYPE_STRING, "mono",
        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING, "progressive", nullptr));
}

std::shared_ptr<GstCaps> vt_capture::vbi_pad_query_caps(GstPad*)
{
    const vt_v4l2_enum_video_format mode = get_mode();
    const vt_board_format_full& row = vt_board_formats_full[mode];
    const vt_board_rate rate = vt_board_exact_rate(mode);
    return own_caps(gst_caps_new_simple(
        "application/x-vbi", "format", G_TYPE_STRING, "Y10", "width", G_TYPE_INT, row.width, "height", G_TYPE_INT,
        row.height, "framerate", GST_TYPE_FRACTION, rate.num, rate.den, "interlace-mode", G_TYPE_STRING,
        row.bInterlace ? "interleaved" : "progressive", "count-0", G_TYPE_INT, row.vbi_count[0], "count-1", G_TYPE_INT,
        row.vbi_count[1], "start-0", G_TYPE_INT, row.vbi_start[0], "start-1", G_TYPE_INT, row.vbi_start[1],
        "sample-per-line", G_TYPE_INT, row.vbi_sample_per_line, nullptr));
}

std::shared_ptr<GstCaps> vt_capture::teletext_pad_query_caps(GstPad*)
{
    return own_caps(gst_caps_new_empty_simple("application/x-teletext"));
}

std::shared_ptr<GstCaps> vt_capture::scte104_pad_query_caps(GstPad*)
{
    return own_caps(gst_caps_new_empty_simple("application/x-scte104"));
}

std::shared_ptr<GstCaps> vt_capture::audio_pad_query_caps(GstPad* pad)
{
    const auto rec = find_audio_pad(pad);
    if (!rec)
        return {};
    const vt_sdi_burst_data_type type = rec->m_psdi_burst ? rec->m_psdi_burst->get_data_type() : vt_sdi_burst_pcm;
    if (type == vt_sdi_burst_pcm) {
        const VTSDK::VTSoundFormat fmt = output_stereo_format();
        const bool b32 = m_bAudioFormatIsFixed ? fmt.bit_per_sample() == 32 : m_bDefaultAudio32bps.load();
        return own_caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, b32 ? "S32LE" : "S16LE", "rate",
                                            G_TYPE_INT, static_cast<int>(fmt.frequency()), "channels", G_TYPE_INT,
                                            static_cast<int>(fmt.channels()), "layout", G_TYPE_STRING, "interleaved",
                                            "channel-mask", GST_TYPE_BITMASK, static_cast<guint64>(0x3), nullptr));
    }
    if (type == vt_sdi_burst_ac3) {
        const mpegcore::CAc3* ac3 = rec->m_psdi_burst->get_ac3();
        return own_caps(gst_caps_new_simple("audio/x-ac3", "rate", G_TYPE_INT, static_cast<int>(ac3->sample_rate()),
                                            "channels", G_TYPE_INT, static_cast<int>(ac3->channels()),
                                            "nominal-bitrate", G_TYPE_UINT, static_cast<guint>(ac3->bitrate()),
                                            nullptr));
    }
    return {};
}

// ---------------------------------------------------------------- latency

void vt_capture::latency_of(GstPad* pad, GstClockTime& min, GstClockTime& max) const
{
    const vt_board_rate rate = vt_board_exact_rate(get_mode());
    const GstClockTime frame =
        rate.num > 0 ? gst_util_uint64_scale_int_ceil(GST_SECOND, rate.den, rate.num) : 40 * GST_MSECOND;
    const GstClockTime wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleWait).count();
    bool alsa = false, held = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csPads);
        for (const auto& a : m_list_audio_pad)
            alsa = alsa || (a->pad == pad && m_audio.is_open());
        // Pictures from the separate node place the sound (see below).
        held = alsa && !m_bComplexOpen && m_bSeparateOpen && isConnect(m_video_pad.pad);
    }
    if (alsa) {
        // Sound read from ALSA: what a period holds is there at its end,
        // and read at the thread's next look.
        GstClockTime delay = m_audio.period_ns() + wait;
        if (held) {
            // With a clock the sound goes at once, stamped by the device's
            // start until the pictures place it. Without one a run's first
            // sound is held until two pictures have placed it on their time
            // line: the first picture begins within a frame of the node's
            // start, the second is complete two frames later and read at
            // the video thread's next look, and the held sound goes at the
            // sound thread's next look after that.
            GstClock* clock = gst_element_get_clock(GST_ELEMENT_CAST(m_pElement));
            if (clock)
                gst_object_unref(clock);
            else
                delay = std::max<GstClockTime>(delay, 3 * frame + 2 * wait);
        }
        min = delay + kHandOver + ac3_burst_span(pad);
        max = std::max<GstClockTime>(min, m_audio.buffer_ns());
        return;
    }
    // A frame (and the sound and data it carries) is stamped with its
    // start and read once it is complete, at the video thread's next look.
    // Until then the device holds it; after, the pool's buffers do.
    min = frame + wait + kHandOver + ac3_burst_span(pad);
    max = min + 30 * frame;
}

GstClockTime vt_capture::ac3_burst_span(GstPad* pad) const
{
    // An AC-3 buffer is stamped with its burst's first sample and goes once
    // the whole burst was read: that much later than PCM from the same pair.
    std::lock_guard<std::mutex> lock(m_csAc3Pads);
    if (std::find(m_vAc3Pads.begin(), m_vAc3Pads.end(), pad) == m_vAc3Pads.end())
        return 0;
    return gst_util_uint64_scale_int_ceil(vt_sdi_burst::position_to_sample(vt_sdi_burst::kBurstBytes + 3), GST_SECOND,
                                          48000);
}

// ---------------------------------------------------------------- negotiation

bool vt_capture::neogation()
{
    bool ok = true;
    if (isConnect(m_video_pad.pad))
        ok = video_neogation() && ok;
    bool first = true;
    for (auto& rec : m_list_audio_pad) {
        if (!isConnect(rec->pad))
            continue;
        if (m_bKeepAudioCaps) {
            ok = audio_pool_as_before(*rec) && ok;
            continue;
        }
        if (first) {
            first = false;
            bool b32 = false;
            if (before_audio_neogation(*rec, b32))
                select_audio_format(b32);
            else
                // Whatever the peer takes: the buffers are made in the width
                // the caps announce.
                set_output_bits(m_bDefaultAudio32bps);
        }
        ok = audio_neogation(*rec) && ok;
    }
    if (m_bUseVBI) {
        if (isConnect(m_vbi_pad.pad))
            ok = vbi_neogation() && ok;
    } else {
        if (isConnect(m_teletext_pad.pad))
            ok = teletext_neogation() && ok;
        if (isConnect(m_scte104_pad.pad))
            ok = scte104_neogation() && ok;
    }
    return ok;
}

bool vt_capture::before_audio_neogation(_vt_audio_pad& pad, bool& b32bps)
{
    GstPad* peer = gst_pad_get_peer(pad.pad);
    if (!peer)
        return false;
    GstCaps* caps = gst_pad_query_caps(peer, nullptr);
    gst_object_unref(peer);
    if (!caps)
        return false;
    bool found = false;
    bool any32 = false;
    auto look = [&](const GValue* v) {
        if (!v || !G_VALUE_HOLDS_STRING(v))
            return;
        const std::string s = g_value_get_string(v) ? g_value_get_string(v) : "";
        if (s == "S32LE" || s == "S32BE") {
            found = true;
            any32 = true;
        } else if (s == "S16LE" || s == "S16BE") {
            found = true;
        }
    };
    if (!gst_caps_is_any(caps) && gst_caps_get_size(caps) > 0) {
        const GstStructure* st = gst_caps_get_structure(caps, 0);
        const GValue* format = gst_structure_get_value(st, "format");
        if (format && G_VALUE_HOLDS_STRING(format)) {
            look(format);
        } else if (format && GST_VALUE_HOLDS_LIST(format)) {
            for (guint i = 0; i < gst_value_list_get_size(format); ++i)
                look(gst_value_list_get_value(format, i));
        }
    }
    gst_caps_unref(caps);
    if (found)
        b32bps = any32;
    return found;
}

void vt_capture::set_output_bits(bool b32bps)
{
    std::lock_guard<std::mutex> lock(m_csFormat);
    const VTSDK::VTSoundFormat f = m_output_stereo_format;
    m_output_stereo_format.init(f.tag(), f.frequency(), b32bps ? 32 : 16, f.channels());
}

void vt_capture::select_audio_format(bool b32bps)
{
    set_output_bits(b32bps);
    m_bAudioFormatIsFixed = true;
}

bool vt_capture::set_pad_caps(GstPad* pad)
{
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    if (!caps)
        return false;
    // A caps event is kept on the pad even when the peer refuses it, so
    // gst_pad_set_caps alone would call refused caps set: ask the peer first.
    const bool ok = gst_caps_is_fixed(caps) && gst_pad_peer_query_accept_caps(pad, caps) && gst_pad_set_caps(pad, caps);
    gst_caps_unref(caps);
    return ok;
}

void vt_capture::send_stream_start(GstPad* pad, const std::string& id)
{
    gchar* stream_id = gst_pad_create_stream_id_printf(pad, GST_ELEMENT(m_pElement), "%s", id.c_str());
    GstEvent* event = gst_event_new_stream_start(stream_id);
    gst_event_set_group_id(event, gst_util_group_id_next());
    gst_pad_push_event(pad, event);
    g_free(stream_id);
}

template <typename QueryCaps, typename MakeOwn>
bool vt_capture::negotiate_pad(GstPad* pad, const negotiation_plan& plan, QueryCaps query_caps,
                               std::shared_ptr<GstBufferPool>& pool, MakeOwn make_own, guint min_size, bool* video_meta)
{
    // The picture sender of the run before the pause is still inside a
    // push into one of these pads' peers: the caps they carry stand
    // (pushing them again would wait on that push), and each gets a pool of
    // its own sized as before. The pictures keep the layout they had.
    if (m_bKeepVideoCaps && pad != nullptr &&
        (pad == m_video_pad.pad || pad == m_teletext_pad.pad || pad == m_scte104_pad.pad || pad == m_vbi_pad.pad)) {
        const allocation_answer* a = allocation_of(pad);
        return make_own(a ? a->size : 0, a ? a->min : 0, a ? a->max : 0);
    }
    if (video_meta)
        *video_meta = false;
    send_stream_start(pad, plan.stream_id);
    if (!set_pad_caps(pad)) {
        if (plan.failure) {
            std::printf("%s", plan.failure);
            std::fflush(stdout);
        }
        return false;
    }
    // The allocation query is serialized: after a pause it would wait behind
    // what the elements downstream still hold, and they may only play on
    // once this state change is done. The pad then gets a pool of its own,
    // sized by the answer it had before the pause.
    if (const allocation_answer* a = m_bResuming ? allocation_of(pad) : nullptr) {
        make_own(a->size, a->min, a->max);
        return true;
    }
    GstPad* peer = gst_pad_get_peer(pad);
    const std::shared_ptr<GstCaps> caps = query_caps(pad);
    GstQuery* query = gst_query_new_allocation(caps.get(), TRUE);
    const bool answered = peer && gst_pad_query(peer, query);
    if (video_meta)
        *video_meta = answered && gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);

    guint size = 0, min = 0, max = 0;
    bool have_entry = false;
    if (gst_query_get_n_allocation_pools(query) > 0) {
        GstBufferPool* peer_pool = nullptr;
        gst_query_parse_nth_allocation_pool(query, 0, &peer_pool, &size, &min, &max);
        have_entry = true;
        remember_allocation(pad, size, min, max);
        if (peer_pool) {
            if (GstStructure* config = gst_buffer_pool_get_config(peer_pool)) {
                guint psize = std::max(size, min_size), pmin = min, pmax = max;
                sane_counts(pmin, pmax, 30);
                gst_buffer_pool_config_set_params(config, caps.get(), psize, pmin, pmax);
                gst_buffer_pool_set_config(peer_pool, config);
            }
            pool = vt_make_buffer_pool_ptr(peer_pool);
            gst_buffer_pool_set_active(peer_pool, TRUE);
            gst_query_unref(query);
            if (peer)
                gst_object_unref(peer);
            return true;
        }
    }
    if (!have_entry) {
        size = min = max = 0;
        remember_allocation(pad, 0, 0, 0);
    }
    make_own(size, min, max);
    gst_query_unref(query);
    if (peer)
        gst_object_unref(peer);
    return true;
}

vt_capture::allocation_answer* vt_capture::allocation_of(GstPad* pad)
{
    for (auto& a : m_vAllocation)
        if (a.pad == pad)
            return &a;
    return nullptr;
}

void vt_capture::remember_allocation(GstPad* pad, guint size, guint min, guint max)
{
    if (allocation_answer* a = allocation_of(pad))
        *a = {pad, size, min, max};
    else
        m_vAllocation.push_back({pad, size, min, max});
}

bool vt_capture::video_neogation()
{
    const vt_v4l2_enum_video_format mode = get_mode();
    // A picture of padded rows, as the single-planar node may deliver it,
    // fits too.
    guint frame = mode_frame_bytes(mode);
    if (m_video.is_open())
        frame = std::max<guint>(frame, m_video.video_stride() * static_cast<guint>(vt_board_formats_full[mode].height));
    return negotiate_pad(
        m_video_pad.pad, {"video", "vtkrcapture: Can't set video caps."},
        [this](GstPad* p) { return video_pad_query_caps(p); }, m_pVideoBufferPool,
        [this, mode, frame](guint s, guint mn, guint mx) {
            return create_video_buffer_pool(mode, std::max(s, frame), mn, mx);
        },
        frame, &m_bVideoMeta);
}

bool vt_capture::audio_neogation(_vt_audio_pad& pad)
{
    const VTSDK::VTSoundFormat format = m_audio.get_format();
    return negotiate_pad(
        pad.pad, {"audio", "vtkrcapture: Can't set audio caps."}, [this](GstPad* p) { return audio_pad_query_caps(p); },
        pad.m_pAudioBufferPool,
        [this, &pad, format](guint s, guint mn, guint mx) { return create_audio_buffer_pool(pad, format, s, mn, mx); },
        kPacketBufferSize);
}

bool vt_capture::audio_pool_as_before(_vt_audio_pad& pad)
{
    const allocation_answer* a = allocation_of(pad.pad);
    return create_audio_buffer_pool(pad, m_audio.get_format(), a ? a->size : 0, a ? a->min : 0, a ? a->max : 0);
}

bool vt_capture::teletext_neogation()
{
    return negotiate_pad(
        m_teletext_pad.pad, {"teletext", "vtkrcapture: Can't set teletext caps."},
        [this](GstPad* p) { return teletext_pad_query_caps(p); }, m_pTeletextBufferPool,
        [this](guint s, guint mn, guint mx) { return create_teletext_buffer_pool(s, mn, mx); }, kPacketBufferSize);
}

bool vt_capture::scte104_neogation()
{
    return negotiate_pad(
        m_scte104_pad.pad, {"scte104", nullptr}, [this](GstPad* p) { return scte104_pad_query_caps(p); },
        m_pScte104BufferPool, [this](guint s, guint mn, guint mx) { return create_scte104_buffer_pool(s, mn, mx); },
        kPacketBufferSize);
}

bool vt_capture::vbi_neogation()
{
    const vt_v4l2_enum_video_format mode = get_mode();
    return negotiate_pad(
        m_vbi_pad.pad, {"vbi", "vtkrcapture: Can't set vbi caps."}, [this](GstPad* p) { return vbi_pad_query_caps(p); },
        m_pVbiBufferPool, [this, mode](guint s, guint mn, guint mx) { return create_vbi_buffer_pool(mode, s, mn, mx); },
        mode_frame_bytes(mode));
}

// ---------------------------------------------------------------- pools

bool vt_capture::make_pool(std::shared_ptr<GstBufferPool>& pool, guint size, guint min, guint max, guint default_max)
{
    // The maximum looks at the minimum asked for before 30 replaces a 0.
    guint pmax = std::max(min, max);
    if (pmax == 0)
        pmax = default_max;
    guint pmin = min ? min : 30;
    sane_counts(pmin, pmax, default_max);
    pool.reset();
    pool = vt_make_buffer_pool_ptr(gst_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    gst_buffer_pool_config_set_params(config, nullptr, size, pmin, pmax);
    if (!gst_buffer_pool_set_config(pool.get(), config))
        return false;
    return gst_buffer_pool_set_active(pool.get(), TRUE);
}

bool vt_capture::create_video_buffer_pool(vt_v4l2_enum_video_format mode, guint size, guint min, guint max)
{
    if (!make_pool(m_pVideoBufferPool, std::max(mode_frame_bytes(mode), size), min, max, 40))
        return false;
    // What a picture fills: its rows as the node lays them out.
    const vt_board_format_full& row = vt_board_formats_full[mode];
    gsize picture = 2u * static_cast<gsize>(row.width) * static_cast<gsize>(row.height);
    if (m_video.is_open())
        picture = std::max<gsize>(picture, static_cast<gsize>(m_video.video_stride()) * row.height);
    prefault_pool(m_pVideoBufferPool.get(), picture);
    return true;
}

bool vt_capture::create_vbi_buffer_pool(vt_v4l2_enum_video_format mode, guint size, guint min, guint max)
{
    if (!make_pool(m_pVbiBufferPool, std::max(mode_frame_bytes(mode), size), min, max, 40))
        return false;
    guint psize = 0, pmin = 0, pmax = 0;
    GstStructure* config = gst_buffer_pool_get_config(m_pVbiBufferPool.get());
    gst_buffer_pool_config_get_params(config, nullptr, &psize, &pmin, &pmax);
    gst_structure_free(config);
    for (guint i = 0; i < pmax; ++i)
        m_listGstVideoTimeCode.emplace_back(gst_video_time_code_new_empty(), gst_video_time_code_free);
    return true;
}

bool vt_capture::create_audio_buffer_pool(_vt_audio_pad& pad, const VTSDK::VTSoundFormat&, guint size, guint min,
                                          guint max)
{
    return make_pool(pad.m_pAudioBufferPool, std::max(size, kPacketBufferSize), min, max, 100);
}

bool vt_capture::create_teletext_buffer_pool(guint, guint min, guint max)
{
    return make_pool(m_pTeletextBufferPool, kPacketBufferSize, min, max, 40);
}

bool vt_capture::create_scte104_buffer_pool(guint, guint min, guint max)
{
    return make_pool(m_pScte104BufferPool, kPacketBufferSize, min, max, 40);
}

GstBuffer* vt_capture::get_free_buffer(std::shared_ptr<GstBufferPool>& pool)
{
    return vt_get_free_buffer(pool);
}
