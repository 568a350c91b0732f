#include "vt_kr_capture/vt_idr_inserter.h"

#include <libklvanc/vanc.h>

#include <cstring>

namespace {

// SCTE-104 splice_insert_type values.
constexpr uint32_t kSpliceStartNormal = 1;
constexpr uint32_t kSpliceStartImmediate = 2;
constexpr uint32_t kSpliceEndNormal = 3;
constexpr uint32_t kSpliceEndImmediate = 4;
constexpr uint32_t kSpliceCancel = 5;

// Bounds the downstream walk: a graph looped back on itself must not
// recurse without end.
constexpr int kMaxDepth = 256;

const char* const kEncoderFactory = "vtmcavcencoder";
const char* const kChapterList = "chapter-list";

unsigned long to_frames(double value)
{
    return value > 0 ? (unsigned long)value : 0;
}

}  // namespace

vt_idr_inserter::~vt_idr_inserter()
{
    stop_inspector();
}

void vt_idr_inserter::start_inspector(GstPad* pPad, double dFps)
{
    m_dFps = dFps;
    find_encoders(pPad);
}

void vt_idr_inserter::stop_inspector()
{
    for (GstElement* e : m_listAvcEncoder)
        gst_object_unref(e);
    m_listAvcEncoder.clear();
}

bool vt_idr_inserter::is_mc_avc_encoder(GstElement* pElement)
{
    if (!pElement)
        return false;
    GstElementFactory* factory = gst_element_get_factory(pElement);
    if (!factory)
        return false;
    const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    return name && std::strcmp(name, kEncoderFactory) == 0;
}

void vt_idr_inserter::find_encoders(GstPad* pPad)
{
    find_encoders(pPad, 0);
}

void vt_idr_inserter::find_encoders(GstPad* pPad, int depth)
{
    if (!pPad || depth > kMaxDepth || !gst_pad_is_linked(pPad))
        return;
    GstPad* peer = gst_pad_get_peer(pPad);
    // Into a bin: its ghost sink pad stands for the pad of an element inside.
    while (peer && GST_IS_GHOST_PAD(peer)) {
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(peer));
        gst_object_unref(peer);
        peer = target;
    }
    if (!peer)
        return;
    GstObject* parent = gst_object_get_parent(GST_OBJECT(peer));
    gst_object_unref(peer);
    if (!parent)
        return;
    // Out of a bin: an inner element's source pad is linked to the internal
    // pad of the bin's ghost source pad, whose parent is that ghost pad.
    if (GST_IS_PAD(parent)) {
        find_encoders(GST_PAD(parent), depth + 1);
        gst_object_unref(parent);
        return;
    }
    if (!GST_IS_ELEMENT(parent)) {
        gst_object_unref(parent);
        return;
    }
    GstElement* element = GST_ELEMENT(parent);
    if (is_mc_avc_encoder(element)) {
        m_listAvcEncoder.push_back(element);  // keeps the reference
        return;
    }
    GstIterator* it = gst_element_iterate_src_pads(element);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        find_encoders(GST_PAD(g_value_get_object(&item)), depth + 1);
        g_value_reset(&item);
    }
    if (G_IS_VALUE(&item))
        g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(element);
}

unsigned long vt_idr_inserter::convert_to_frame(unsigned short pre_roll_time) const
{
    return to_frames(pre_roll_time * m_dFps / 1000.0 + 0.499);
}

unsigned long vt_idr_inserter::brk_duration_to_frame(unsigned short duration) const
{
    return to_frames(duration * m_dFps / 10.0 + 0.499);
}

void vt_idr_inserter::set_record(const chapter_entry (&record)[3])
{
    for (GstElement* e : m_listAvcEncoder)
        g_object_set(e, kChapterList, &record, NULL);
}

void vt_idr_inserter::setEncoderIDR(unsigned long, unsigned long nFrameIndex)
{
    const chapter_entry record[3] = {{(uint32_t)nFrameIndex, cKindIDR}, {cNoFrame, 0}, {cNoFrame, 0}};
    set_record(record);
}

void vt_idr_inserter::setEncoderIDR(unsigned long, unsigned long nInFrameIndex, unsigned long nOutFrameIndex)
{
    const chapter_entry record[3] = {
        {(uint32_t)nInFrameIndex, cKindIDR}, {(uint32_t)nOutFrameIndex, cKindIDR}, {cNoFrame, 0}};
    set_record(record);
}

void vt_idr_inserter::setEncoderCancel()
{
    const chapter_entry record[3] = {{cNoFrame, 0}, {cNoFrame, 0}, {cNoFrame, 0}};
    set_record(record);
}

void vt_idr_inserter::force_encoder_idr(unsigned long nFrameIndex, const klvanc_splice_request_data* pSrd)
{
    if (!pSrd)
        return;
    unsigned long in = 0;
    switch (pSrd->splice_insert_type) {
    case kSpliceCancel:
        setEncoderCancel();
        return;
    case kSpliceStartNormal:
    case kSpliceEndNormal:
        in = nFrameIndex + convert_to_frame(pSrd->pre_roll_time);
        break;
    case kSpliceStartImmediate:
    case kSpliceEndImmediate:
        in = nFrameIndex;
        break;
    default:
        return;
    }
    if (pSrd->auto_return_flag == 1 && pSrd->brk_duration != 0)
        setEncoderIDR(nFrameIndex, in, in + brk_duration_to_frame(pSrd->brk_duration));
    else
        setEncoderIDR(nFrameIndex, in);
}
