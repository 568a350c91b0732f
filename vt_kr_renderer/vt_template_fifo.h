#pragma once
// Byte packets that belong to one output frame each (teletext, SCTE-104
// messages, raw VBI lines), keyed by the frame number of their start stamp.
// Items and their byte arrays are made once and reused: a steady stream of
// packets allocates nothing once every array has reached its size. No lock:
// the fifo engine serialises every call.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <gst/video/video.h>

#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vt_kr_renderer/vt_timecode.h"

class vt_template_fifo {
public:
    struct vt_fifo_item {
        std::uint64_t index = 0;
        std::vector<std::uint8_t> pData;  // capacity only grows
        std::size_t nLength = 0;
        vt_timecode timecode;
    };

    vt_template_fifo(vt_renderer_statistics& owner, vt_template_statistics& statistics);
    vt_template_fifo(const vt_template_fifo&) = delete;
    vt_template_fifo& operator=(const vt_template_fifo&) = delete;

    bool init(float fps);
    bool alloc(std::uint64_t nFrame);
    void clear();
    void reset();

    // Queues one packet of frame n(ptsStart). An untimed packet (bTimed false)
    // joins the newest queued packet, or is dropped when none is queued. A
    // stamp of 0 is a real time (frame 0). False only when no item is free.
    bool add_data(bool bTimed, std::uint64_t ptsStart, std::uint64_t ptsStop, const std::uint8_t* pData,
                  std::size_t size, const GstVideoTimeCode* pTimeCode);
    // The packet of frame nIndex into vData (and its time code); older packets
    // are dropped as skipped; nothing when none is due.
    void map_data(std::uint64_t nIndex, std::vector<std::uint8_t>& vData, vt_timecode* pTimecode);

    float get_fps() const { return m_fps; }
    std::size_t queued() const { return m_fifo.size(); }

private:
    void update_fullness();

    float m_fps = 25.0f;
    std::list<std::shared_ptr<vt_fifo_item>> m_fifo;
    std::list<std::shared_ptr<vt_fifo_item>> m_free_fifo;
    std::uint64_t m_last_input_frame = 0;
    bool m_bHasInput = false;  // a packet was numbered since the last clear or reset
    vt_renderer_statistics& m_owner;
    vt_template_statistics& m_statistics;
};
