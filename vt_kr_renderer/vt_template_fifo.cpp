#include "vt_kr_renderer/vt_template_fifo.h"

#include <cstring>

#include <glib.h>

#include "vt_kr_renderer/vt_frame_clock.h"

vt_template_fifo::vt_template_fifo(vt_renderer_statistics& owner, vt_template_statistics& statistics)
    : m_owner(owner), m_statistics(statistics)
{
}

bool vt_template_fifo::init(float fps)
{
    m_fps = fps;
    return true;
}

bool vt_template_fifo::alloc(std::uint64_t nFrame)
{
    for (std::uint64_t i = 0; i < nFrame; ++i)
        m_free_fifo.push_back(std::make_shared<vt_fifo_item>());
    return true;
}

void vt_template_fifo::clear()
{
    m_fifo.clear();
    m_free_fifo.clear();
    m_last_input_frame = 0;
    m_bHasInput = false;
}

void vt_template_fifo::reset()
{
    m_free_fifo.splice(m_free_fifo.end(), m_fifo);
    m_last_input_frame = 0;
    m_bHasInput = false;
}

namespace {

void put_bytes(vt_template_fifo::vt_fifo_item& item, std::size_t at, const std::uint8_t* p, std::size_t n)
{
    if (item.pData.size() < at + n)
        item.pData.resize(at + n);
    std::memcpy(item.pData.data() + at, p, n);
    item.nLength = at + n;
}

}  // namespace

bool vt_template_fifo::add_data(bool bTimed, std::uint64_t ptsStart, std::uint64_t, const std::uint8_t* pData,
                                std::size_t size, const GstVideoTimeCode* pTimeCode)
{
    if (pData == nullptr || size == 0)
        return true;
    if (!bTimed) {
        if (!m_fifo.empty()) {
            vt_fifo_item& last = *m_fifo.back();
            put_bytes(last, last.nLength, pData, size);
        }
        return true;
    }
    m_statistics.nSampleArrivalTime = ptsStart;
    if (m_free_fifo.empty()) {
        m_owner.set_text(m_statistics.strLastError, "No place in gst fifo.");
        return false;
    }
    // Move the node itself: the queue never allocates.
    m_fifo.splice(m_fifo.end(), m_free_fifo, std::prev(m_free_fifo.end()));
    vt_fifo_item& item = *m_fifo.back();
    item.nLength = 0;
    item.timecode = vt_timecode{};
    put_bytes(item, 0, pData, size);

    // Packets whose stamps wander by up to two frames keep consecutive
    // numbers; the first after a restart takes its own.
    const std::int64_t n = vt_frame_clock::pts_to_image_number(ptsStart, m_fps);
    if (!m_bHasInput) {
        m_last_input_frame = static_cast<std::uint64_t>(n);
        m_bHasInput = true;
    } else {
        m_last_input_frame += 1;
        const std::int64_t d = n - static_cast<std::int64_t>(m_last_input_frame);
        if (d > 2 || d < -2)
            m_last_input_frame = static_cast<std::uint64_t>(n);
    }
    item.index = m_last_input_frame;

    if (pTimeCode) {
        item.timecode.bValid = true;
        item.timecode.timecode = convert_gst_timecode_to_v4l2_timecode(*pTimeCode);
        gchar* text = gst_video_time_code_to_string(pTimeCode);
        if (text) {
            m_owner.set_text(m_statistics.strTimecode, text);
            g_free(text);
        }
    }
    update_fullness();
    return true;
}

void vt_template_fifo::map_data(std::uint64_t nIndex, std::vector<std::uint8_t>& vData, vt_timecode* pTimecode)
{
    while (!m_fifo.empty()) {
        vt_fifo_item& item = *m_fifo.front();
        if (item.index < nIndex) {
            m_free_fifo.splice(m_free_fifo.end(), m_fifo, m_fifo.begin());
            m_statistics.nSkippedSample.add(1);
            update_fullness();
            continue;
        }
        if (item.index == nIndex) {
            vData.assign(item.pData.data(), item.pData.data() + item.nLength);
            if (pTimecode)
                *pTimecode = item.timecode;
            m_free_fifo.splice(m_free_fifo.end(), m_fifo, m_fifo.begin());
            m_statistics.nSampleRenderTime = vt_frame_clock::number_to_pts(nIndex, m_fps);
            update_fullness();
        }
        return;
    }
}

void vt_template_fifo::update_fullness()
{
    if (m_fifo.empty())
        return;
    const std::uint64_t a = m_fifo.front()->index;
    const std::uint64_t b = m_fifo.back()->index;
    const std::uint64_t span = a > b ? a - b : b - a;
    m_statistics.nFifoFullness = static_cast<std::int64_t>(vt_frame_clock::number_to_pts(span, m_fps));
}
