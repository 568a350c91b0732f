#pragma once
// Pictures waiting for output, converted on arrival into preallocated slots
// of the board's size and format and keyed by output frame number. For each
// output frame the newest due picture is handed out (older due ones are
// skipped) and the last one is repeated when nothing new is due. No lock: the
// fifo engine serialises every call.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "vt_kr_renderer/vt_fifo_state.h"
#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vtcore/vt_transform_image.h"
#include "vtcore/vtimage.h"

class vt_alarms_dispatcher;

class vt_video_fifo {
public:
    struct vt_fifo_item {
        std::int64_t index = 0;
        VTSDK::VTImage image;
        std::uint64_t hw_time = 0;
        std::chrono::steady_clock::time_point tp{};
    };

    vt_video_fifo(vt_video_statistics& statistics, vt_alarms_dispatcher& dispatcher);
    vt_video_fifo(const vt_video_fifo&) = delete;
    vt_video_fifo& operator=(const vt_video_fifo&) = delete;

    void init(float fps, VTSDK::VTEnumFormats format, const VTSDK::VTSize& size, VTSDK::VTFieldOrder order);
    bool alloc(std::uint64_t nFrame);
    void clear();
    void reset();

    // Queues one picture (converted into a free slot); false when no slot is
    // free. ptsOriginal is the buffer's stamp as it arrived, kept as the
    // current time of the SCTE-35 conversion.
    bool add_image(std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t ptsReal, std::uint64_t ptsOriginal,
                   const VTSDK::VTImage& image, std::uint32_t hw_time);

    // add_image in three steps, so that the conversion of a picture does not
    // hold the lock the playout thread takes: begin_image (under the lock)
    // numbers the picture and moves a free slot into `staging`, false when
    // none is free; convert_image (without the lock; one thread adds
    // pictures) fills it; finish_image (under the lock) queues it.
    using slot_list = std::list<std::shared_ptr<vt_fifo_item>>;
    bool begin_image(std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t ptsReal, std::uint64_t ptsOriginal,
                     slot_list& staging);
    void convert_image(const VTSDK::VTImage& image, slot_list& staging);
    void finish_image(slot_list& staging, std::uint32_t hw_time);
    // The picture for frame nIndex; false (last picture repeated) when the
    // queue is empty, said on the console when `report` is set.
    bool map_image(std::uint64_t nIndex, VTSDK::VTImage& image, bool report = true);
    std::vector<vt_fifo_item_stat> getHWstat() const;

    float get_fps() const { return m_fps; }
    std::int64_t get_start_index() const { return m_nStartIndex; }
    std::int64_t get_stop_index() const { return m_nStopIndex; }
    std::uint64_t get_start_time() const { return m_nStartTime; }
    std::uint64_t get_stop_time() const { return m_nStopTime; }
    std::uint64_t get_real_pts() const { return m_nRealPTS; }
    std::uint64_t get_original_pts() const { return m_nOriginalPTS; }
    // A picture was offered since the last clear or reset: its stamps are real.
    bool has_input() const { return m_nLastFrameNumber >= 0; }
    std::int64_t last_frame_number() const { return m_nLastFrameNumber; }
    bool empty() const { return m_video_fifo.empty(); }
    // The picture mapped last (what the output shows), without counting a
    // repeat; false when none was allocated.
    bool last_image(VTSDK::VTImage& image) const
    {
        if (!m_pItem)
            return false;
        image = m_pItem->image;
        return true;
    }
    std::size_t queued() const { return m_video_fifo.size(); }
    // When the oldest queued picture was queued; false when none is.
    bool first_queued_at(std::chrono::steady_clock::time_point& queued) const
    {
        if (m_video_fifo.empty())
            return false;
        queued = m_video_fifo.front()->tp;
        return true;
    }
    std::vector<std::int64_t> indexes() const;
    // More pictures are queued than `ms` milliseconds of frames, or than
    // the slots less the one the next picture takes.
    bool queued_beyond(std::uint32_t ms) const;

private:
    void update_fullness();

    float m_fps = 25.0f;
    VTSDK::VTEnumFormats m_video_format = VTSDK::FORMAT_UYVY;
    VTSDK::VTSize m_video_size;
    VTSDK::VTFieldOrder m_order = VTSDK::FieldOrder_Upper_First;
    VTSDK::VTTransformImage m_image_transform;
    std::list<std::shared_ptr<vt_fifo_item>> m_video_fifo;
    std::list<std::shared_ptr<vt_fifo_item>> m_free_video_fifo;
    std::uint64_t m_nSlots = 0;  // queued and free, as allocated
    std::shared_ptr<vt_fifo_item> m_pItem;
    std::uint64_t m_nStartTime = 0;
    std::uint64_t m_nStopTime = 0;
    std::int64_t m_nStartIndex = 0;
    std::int64_t m_nStopIndex = 0;
    std::uint64_t m_nRealPTS = 0;
    std::uint64_t m_nOriginalPTS = 0;
    std::int64_t m_nLastFrameNumber = -1;
    vt_video_statistics& m_statistics;
    vt_alarms_dispatcher& m_dispatcher;
};
