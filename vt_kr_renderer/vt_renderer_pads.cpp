// The element's sink pads: their creation, the swaps of the pad set, and the
// event and chain functions that run on the upstream streaming threads and
// hand each buffer to the engine.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gst/video/video.h>

#include "vt_kr_renderer/vt_renderer.h"
#include "vt_kr_renderer/vt_renderer_caps.h"
#include "vt_shared/vt_board_time_meta.h"
#include "vtcore/vtsize.h"

namespace {

// The engine's own copies of the class templates (same texts).
GstStaticPadTemplate engine_video_template =
    GST_STATIC_PAD_TEMPLATE("sink_video", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_VIDEO_CAPS));
GstStaticPadTemplate engine_audio_template =
    GST_STATIC_PAD_TEMPLATE("sink_audio", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_AUDIO_CAPS));
GstStaticPadTemplate engine_teletext_template =
    GST_STATIC_PAD_TEMPLATE("sink_teletext", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_TELETEXT_CAPS));
GstStaticPadTemplate engine_scte35_template =
    GST_STATIC_PAD_TEMPLATE("sink_scte_35", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_SCTE35_CAPS));
GstStaticPadTemplate engine_vbi_template =
    GST_STATIC_PAD_TEMPLATE("sink_vbi", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(VT_RENDERER_VBI_CAPS));

// The values index the function table in make_pad, so their order must match its rows.
enum pad_kind { kVideo, kAudio, kTeletext, kScte35, kVbi };

// Returns null without a parent, and also when the element holds no engine, so callers test the
// result before using it. pRenderer must point to a vt_renderer, because the static cast checks
// nothing at run time.
vt_renderer* engine_of(GstObject* parent)
{
    if (parent == nullptr)
        return nullptr;
    return static_cast<vt_renderer*>(reinterpret_cast<_Gstvtkrrenderer*>(parent)->pRenderer);
}

// unique_ptr calls its deleter for non-null pointers only, so no null test is needed here.
struct buffer_unref {
    void operator()(GstBuffer* b) const { gst_buffer_unref(b); }
};
using buffer_ptr = std::unique_ptr<GstBuffer, buffer_unref>;

struct caps_unref {
    void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using caps_ptr = std::unique_ptr<GstCaps, caps_unref>;

// A read mapping released with its scope.
class mapped {
public:
    explicit mapped(GstBuffer* b) : m_buffer(b), m_ok(gst_buffer_map(b, &m_map, GST_MAP_READ) != FALSE) {}
    // A failed map has nothing to release. The class takes no reference on the buffer: the chain
    // functions declare their buffer_ptr before the mapping, so the unmap runs before the buffer
    // is released.
    ~mapped()
    {
        if (m_ok)
            gst_buffer_unmap(m_buffer, &m_map);
    }
    // A copy would unmap the same buffer twice.
    mapped(const mapped&) = delete;
    mapped& operator=(const mapped&) = delete;
    bool ok() const { return m_ok; }
    std::uint8_t* data() const { return m_map.data; }
    std::size_t size() const { return m_map.size; }

private:
    GstBuffer* m_buffer;
    // Must stay declared before m_ok. Members are initialised in declaration order, and the map
    // call that fills this struct runs in the initialiser of m_ok; the other way round, the braces
    // here would clear the mapping just obtained.
    GstMapInfo m_map{};
    bool m_ok;
};

// pts + duration; pts alone without a duration.
GstClockTime end_of(GstBuffer* b)
{
    const GstClockTime pts = GST_BUFFER_PTS(b);
    const GstClockTime duration = GST_BUFFER_DURATION(b);
    // GST_CLOCK_TIME_NONE is the largest 64-bit value, so adding to it would wrap into a small,
    // plausible time. A pts of 1 s with a duration of 40 ms ends at 1.04 s; without a duration the
    // end is 1 s, and without a pts the end is NONE as well.
    if (pts == GST_CLOCK_TIME_NONE || duration == GST_CLOCK_TIME_NONE)
        return pts;
    return pts + duration;
}

// Consumes the event on both paths: a refused event is released here, and the default handler
// takes ownership of the others. With needs_engine set, a missing engine refuses the event;
// otherwise the parent alone is enough.
gboolean pad_event(GstPad* pad, GstObject* parent, GstEvent* event, bool needs_engine)
{
    if (parent == nullptr || (needs_engine && engine_of(parent) == nullptr)) {
        gst_event_unref(event);
        return FALSE;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean gst_pad_video_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    // The pictures drive the output: their end of stream is the element's.
    if (vt_renderer* engine = engine_of(parent)) {
        // The engine is told before pad_event runs, because pad_event gives up the event and its
        // sequence number could not be read afterwards.
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS)
            engine->video_eos(gst_event_get_seqnum(event));
        else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
            engine->video_flush(gst_event_get_seqnum(event));
    }
    return pad_event(pad, parent, event, true);
}
gboolean gst_pad_audio_sink_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    // A flush concerns the line of this pad alone, so its record is looked up first. A pad already
    // taken off the list has no record, and the engine is not told. End of stream is not reported
    // from here; the video pad does that.
    if (vt_renderer* engine = engine_of(parent)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            if (const std::shared_ptr<_vt_audio_pad> record = engine->find_audio_pad(pad))
                engine->audio_flush(*record, gst_event_get_seqnum(event));
        }
    }
    // Unlike the video pad, this one lets events through to the default handler even while there
    // is no engine.
    return pad_event(pad, parent, event, false);
}
gboolean gst_pad_teletext_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    return pad_event(pad, parent, event, false);
}
gboolean gst_pad_scte35_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    return pad_event(pad, parent, event, false);
}
gboolean gst_pad_vbi_event(GstPad* pad, GstObject* parent, GstEvent* event)
{
    return pad_event(pad, parent, event, false);
}

GstPadLinkReturn pad_link(GstPad*, GstObject*, GstPad*)
{
    return GST_PAD_LINK_OK;
}
void pad_unlink(GstPad*, GstObject*)
{
}

GstPadLinkReturn gst_pad_video_link(GstPad* p, GstObject* o, GstPad* q)
{
    return pad_link(p, o, q);
}
void gst_pad_video_unlink(GstPad* p, GstObject* o)
{
    pad_unlink(p, o);
}
GstPadLinkReturn gst_pad_audio_link(GstPad* p, GstObject* o, GstPad* q)
{
    return pad_link(p, o, q);
}
void gst_pad_audio_unlink(GstPad* p, GstObject* o)
{
    pad_unlink(p, o);
}
GstPadLinkReturn gst_pad_teletext_link(GstPad* p, GstObject* o, GstPad* q)
{
    return pad_link(p, o, q);
}
void gst_pad_teletext_unlink(GstPad* p, GstObject* o)
{
    pad_unlink(p, o);
}
GstPadLinkReturn gst_pad_scte35_link(GstPad* p, GstObject* o, GstPad* q)
{
    return pad_link(p, o, q);
}
void gst_pad_scte35_unlink(GstPad* p, GstObject* o)
{
    pad_unlink(p, o);
}
GstPadLinkReturn gst_pad_vbi_link(GstPad* p, GstObject* o, GstPad* q)
{
    return pad_link(p, o, q);
}
void gst_pad_vbi_unlink(GstPad* p, GstObject* o)
{
    pad_unlink(p, o);
}

GstFlowReturn gst_pad_video_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer)
{
    if (buffer == nullptr)
        return GST_FLOW_ERROR;
    // A chain function owns the buffer it is given, so the guard is set up before the first return
    // that would otherwise leak it.
    buffer_ptr buf(buffer);
    vt_renderer* engine = engine_of(parent);
    if (engine == nullptr)
        return GST_FLOW_ERROR;
    // Runs before the caps and the data are looked at. The hold state belongs to the video pad,
    // and -1 stands where the audio chain passes its line index. A false result becomes FLUSHING,
    // which stops upstream without counting as a stream error.
    if (!engine->hold_upstream(pad, engine->video_pad().hold, -1))
        return GST_FLOW_FLUSHING;
    // The run's start failed and said why: upstream stops on the flow error.
    if (engine->failed())
        return GST_FLOW_ERROR;

    // Returns a reference of its own, or null while no caps have been set on the pad. The
    // structure and the format string read below belong to these caps, so the guard has to outlive
    // their use.
    caps_ptr caps(gst_pad_get_current_caps(pad));
    if (!caps) {
        std::printf(
            "vt_kr_renderer: std::unique_ptr<GstCaps, void(*)(GstCaps*)> pCaps(::gst_pad_get_current_caps(pad), "
            "::gst_caps_unref);\n");
        return GST_FLOW_ERROR;
    }
    // The size is tested first because asking for structure 0 of caps without structures is an
    // invalid call.
    GstStructure* s = gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (s == nullptr) {
        std::printf("vt_kr_renderer: GstStructure *pStruct = gst_caps_get_structure(pCaps.get(), 0);\n");
        return GST_FLOW_ERROR;
    }
    const gchar* format = gst_structure_get_string(s, "format");
    if (format == nullptr) {
        std::printf("vt_kr_renderer: const gchar *pStrFormat = gst_structure_get_string(pStruct, 'format');\n");
        return GST_FLOW_ERROR;
    }
    gint width = 0, height = 0, par_n = 0, par_d = 0, fps_n = 0, fps_d = 0;
    if (!gst_structure_get_int(s, "width", &width)) {
        std::printf("vt_kr_renderer: if (FALSE == gst_structure_get_int(pStruct, 'width', &width))\n");
        return GST_FLOW_ERROR;
    }
    if (!gst_structure_get_int(s, "height", &height)) {
        std::printf("vt_kr_renderer: if (FALSE == gst_structure_get_int(pStruct, 'height', &height))\n");
        return GST_FLOW_ERROR;
    }
    // Required here although the pad template does not list it: caps without a pixel aspect ratio
    // pass the template but fail on the first buffer. The same goes for interlace-mode below.
    if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &par_n, &par_d)) {
        std::printf("vt_kr_renderer: if (FALSE == gst_structure_get_fraction(pStruct, 'pixel-aspect-ratio', "
                    "&aspect_ratio_n, &aspect_ratio_d))\n");
        return GST_FLOW_ERROR;
    }
    if (!gst_structure_get_fraction(s, "framerate", &fps_n, &fps_d)) {
        std::printf("vt_kr_renderer: if (FALSE == gst_structure_get_fraction(pStruct, 'framerate', &frame_rate_n, "
                    "&frame_rate_d))\n");
        return GST_FLOW_ERROR;
    }
    if (gst_structure_get_string(s, "interlace-mode") == nullptr) {
        std::printf("vt_kr_renderer: const gchar *pStrInterlace = gst_structure_get_string(pStruct, "
                    "'interlace-mode');\n");
        return GST_FLOW_ERROR;
    }
    // The plane layout GStreamer gives this format and size (the element
    // offers no video meta, so upstream writes the default layout).
    GstVideoInfo info;
    gst_video_info_init(&info);
    // A name GStreamer does not know gives UNKNOWN, which must not reach set_format. On success
    // info holds the strides, plane offsets and total size that the size check and the converter
    // rely on.
    const GstVideoFormat vformat = gst_video_format_from_string(format);
    if (vformat == GST_VIDEO_FORMAT_UNKNOWN || !gst_video_info_set_format(&info, vformat, width, height))
        return GST_FLOW_ERROR;

    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime end = end_of(buffer);
    const GstClockTime dts = GST_BUFFER_DTS(buffer);
    // The board time of the capture: from its meta (the capture element's
    // way), else from a DTS under the private flag (other producers).
    std::uint32_t board_ticks = 0;
    // The call fills board_ticks before the chosen branch reads it. The meta wins over the DTS,
    // and zero results when neither source has a time. With no meta and a DTS of 90000, the result
    // is 90000 if the private flag is set and 0 if it is not.
    const std::uint64_t hw_time =
        vt_get_board_time(buffer, board_ticks)                                                             ? board_ticks
        : GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DTS_IS_KRExtHWTime) && dts != GST_CLOCK_TIME_NONE ? dts
                                                                                                           : 0;

    mapped map(buffer);
    if (!map.ok()) {
        std::printf("vt_kr_renderer: if (FALSE == gst_buffer_map(pBuf.get(), &map_mam, GST_MAP_READ))\n");
        return GST_FLOW_ERROR;
    }
    // Keeps the converter from reading past the mapping. NV12 at 1920x1080 needs 1920 * 1080 * 3 /
    // 2 = 3110400 bytes; a shorter buffer is refused and a longer one is accepted.
    if (map.size() < GST_VIDEO_INFO_SIZE(&info))
        return GST_FLOW_ERROR;
    std::int32_t an = 0, ad = 0;
    VTSDK::VTRational::reduce(an, ad, par_n, par_d, 1048576);
    // A ratio with a zero in either part cannot describe a pixel shape, so square pixels are taken
    // instead: 0/1 becomes 1/1.
    if (an == 0 || ad == 0)
        an = ad = 1;
    const VTSDK::VTSize size(width, height, VTSDK::VTAspectRatio(an, ad));
    VTSDK::VTImage image;
    // The image is declared after the mapping and so is destroyed before it. The mapped bytes
    // therefore stay valid through the conversion and the add_video_frame call.
    if (!engine->video_pad().converter.to_image(info, map.data(), size, image))
        return GST_FLOW_ERROR;
    engine->add_video_frame(pts, end, dts, image, hw_time);
    return GST_FLOW_OK;
}

// Gives the sample width that goes into the sound format. The table knows more names than the
// audio caps admit; those three, S32LE, S16LE and S8, give 32, 16 and 8.
int audio_bits(const gchar* format)
{
    static const struct {
        const char* name;
        int bits;
    } table[] = {{"S8", 8}, {"S16LE", 16}, {"S16BE", 16}, {"S24LE", 24}, {"S24BE", 24}, {"S32LE", 32}, {"S32BE", 32}};
    for (const auto& e : table)
        if (std::strcmp(format, e.name) == 0)
            return e.bits;
    // An unlisted name is treated as 16-bit rather than refused.
    return 16;
}

GstFlowReturn gst_pad_audio_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer)
{
    if (buffer == nullptr)
        return GST_FLOW_ERROR;
    buffer_ptr buf(buffer);
    vt_renderer* engine = engine_of(parent);
    if (engine == nullptr)
        return GST_FLOW_ERROR;
    caps_ptr caps(gst_pad_get_current_caps(pad));
    if (!caps || gst_caps_is_empty(caps.get()))
        return GST_FLOW_ERROR;
    GstStructure* s = gst_caps_get_structure(caps.get(), 0);
    if (s == nullptr)
        return GST_FLOW_ERROR;
    const gchar* format = gst_structure_get_string(s, "format");
    gint rate = 0, channels = 0;
    // The channel count is stored in 16 bits below, so larger values are refused before the cast:
    // 65537 would otherwise turn into 1. Zero or negative rates and counts fail here too.
    if (format == nullptr || !gst_structure_get_int(s, "rate", &rate) ||
        !gst_structure_get_int(s, "channels", &channels) || rate <= 0 || channels <= 0 || channels > 0xFFFF)
        return GST_FLOW_ERROR;
    const VTSDK::VTSoundFormat sound_format(0, static_cast<std::uint32_t>(rate),
                                            static_cast<std::uint16_t>(audio_bits(format)),
                                            static_cast<std::uint16_t>(channels));
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime end = end_of(buffer);
    const GstClockTime dts = GST_BUFFER_DTS(buffer);
    mapped map(buffer);
    if (!map.ok())
        return GST_FLOW_ERROR;
    // The pad's record stays alive while this buffer is handled, also when
    // the pad is being removed meanwhile.
    const std::shared_ptr<_vt_audio_pad> record = engine->find_audio_pad(pad);
    // A pad without a record is on its way out. The buffer is dropped with OK, so upstream does
    // not see an error for a line that was removed on purpose.
    if (!record)
        return GST_FLOW_OK;
    // The wait tied to the pictures' flush comes first, and the line's own hold is entered only if
    // that one succeeds. Either one returning false ends the call with FLUSHING. The failure test
    // follows the holds, so a run that failed while this thread was held is still noticed.
    if (!engine->hold_for_pictures_flush(pad, *record, pts) ||
        !engine->hold_upstream(pad, record->hold, static_cast<int>(record->nIndex)))
        return GST_FLOW_FLUSHING;
    if (engine->failed())
        return GST_FLOW_ERROR;
    // Describes the mapped bytes in the format taken from the caps; the record's own converter
    // then turns them into what the engine is given. That converter belongs to this line, which is
    // another reason to keep the record alive until the end.
    const VTSDK::VTSound sound(map.data(), map.size(), sound_format);
    const VTSDK::VTSound& line = record->converter.convert(sound);
    // An empty conversion result is not an error: nothing is added and the stream goes on.
    if (line.size() == 0)
        return GST_FLOW_OK;
    engine->add_audio_frame(*record, pts, end, dts, line);
    return GST_FLOW_OK;
}

// Teletext is not held back as pictures and sound are: a failed engine is refused at once, and
// otherwise the bytes go straight to the engine with their start and end times. The caps are not
// consulted.
GstFlowReturn gst_pad_teletext_chain(GstPad*, GstObject* parent, GstBuffer* buffer)
{
    if (buffer == nullptr)
        return GST_FLOW_ERROR;
    buffer_ptr buf(buffer);
    vt_renderer* engine = engine_of(parent);
    if (engine == nullptr || engine->failed())
        return GST_FLOW_ERROR;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime end = end_of(buffer);
    mapped map(buffer);
    if (!map.ok())
        return GST_FLOW_ERROR;
    engine->add_teletext_frame(pts, end, map.data(), map.size());
    return GST_FLOW_OK;
}

GstFlowReturn gst_pad_scte35_chain(GstPad*, GstObject* parent, GstBuffer* buffer)
{
    if (buffer == nullptr)
        return GST_FLOW_ERROR;
    buffer_ptr buf(buffer);
    vt_renderer* engine = engine_of(parent);
    if (engine == nullptr || engine->failed())
        return GST_FLOW_ERROR;
    mapped map(buffer);
    if (!map.ok())
        return GST_FLOW_ERROR;
    // The message is passed on without times; the buffer's pts and duration are not read on this
    // path.
    engine->add_scte35_frame(map.data(), map.size());
    return GST_FLOW_OK;
}

GstFlowReturn gst_pad_vbi_chain(GstPad*, GstObject* parent, GstBuffer* buffer)
{
    if (buffer == nullptr)
        return GST_FLOW_ERROR;
    buffer_ptr buf(buffer);
    vt_renderer* engine = engine_of(parent);
    if (engine == nullptr || engine->failed())
        return GST_FLOW_ERROR;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime end = end_of(buffer);
    // The meta belongs to the buffer, so the time code pointer handed over below is valid only
    // while buf is held. A buffer without the meta is still accepted, and the engine then gets a
    // null time code.
    const GstVideoTimeCodeMeta* meta = gst_buffer_get_video_time_code_meta(buffer);
    mapped map(buffer);
    if (!map.ok()) {
        std::printf("vt_kr_renderer: if (FALSE == gst_buffer_map(pBuf.get(), &map_mam, GST_MAP_READ))\n");
        return GST_FLOW_ERROR;
    }
    engine->add_vbi_frame(pts, end, map.data(), map.size(), meta ? &meta->tc : nullptr);
    return GST_FLOW_OK;
}

}  // namespace

// ---- pad management ---------------------------------------------------------------------

GstPad* vt_renderer::make_pad(GstStaticPadTemplate* templ, const char* name, int kind)
{
    // The call returns a reference to the template. The new pad takes its own, so this one is
    // dropped right after the pad is made. The pad is returned with a floating reference, which
    // the caller has to sink or give to the element.
    GstPadTemplate* t = gst_static_pad_template_get(templ);
    GstPad* pad = gst_pad_new_from_template(t, name);
    gst_object_unref(t);
    struct functions {
        GstPadEventFunction event;
        GstPadChainFunction chain;
        GstPadLinkFunction link;
        GstPadUnlinkFunction unlink;
    };
    // One row for each pad_kind, in the same order. A new kind needs its row at the matching
    // place, or a pad would run the functions of another stream type.
    static const functions table[] = {
        {gst_pad_video_sink_event, gst_pad_video_chain, gst_pad_video_link, gst_pad_video_unlink},
        {gst_pad_audio_sink_event, gst_pad_audio_chain, gst_pad_audio_link, gst_pad_audio_unlink},
        {gst_pad_teletext_event, gst_pad_teletext_chain, gst_pad_teletext_link, gst_pad_teletext_unlink},
        {gst_pad_scte35_event, gst_pad_scte35_chain, gst_pad_scte35_link, gst_pad_scte35_unlink},
        {gst_pad_vbi_event, gst_pad_vbi_chain, gst_pad_vbi_link, gst_pad_vbi_unlink},
    };
    // kind is not range-checked, so callers must pass a pad_kind value.
    const functions& f = table[kind];
    gst_pad_set_event_function(pad, GST_DEBUG_FUNCPTR(f.event));
    gst_pad_set_chain_function(pad, GST_DEBUG_FUNCPTR(f.chain));
    gst_pad_set_link_function(pad, GST_DEBUG_FUNCPTR(f.link));
    gst_pad_set_unlink_function(pad, GST_DEBUG_FUNCPTR(f.unlink));
    GST_OBJECT_FLAG_SET(pad, GST_PAD_FLAG_PROXY_CAPS);
    return pad;
}

bool vt_renderer::add_pad(GstPad* pad)
{
    // The element takes over a floating pad here, or adds a reference to one already sunk. The
    // result is false without an element or a pad, and also when the element refuses the pad, for
    // instance because the name is already in use.
    return m_pElement && pad && gst_element_add_pad(GST_ELEMENT(m_pElement), pad);
}

bool vt_renderer::remove_pad(GstPad* pad)
{
    return m_pElement && pad && gst_element_remove_pad(GST_ELEMENT(m_pElement), pad);
}

// The engine keeps a reference of its own on the single pads, so that a pad
// taken out by a "use_vbi" switch can be put back as the same object.
bool vt_renderer::create_video_pad()
{
    // Sinking the floating reference makes it the engine's own, and add_pad then gives the element
    // a second one. Removal from the element drops just the second.
    m_video_pad.pad = GST_PAD(gst_object_ref_sink(make_pad(&engine_video_template, "sink_video", kVideo)));
    return add_pad(m_video_pad.pad);
}

bool vt_renderer::create_teletext_pad()
{
    m_teletext_pad.pad = GST_PAD(gst_object_ref_sink(make_pad(&engine_teletext_template, "sink_teletext", kTeletext)));
    return add_pad(m_teletext_pad.pad);
}

bool vt_renderer::create_scte35_pad()
{
    m_scte35_pad.pad = GST_PAD(gst_object_ref_sink(make_pad(&engine_scte35_template, "sink_scte35", kScte35)));
    return add_pad(m_scte35_pad.pad);
}

bool vt_renderer::create_vbi_pad(bool add)
{
    m_vbi_pad.pad = GST_PAD(gst_object_ref_sink(make_pad(&engine_vbi_template, "sink_vbi", kVbi)));
    // Without add, the pad is made and kept but stays off the element until update_vbi_pad swaps
    // it in.
    return add ? add_pad(m_vbi_pad.pad) : true;
}

bool vt_renderer::create_audio_pad(unsigned index)
{
    auto record = std::make_shared<_vt_audio_pad>();
    const std::string name = "src_audio" + std::to_string(index);
    // The reference stays floating, unlike that of the single pads. The element becomes the owner
    // when the pad is added, so an audio pad is not kept for reuse after its removal.
    record->pad = make_pad(&engine_audio_template, name.c_str(), kAudio);
    record->nIndex = index;
    {
        // The record is listed before the pad is added, so the first buffer to reach the pad
        // already finds its line. The lock covers just the list and is free again when the element
        // is called.
        std::lock_guard<std::mutex> lock(m_csPads);
        m_list_audio_pad.push_back(record);
    }
    add_pad(record->pad);
    return true;
}

void vt_renderer::delete_audio_pad()
{
    std::shared_ptr<_vt_audio_pad> record;
    {
        std::lock_guard<std::mutex> lock(m_csPads);
        if (m_list_audio_pad.empty())
            return;
        // This copy keeps the record alive after it leaves the list; the pad pointer is still
        // needed below, once the lock has been released.
        record = m_list_audio_pad.back();
        m_list_audio_pad.pop_back();
    }
    // Out of the list first: a buffer arriving meanwhile finds no line and is
    // dropped. Removing the pad releases it.
    remove_pad(record->pad);
}

bool vt_renderer::update_audio_pad(unsigned count)
{
    if (m_pElement == nullptr)
        return false;
    // Makes the whole change one step against other pad changes. The helpers lock m_csPads for
    // themselves inside it, so the order is m_csPadChange first, then m_csPads. Taking m_csPads
    // here instead would lock up in audio_pad_count, as the mutex is not recursive.
    std::lock_guard<std::mutex> change(m_csPadChange);
    // Lines go from the back, so the remaining indexes stay 0 to count - 1 without gaps. Going
    // from 4 lines to 2 removes index 3 and then 2.
    while (audio_pad_count() > count)
        delete_audio_pad();
    // The current count is the next free index: going from 2 lines to 4 creates 2 and then 3. With
    // an equal count neither loop runs.
    while (audio_pad_count() < count)
        create_audio_pad(static_cast<unsigned>(audio_pad_count()));
    return true;
}

bool vt_renderer::update_vbi_pad(bool use_vbi)
{
    if (m_pElement == nullptr)
        return false;
    std::lock_guard<std::mutex> change(m_csPadChange);
    // A repeated request must end here: the pads are already in place, and adding a pad that has a
    // parent fails.
    if (use_vbi == m_bUseVBI.load())
        return true;
    if (use_vbi) {
        // VBI takes the place of both SCTE-35 and teletext. The removed pads lose their links but
        // live on through the engine's references, so the other branch can add the same objects
        // again. Video and audio pads are not touched.
        remove_pad(m_scte35_pad.pad);
        remove_pad(m_teletext_pad.pad);
        add_pad(m_vbi_pad.pad);
    } else {
        remove_pad(m_vbi_pad.pad);
        add_pad(m_scte35_pad.pad);
        add_pad(m_teletext_pad.pad);
    }
    // Set after the swap, so code reading the flag without the lock does not see the new mode
    // before the pads have been exchanged.
    m_bUseVBI = use_vbi;
    return true;
}

std::size_t vt_renderer::audio_pad_count() const
{
    std::lock_guard<std::mutex> lock(m_csPads);
    return m_list_audio_pad.size();
}

std::shared_ptr<_vt_audio_pad> vt_renderer::find_audio_pad(GstPad* pad) const
{
    // Matches by pointer and returns a shared copy, so the caller can go on using the record after
    // the lock is gone and even after the line is deleted. An unknown pad gives null.
    std::lock_guard<std::mutex> lock(m_csPads);
    for (const auto& record : m_list_audio_pad)
        if (record->pad == pad)
            return record;
    return nullptr;
}

bool vt_renderer::isConnect(GstPad* pad) const
{
    if (pad == nullptr)
        return false;
    GstPad* peer = gst_pad_get_peer(pad);
    if (peer == nullptr)
        return false;
    // The peer was returned with a reference of its own; without this release each query would
    // leak one.
    gst_object_unref(peer);
    return true;
}

std::uint32_t vt_renderer::linked_audio_lines() const
{
    std::list<std::shared_ptr<_vt_audio_pad>> pads;
    {
        std::lock_guard<std::mutex> lock(m_csPads);
        // Copying the list keeps the lock short: the peer queries run without it, and the shared
        // pointers hold the records meanwhile. The answer is a snapshot, since links can change
        // during the loop.
        pads = m_list_audio_pad;
    }
    std::uint32_t lines = 0;
    for (const auto& record : pads)
        if (record->nIndex < 32 && isConnect(record->pad))
            lines |= 1u << record->nIndex;
    return lines;
}

bool vt_renderer::isAudioConnect() const
{
    std::list<std::shared_ptr<_vt_audio_pad>> pads;
    {
        std::lock_guard<std::mutex> lock(m_csPads);
        pads = m_list_audio_pad;
    }
    // Stops at the first linked line. Unlike the mask above, this also counts lines with an index
    // of 32 or more.
    for (const auto& record : pads)
        if (isConnect(record->pad))
            return true;
    return false;
}
