#pragma once
// The playout element's counters and times, listed for the host as name and
// text pairs. Each number has one writer (a streaming thread through its fifo,
// the playout thread, the device code) and is read by the host at any time:
// the numbers are relaxed atomics, so a reader may see a value one update old
// but never a torn one. The texts and the audio record list are guarded by the
// object's mutex.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vt_common/vt_base_statistics.h"

// A relaxed atomic counter or time with the few operations the writers use.
template <typename T>
class vt_stat_value {
public:
    vt_stat_value() = default;
    vt_stat_value(const vt_stat_value&) = delete;
    vt_stat_value& operator=(const vt_stat_value&) = delete;

    T get() const { return m_value.load(std::memory_order_relaxed); }
    void set(T v) { m_value.store(v, std::memory_order_relaxed); }
    void add(T n) { m_value.fetch_add(n, std::memory_order_relaxed); }
    vt_stat_value& operator=(T v)
    {
        set(v);
        return *this;
    }
    operator T() const { return get(); }

private:
    std::atomic<T> m_value{0};
};

struct vt_video_statistics {
    vt_stat_value<std::uint64_t> nFrameArrivalTime;   // ns, start stamp of the last picture offered
    vt_stat_value<std::uint64_t> nFrameRendererTime;  // ns, time of the frame number shown last
    vt_stat_value<std::uint64_t> nRepeatedFrame;
    vt_stat_value<std::uint64_t> nSkipFrame;
    vt_stat_value<std::uint64_t> nFifoFullness;  // ns, span of the queued frames
    std::string strLastError;                    // under the statistics mutex
};

struct vt_audio_statistics {
    vt_stat_value<std::uint64_t> nSampleArrivalTime;  // ns
    vt_stat_value<std::uint64_t> nSampleRenderTime;   // ns, end of the last frame of sound handed out
    vt_stat_value<std::int64_t> nFifoFullness;        // ns; negative when output is past the last arrival
    std::string strLastError;
};

struct vt_template_statistics {
    vt_stat_value<std::uint64_t> nSampleArrivalTime;  // ns
    vt_stat_value<std::uint64_t> nSampleRenderTime;   // ns
    vt_stat_value<std::int64_t> nFifoFullness;        // ns
    vt_stat_value<std::uint64_t> nSkippedSample;
    std::string strLastError;
    std::string strTimecode;
};

struct vt_genlock_info {
    // "Master", "Analog", "Input 1", "Input 2", else "Input " and the value.
    static std::string genlock_source_to_string(std::int32_t nGenlockState);
    static std::string genlock_state_to_string(std::int32_t nGenlockState);
};

class vt_renderer_statistics : public vt_base_statistics {
public:
    vt_renderer_statistics() = default;
    ~vt_renderer_statistics() override = default;
    vt_renderer_statistics(const vt_renderer_statistics&) = delete;
    vt_renderer_statistics& operator=(const vt_renderer_statistics&) = delete;

    items get_items() const override;

    // Every number 0 and every text empty, but the genlock figures.
    void reset();
    std::shared_ptr<vt_audio_statistics> create_audio_statistics();
    void clear_audio_statistics();
    std::size_t audio_count() const;

    // The text writers: every last-error and time code text is written here,
    // under the mutex, so that get_items never copies a text being changed.
    void set_text(std::string& field, const char* text);
    void set_text(std::string& field, const std::string& text);

    vt_stat_value<std::uint64_t> m_nSystemTime;
    vt_stat_value<std::uint64_t> m_nDeviceTime;
    vt_stat_value<std::uint64_t> m_nDeviceDroppedFrame;
    vt_stat_value<std::uint32_t> nSeqFromDevice;
    vt_stat_value<std::int32_t> m_nGenlockState;
    vt_stat_value<std::int32_t> m_nGenlockSource;
    vt_stat_value<std::uint64_t> m_nFifoResetCount;
    // Single-planar outputs: the times the sound was moved back into step
    // with its pictures (silence put in or samples dropped) after it had
    // parted from them, or after the ALSA device ran dry.
    vt_stat_value<std::uint64_t> m_nSoundSyncCorrections;
    vt_video_statistics m_video;
    vt_template_statistics m_teletext;
    vt_template_statistics m_scte35;
    vt_template_statistics m_vbi;

private:
    mutable std::mutex m_cs;
    std::vector<std::shared_ptr<vt_audio_statistics>> m_audio;
};
