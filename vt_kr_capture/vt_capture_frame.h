#pragma once
// One captured frame (or, for interlaced modes on the multi-planar device,
// one field) as an input device fills it for the capture thread. The data
// pointers point into the device's buffers and stay valid until the device
// maps its next frame; every push copies what it needs.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>

#include <libklvanc/vanc.h>

#include "vtcore/vtimage.h"

struct vt_capture_frame {
    bool bValid = false;
    uint64_t ptsStart = 0;  // ns
    uint64_t ptsStop = 0;   // ns
    uint64_t nSeq = 0;      // frame number, generated frames counted in
    VTSDK::VTImage image;
    uint8_t* pDVBTeletextData = nullptr;
    size_t nDVBTeletextSize = 0;
    uint8_t* pScte104Data = nullptr;
    size_t nScte104Size = 0;
    klvanc_splice_request_data* pSrdScte104 = nullptr;
    uint8_t* pVBIData = nullptr;
    size_t nVBISize = 0;
    bool bTimecode = false;
    v4l2_timecode timecode{};
    uint32_t hwTime = 0;  // board clock at the frame (multi-planar device only)
    // CLOCK_MONOTONIC ns at the end of the frame (or field) on the wire: the
    // board's record on the multi-planar device, the buffer's time stamp on
    // separate nodes; 0 when unknown (a generated frame).
    uint64_t sysTime = 0;
    // The stream time (as ptsStart) at which sysTime was taken: the end of
    // the frame, or of its first field; 0 with no sysTime.
    uint64_t sysPts = 0;

    // Forgets the frame; the image view, time code and clock readings stay.
    void clear();
    bool is_has_teletext() const { return pDVBTeletextData && nDVBTeletextSize; }
    bool is_has_scte_104() const { return pScte104Data && nScte104Size; }
    bool is_has_vbi() const { return pVBIData && nVBISize; }
};

// A GStreamer buffer flag (the bit of the video library's top-field-first
// flag): the buffer's DTS holds the board's 148.5 MHz hardware time of the
// frame, zero-extended, instead of a pipeline time.
enum eGSStreamerDTSFlags : uint32_t {
    GST_BUFFER_FLAG_DTS_IS_KRExtHWTime = 0x200000,
};
