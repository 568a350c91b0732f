#pragma once
// The statistics object of the SDI capture element. Capture threads and
// devices write it; the host reads it from its own thread through the
// "statistics" property. Every figure the host reads while a capture thread
// writes it is an atomic or sits behind its record's mutex, so a reading
// may mix moments but never tears a value.
#include <linux/videodev2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vt_common/vt_base_statistics.h"
#include "vt_kr_capture/vt_signal_state.h"
#include "vt_shared/vt_min_max_evr.h"

// Minimum, maximum and running average of one delay, in milliseconds.
using vt_capture_delay = vt_min_max_evr<unsigned long>;

// A record's last error text, written by a capture thread and read by the
// host, under the record's mutex.
struct vt_last_error_record {
    mutable std::mutex m_cs;
    std::string strLastError;

    void set_last_error(const std::string& text);
    std::string last_error() const;
};

struct vt_video_statistics : vt_last_error_record {
    std::atomic<uint64_t> nPushIndexFrame{0};  // video buffers pushed
    std::atomic<uint64_t> nSeqFromDevice{0};
    std::atomic<uint64_t> nDroppedFrame{0};
    std::atomic<uint64_t> nErrorBuffer{0};
    std::atomic<uint64_t> nFakeFrames{0};
    std::atomic<int> nBusyMS{-1};  // -1 until measured
    std::atomic<int> nMaxBusyMS{0};
    std::atomic<uint64_t> nLastFrameTime{0};  // ns
    vt_capture_delay m_push_delay{500};
    vt_capture_delay m_delay_between_frame{500};
    vt_capture_delay m_map_delay{500};
    std::atomic<vt_signal_state> signal_state{vt_ok};
    std::atomic<uint64_t> nSignalNoData{0};
    std::atomic<uint64_t> nSignalNoLink{0};
    std::atomic<uint64_t> nSignalNoLock{0};
    std::atomic<uint64_t> nSignalRange{0};
    std::atomic<uint64_t> nSignalUnknown{0};

    std::string get_state_counter() const;
};

struct vt_audio_statistics : vt_last_error_record {
    std::atomic<uint64_t> nSamplsFromStrat{0};
    std::atomic<uint64_t> nDroppedSampls{0};
    std::atomic<uint64_t> nFakeSamples{0};
    std::atomic<uint64_t> nLastSampleTime{0};  // ns
    vt_capture_delay m_map_delay{500};
    vt_capture_delay m_push_delay{500};
    vt_capture_delay m_delay_between_frame{500};

    // The state a new run starts from.
    void reset();
};

// Teletext and SCTE-104: buffers pushed and the time of the last one.
struct vt_data_statistics : vt_last_error_record {
    std::atomic<uint64_t> nPushIndexFrame{0};
    std::atomic<uint64_t> nLastFrameTime{0};  // ns
};
using vt_teletext_statistics = vt_data_statistics;
using vt_SCTE104_statistics = vt_data_statistics;

struct vt_vbi_statistics : vt_last_error_record {
    std::atomic<uint64_t> nPushIndexFrame{0};
    std::atomic<uint64_t> nLastFrameTime{0};  // ns
    bool bValidTimeCode = false;              // m_cs
    v4l2_timecode sTimecode{};                // m_cs

    void set_timecode(const v4l2_timecode* tc);  // null: none
};

class vt_capture_statistics : public vt_base_statistics {
public:
    vt_capture_statistics() = default;
    vt_capture_statistics(const vt_capture_statistics&) = delete;
    vt_capture_statistics& operator=(const vt_capture_statistics&) = delete;

    items get_items() const override;
    // The reset of a new run: video and audio figures, teletext and SCTE-104
    // counters and the audio error; the other last errors, the VBI record,
    // the system time and the thread index stay.
    void reset();

    std::atomic<uint64_t> m_nSystemTime{0};  // ns, written by the video thread
    std::atomic<uint64_t> m_nIndex{0};       // stage the capture loop last reached
    vt_video_statistics m_video;
    vt_audio_statistics m_audio;
    vt_teletext_statistics m_teletext;
    vt_SCTE104_statistics m_scte104;
    vt_vbi_statistics m_vbi;
};

// Text of the signal state as the statistics show it ("" for a value out of range).
std::string vt_signal_state_text(int state);
// "%04d.%02d.%02d" of the Modified Julian Date in six BCD digits of user
// bytes 0..2 (least significant digit in the low nibble of byte 0).
std::string vt_mjd_user_bits_date(const uint8_t userbits[4]);
