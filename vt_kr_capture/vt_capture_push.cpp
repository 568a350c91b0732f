// The frame pushes of the video threads: video (fields woven), VBI lines with
// their time code, teletext and SCTE-104, each from a pooled buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "vt_kr_capture/vt_capture.h"
#include "vt_shared/vt_board_time_meta.h"
#include "vt_shared/vt_board_timing.h"
#include "vt_shared/vt_console_limit.h"

namespace {

// The stamps of video, VBI and teletext buffers: the frame's times and
// number. The DTS stays in the stream's time (muxers order by it, sinks
// sync on it); the board time goes in its meta. A pooled buffer may carry
// the private flag or the meta of an earlier use: both go when the frame
// has no board time.
void stamp_frame(GstBuffer* buffer, const vt_capture_frame& frame, bool board_time)
{
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_LIVE);
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DTS_IS_KRExtHWTime);
    GST_BUFFER_PTS(buffer) = frame.ptsStart;
    GST_BUFFER_DTS(buffer) = frame.ptsStart;
    GST_BUFFER_DURATION(buffer) = frame.ptsStop - frame.ptsStart;
    GST_BUFFER_OFFSET(buffer) = frame.nSeq;
    GST_BUFFER_OFFSET_END(buffer) = frame.nSeq + 1;
    if (board_time && frame.hwTime != 0)
        vt_set_board_time(buffer, frame.hwTime);
    else
        vt_clear_board_time(buffer);
}

// Copies the rows of `src` into every `step`-th row of the mapped frame from
// row `first`, as far as both the mapping and the source reach.
void copy_rows(uint8_t* dst, size_t dst_size, size_t dst_stride, int first, size_t step, const VTSDK::VTImage& src,
               size_t line_bytes)
{
    const uint8_t* s = src.data();
    const int stride = src.stride();
    if (!s || stride <= 0 || static_cast<size_t>(src.width()) * 2 < line_bytes)
        return;
    const size_t src_size = static_cast<size_t>(std::max(src.size(), 0));
    const size_t rows = static_cast<size_t>(std::max(src.height(), 0));
    for (size_t r = 0; r < rows; ++r) {
        const size_t at = (step * r + static_cast<size_t>(first)) * dst_stride;
        const size_t from = r * static_cast<size_t>(stride);
        if (at + line_bytes > dst_size || from + line_bytes > src_size)
            break;
        std::memcpy(dst + at, s + from, line_bytes);
    }
}

// Says in the buffer's GstVideoMeta how its rows lie, when it has one (a
// pooled buffer keeps the meta of its last use) or when `add` asks for one.
// The meta is kept with the pooled buffer, so steady streaming adds none.
void describe_rows(GstBuffer* buffer, int width, int height, size_t stride, bool add)
{
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    if (!meta && add) {
        gsize offset[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        meta =
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_UYVY,
                                           static_cast<guint>(width), static_cast<guint>(height), 1, offset, strides);
        if (meta)
            meta->meta.flags = static_cast<GstMetaFlags>(meta->meta.flags | GST_META_FLAG_POOLED);
    }
    if (!meta)
        return;
    meta->format = GST_VIDEO_FORMAT_UYVY;
    meta->width = static_cast<guint>(width);
    meta->height = static_cast<guint>(height);
    meta->n_planes = 1;
    meta->offset[0] = 0;
    meta->stride[0] = static_cast<gint>(stride);
}

// A pool set flushing by a stop in progress: its empty hands are no fault.
bool stopping(const std::shared_ptr<GstBufferPool>& pool)
{
    return pool && GST_BUFFER_POOL_IS_FLUSHING(pool.get());
}

}  // namespace

bool vt_capture::push_image(vt_capture_frame& frame, vt_capture_frame& frame2)
{
    if (!isConnect(m_video_pad.pad))
        return false;
    GstBuffer* buffer = get_free_buffer(m_pVideoBufferPool);
    if (!buffer && stopping(m_pVideoBufferPool))
        return false;
    if (!buffer) {
        m_statistics.m_video.set_last_error("No free buffers in the buffer pool");
        if (m_logVideoPool.pass())
            std::printf("vtkrcapture: No free buffers in the buffer pool\n");
        return false;
    }
    m_logVideoPool.reset();
    buffer = gst_buffer_make_writable(buffer);
    stamp_frame(buffer, frame, true);

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return false;
    }
    size_t size = 0;
    const int width = std::max(frame.image.width(), 0);
    const size_t line = 2u * static_cast<size_t>(width);
    size_t stride = line;
    size_t rows = 0;
    if (frame2.bValid) {
        // Both fields woven into one frame: the first in the even rows.
        rows = 2u * static_cast<size_t>(std::max(frame.image.height(), 0));
        copy_rows(map.data, map.size, line, 0, 2, frame.image, line);
        copy_rows(map.data, map.size, line, 1, 2, frame2.image, line);
        size = std::min(line * rows, map.size);
    } else {
        const uint8_t* src = frame.image.data();
        const size_t src_stride = static_cast<size_t>(std::max(frame.image.stride(), 0));
        rows = static_cast<size_t>(std::max(frame.image.height(), 0));
        if (!src) {
            size = 0;
        } else if (src_stride == line || m_bVideoMeta) {
            // Rows as the node laid them out; padded ones go with a meta
            // that gives their stride.
            stride = src_stride;
            size = std::min<size_t>(static_cast<size_t>(std::max(frame.image.size(), 0)), map.size);
            std::memcpy(map.data, src, size);
        } else {
            // The caps state no stride: without the meta the rows must be
            // packed, or every row after the first shifts by the padding.
            copy_rows(map.data, map.size, line, 0, 1, frame.image, line);
            size = std::min(line * rows, map.size);
        }
    }
    gst_buffer_unmap(buffer, &map);
    gst_buffer_resize(buffer, 0, static_cast<gssize>(size));
    describe_rows(buffer, width, static_cast<int>(rows), stride, stride != line);

    if (!send_new_segment(m_video_pad.pad, m_send_video_new_segment, m_pVideoSegment, GST_BUFFER_PTS(buffer),
                          m_video_fifo)) {
        gst_buffer_unref(buffer);
        return false;
    }
    // The index of this picture among those the run handed on: the frame
    // an encoder downstream counts it as.
    m_idr_inserter.force_encoder_idr(m_nPicturesQueued, frame.pSrdScte104);
    m_alarms_manager.video_event();
    // The picture sender pushes it; picture_pushed counts it, or tells why
    // it was refused.
    if (!m_video_fifo.add_sample(m_video_pad.pad, buffer)) {
        gst_buffer_unref(buffer);
        return false;
    }
    ++m_nPicturesQueued;
    return true;
}

bool vt_capture::push_vbi(vt_capture_frame& frame, vt_capture_frame& frame2)
{
    if (!isConnect(m_vbi_pad.pad))
        return false;
    GstBuffer* buffer = get_free_buffer(m_pVbiBufferPool);
    if (!buffer && stopping(m_pVbiBufferPool))
        return false;
    if (!buffer) {
        m_statistics.m_vbi.set_last_error("No free buffers in the buffer pool");
        if (m_logVbiPool.pass())
            std::printf("vtkrcapture: No free buffers in the buffer pool\n");
        return false;
    }
    m_logVbiPool.reset();
    buffer = gst_buffer_make_writable(buffer);
    stamp_frame(buffer, frame, true);

    const v4l2_timecode* tc = nullptr;
    if (frame.bTimecode)
        tc = &frame.timecode;
    else if (frame2.bValid && frame2.bTimecode)
        tc = &frame2.timecode;
    m_statistics.m_vbi.set_timecode(tc);
    if (tc) {
        const std::shared_ptr<GstVideoTimeCode> gtc = get_next_time_coder();
        if (gtc) {
            convert_v4l2_timecode_to_gst_video_timecode(*tc, gtc.get(), vt_board_exact_rate(get_mode()));
            // Counted over the run: a board that sends a bad time code
            // now and then is no louder than one that always does.
            if (gst_video_time_code_is_valid(gtc.get()))
                gst_buffer_add_video_time_code_meta(buffer, gtc.get());
            else if (m_logTimeCode.pass())
                std::printf("vtkrcapture: gst_video_time_code_is_valid() == false\n");
        }
    }

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return false;
    }
    size_t copied = 0;
    if (frame.pVBIData) {
        copied = std::min(frame.nVBISize, map.size);
        std::memcpy(map.data, frame.pVBIData, copied);
    }
    if (frame2.bValid && frame2.pVBIData && copied < map.size) {
        const size_t more = std::min(frame2.nVBISize, map.size - copied);
        std::memcpy(map.data + copied, frame2.pVBIData, more);
        copied += more;
    }
    gst_buffer_unmap(buffer, &map);
    m_alarms_manager.vbi_event();
    gst_buffer_resize(buffer, 0, static_cast<gssize>(copied));

    if (!send_new_segment(m_vbi_pad.pad, m_send_vbi_new_segment, m_pVbiSegment, GST_BUFFER_PTS(buffer), m_video_fifo) ||
        !m_video_fifo.add_sample(m_vbi_pad.pad, buffer)) {
        gst_buffer_unref(buffer);
        return false;
    }
    return true;
}

bool vt_capture::push_data(GstPad* pad, std::atomic<bool>& flag, std::shared_ptr<GstSegment>& segment,
                           std::shared_ptr<GstBufferPool>& pool, const vt_capture_frame& frame, const uint8_t* data,
                           size_t size, bool numbered)
{
    GstBuffer* buffer = get_free_buffer(pool);
    if (!buffer)
        return false;
    buffer = gst_buffer_make_writable(buffer);
    stamp_frame(buffer, frame, false);
    if (!numbered) {
        GST_BUFFER_OFFSET(buffer) = 0;
        GST_BUFFER_OFFSET_END(buffer) = 0;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return false;
    }
    const size_t copied = std::min(size, map.size);
    std::memcpy(map.data, data, copied);
    gst_buffer_unmap(buffer, &map);
    // The buffer says only what it carries.
    gst_buffer_resize(buffer, 0, static_cast<gssize>(copied));
    if (!send_new_segment(pad, flag, segment, GST_BUFFER_PTS(buffer), m_video_fifo) ||
        !m_video_fifo.add_sample(pad, buffer)) {
        gst_buffer_unref(buffer);
        return false;
    }
    return true;
}

bool vt_capture::push_teletext(vt_capture_frame& frame)
{
    if (!isConnect(m_teletext_pad.pad) || !frame.is_has_teletext())
        return false;
    if (!push_data(m_teletext_pad.pad, m_send_teletext_new_segment, m_pTeletextSegment, m_pTeletextBufferPool, frame,
                   frame.pDVBTeletextData, frame.nDVBTeletextSize, true))
        return false;
    m_alarms_manager.teletext_event();
    return true;
}

bool vt_capture::push_scte104(vt_capture_frame& frame)
{
    if (!isConnect(m_scte104_pad.pad) || !frame.is_has_scte_104())
        return false;
    return push_data(m_scte104_pad.pad, m_send_scte104_new_segment, m_pScte104Segment, m_pScte104BufferPool, frame,
                     frame.pScte104Data, frame.nScte104Size, false);
}

std::shared_ptr<GstVideoTimeCode> vt_capture::get_next_time_coder()
{
    if (m_listGstVideoTimeCode.empty())
        return {};
    const std::shared_ptr<GstVideoTimeCode>& tc =
        m_listGstVideoTimeCode[m_nGstVideoTimeCodeIndex % m_listGstVideoTimeCode.size()];
    ++m_nGstVideoTimeCodeIndex;
    return tc;
}

void vt_capture::convert_v4l2_timecode_to_gst_video_timecode(const v4l2_timecode& tc, GstVideoTimeCode* gtc,
                                                             const vt_board_rate& rate)
{
    if (!gtc)
        return;
    gtc->hours = tc.hours;
    gtc->minutes = tc.minutes;
    gtc->seconds = tc.seconds;
    gtc->frames = tc.frames;
    gtc->field_count = 0;
    // The whole frame rates a V4L2 time code type names; others keep the
    // time code's own configuration.
    static constexpr struct {
        std::uint32_t type;
        gint fps;
    } kRates[] = {{V4L2_TC_TYPE_24FPS, 24},
                  {V4L2_TC_TYPE_25FPS, 25},
                  {V4L2_TC_TYPE_30FPS, 30},
                  {V4L2_TC_TYPE_50FPS, 50},
                  {V4L2_TC_TYPE_60FPS, 60}};
    bool reduced = false;
    for (const auto& r : kRates)
        if (tc.type == r.type) {
            // 29.97 counts 30 frames a second: the meta carries the rate the
            // frames really run at, as the caps do.
            reduced = rate.den == 1001 && rate.num == r.fps * 1000;
            gtc->config.fps_n = reduced ? rate.num : r.fps;
            gtc->config.fps_d = reduced ? rate.den : 1;
        }
    // Drop-frame counting exists for 29.97 and 59.94 only.
    const bool drop = reduced && (tc.flags & V4L2_TC_FLAG_DROPFRAME) && rate.num % 30000 == 0;
    gtc->config.flags = drop ? GST_VIDEO_TIME_CODE_FLAGS_DROP_FRAME : GST_VIDEO_TIME_CODE_FLAGS_NONE;
    if (gtc->config.latest_daily_jam) {
        g_date_time_unref(gtc->config.latest_daily_jam);
        gtc->config.latest_daily_jam = nullptr;
    }
}
