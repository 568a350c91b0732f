#include "vt_kr_renderer/vt_video_fifo.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "vt_kr_renderer/vt_alarms_dispatcher.h"
#include "vt_kr_renderer/vt_frame_clock.h"
#include "vtcore/vtglobal.h"

using vt_frame_clock::number_to_pts;
using vt_frame_clock::pts_to_image_number;

vt_video_fifo::vt_video_fifo(vt_video_statistics& statistics, vt_alarms_dispatcher& dispatcher)
    : m_statistics(statistics), m_dispatcher(dispatcher)
{
}

void vt_video_fifo::init(float fps, VTSDK::VTEnumFormats format, const VTSDK::VTSize& size, VTSDK::VTFieldOrder order)
{
    m_fps = fps;
    m_video_format = format;
    m_video_size = size;
    m_order = order;
    m_nRealPTS = ~std::uint64_t{0};
}

namespace {

// Every slot converts through one engine, made with the slots: a slot that
// made its own on its first picture would allocate while streaming. Only
// the streaming thread converts into slots, so they can share it.
std::shared_ptr<vt_video_fifo::vt_fifo_item> make_slot(const VTSDK::VTSize& size, VTSDK::VTFieldOrder order,
                                                       VTSDK::VTEnumFormats format, VTSDK::VTImage& engine)
{
    auto item = std::make_shared<vt_video_fifo::vt_fifo_item>();
    item->image.InitImage(size, order, format);
    engine.createEngine();
    item->image.setEngine(engine.getEngine());
    return item;
}

}  // namespace

bool vt_video_fifo::alloc(std::uint64_t nFrame)
{
    clear();
    VTSDK::VTImage engine;
    for (std::uint64_t i = 0; i < nFrame; ++i)
        m_free_video_fifo.push_back(make_slot(m_video_size, m_order, m_video_format, engine));
    m_pItem = make_slot(m_video_size, m_order, m_video_format, engine);
    m_nSlots = nFrame;
    return true;
}

void vt_video_fifo::clear()
{
    m_video_fifo.clear();
    m_free_video_fifo.clear();
    m_pItem.reset();
    m_nSlots = 0;
    m_nLastFrameNumber = -1;
    m_nStartTime = m_nStopTime = 0;
    m_nStartIndex = m_nStopIndex = 0;
    m_nRealPTS = 0;
    m_nOriginalPTS = 0;
}

void vt_video_fifo::reset()
{
    m_free_video_fifo.splice(m_free_video_fifo.end(), m_video_fifo);
    m_nLastFrameNumber = -1;
    m_nStartTime = m_nStopTime = 0;
    m_nStartIndex = m_nStopIndex = 0;
    m_nRealPTS = 0;
    m_nOriginalPTS = 0;
}

bool vt_video_fifo::add_image(std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t ptsReal,
                              std::uint64_t ptsOriginal, const VTSDK::VTImage& image, std::uint32_t hw_time)
{
    slot_list staging;
    if (!begin_image(ptsStart, ptsStop, ptsReal, ptsOriginal, staging))
        return false;
    convert_image(image, staging);
    finish_image(staging, hw_time);
    return true;
}

bool vt_video_fifo::begin_image(std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t ptsReal,
                                std::uint64_t ptsOriginal, slot_list& staging)
{
    const std::int64_t n = pts_to_image_number(ptsStart, m_fps);
    if (m_nLastFrameNumber < 0) {
        // The first picture after a restart takes its own number.
        m_nLastFrameNumber = n;
    } else {
        m_nLastFrameNumber += 1;
        const std::int64_t d = n - m_nLastFrameNumber;
        if (d > 1 || d < -1) {
            std::printf("vt_kr_renderer: video: nCurrentFrame = %lu, m_nLastFrameNumber = %lu, ptsStart = %s, "
                        "ptsOldStart = %s\n",
                        static_cast<unsigned long>(n), static_cast<unsigned long>(m_nLastFrameNumber),
                        VTSDK::toString("hh:mm:ss.ccc", static_cast<std::int64_t>(ptsStart)).c_str(),
                        VTSDK::toString("hh:mm:ss.ccc", static_cast<std::int64_t>(m_nStartTime)).c_str());
            m_nLastFrameNumber = n;
        }
    }
    m_nStartTime = ptsStart;
    m_nStopTime = ptsStop;
    m_nRealPTS = ptsReal;
    m_nOriginalPTS = ptsOriginal;
    m_statistics.nFrameArrivalTime = ptsStart;

    if (m_free_video_fifo.empty())
        return false;
    staging.splice(staging.end(), m_free_video_fifo, std::prev(m_free_video_fifo.end()));
    staging.back()->index = m_nLastFrameNumber;
    return true;
}

void vt_video_fifo::convert_image(const VTSDK::VTImage& image, slot_list& staging)
{
    if (!staging.empty())
        m_image_transform.transform(image, staging.back()->image);
}

void vt_video_fifo::finish_image(slot_list& staging, std::uint32_t hw_time)
{
    if (staging.empty())
        return;
    vt_fifo_item& slot = *staging.back();
    slot.hw_time = hw_time;
    slot.tp = std::chrono::steady_clock::now();
    m_video_fifo.splice(m_video_fifo.end(), staging, std::prev(staging.end()));
    update_fullness();
}

bool vt_video_fifo::map_image(std::uint64_t nIndex, VTSDK::VTImage& image, bool report)
{
    if (!m_pItem)
        return false;  // never allocated: nothing to show
    if (m_video_fifo.empty()) {
        image = m_pItem->image;
        m_statistics.nRepeatedFrame.add(1);
        m_dispatcher.repeat_event();
        if (report)
            std::printf("vt_kr_renderer: [fifo empty] repeat render image m_pItem->index = %zd to nIndex = %zu\n",
                        static_cast<ssize_t>(m_pItem->index), static_cast<size_t>(nIndex));
        return false;
    }
    bool taken = false;
    while (!m_video_fifo.empty() && m_video_fifo.front()->index <= static_cast<std::int64_t>(nIndex)) {
        if (taken) {
            std::printf("vt_kr_renderer: skip fifo frame m_pItem->index = %zd to nIndex = %zu\n",
                        static_cast<ssize_t>(m_pItem->index), static_cast<size_t>(nIndex));
            m_statistics.nSkipFrame.add(1);
        }
        // The current slot goes back to the free list; the node moves, nothing
        // is allocated.
        m_free_video_fifo.splice(m_free_video_fifo.end(), m_video_fifo, m_video_fifo.begin());
        std::swap(m_pItem, m_free_video_fifo.back());
        taken = true;
    }
    if (!taken) {
        m_statistics.nRepeatedFrame.add(1);
        m_dispatcher.repeat_event();
    }
    m_statistics.nFrameRendererTime = number_to_pts(static_cast<std::uint64_t>(m_pItem->index), m_fps);
    image = m_pItem->image;
    update_fullness();
    return true;
}

std::vector<vt_fifo_item_stat> vt_video_fifo::getHWstat() const
{
    std::vector<vt_fifo_item_stat> out;
    for (const auto& item : m_video_fifo)
        if (item->hw_time != 0)
            out.push_back({item->index, static_cast<std::uint32_t>(item->hw_time), item->tp});
    return out;
}

void vt_video_fifo::update_fullness()
{
    if (m_video_fifo.empty())
        return;
    m_nStartIndex = m_video_fifo.front()->index;
    m_nStopIndex = m_video_fifo.back()->index;
    m_statistics.nFifoFullness = number_to_pts(static_cast<std::uint64_t>(m_nStopIndex - m_nStartIndex), m_fps);
}

std::vector<std::int64_t> vt_video_fifo::indexes() const
{
    std::vector<std::int64_t> out;
    for (const auto& item : m_video_fifo)
        out.push_back(item->index);
    return out;
}

bool vt_video_fifo::queued_beyond(std::uint32_t ms) const
{
    if (m_nSlots == 0)
        return false;
    const double frames = std::ceil(static_cast<double>(ms) * static_cast<double>(m_fps) / 1000.0);
    const std::uint64_t mark = std::min(static_cast<std::uint64_t>(frames), m_nSlots - 1);
    return m_video_fifo.size() > mark;
}
