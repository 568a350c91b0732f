#pragma once
// The board's ALSA capture device: all embedded channels interleaved, read
// without blocking and split into one stereo sound per audio pair, with byte
// positions and times counted from the start of capture.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vt_shared/vt_device_failure.h"
#include "vtcore/vt_sound.h"

struct vt_audio_statistics;

class vt_alsa_input_device {
public:
    explicit vt_alsa_input_device(vt_audio_statistics& statistics);
    ~vt_alsa_input_device();
    vt_alsa_input_device(const vt_alsa_input_device&) = delete;
    vt_alsa_input_device& operator=(const vt_alsa_input_device&) = delete;

    bool open_device(const std::string& strName, bool b32bps, uint32_t nNumberOfAudioLines, bool bGenerateFake);
    void close_device();
    bool is_open() const { return m_hSound != nullptr; }
    bool prepare_capture();
    bool start_capture();
    void stop_capture();
    // What made the last open_device, prepare_capture or start_capture
    // fail; empty when nothing did.
    const vt_device_failure& failure() const { return m_failure; }

    // Reads what the device has. `frames` gets one stereo sound per pair
    // (the sounds it already holds are reused, so a caller that keeps the
    // vector between calls reads without allocating); the positions are byte
    // positions over all channels and the times their times.
    bool map_frame(uint64_t& ptsStart, uint64_t& ptsStop, uint64_t& posStart, uint64_t& posStop,
                   std::vector<VTSDK::VTSound>& frames);
    void unmap_frame() {}

    VTSDK::VTSoundFormat get_format() const { return m_format; }
    VTSDK::VTSoundFormat get_internal_format() const { return m_internal_format; }
    uint64_t get_fake_samples() const { return m_nFakeFrames; }
    // CLOCK_MONOTONIC time at which the running capture's first frame was
    // sampled (its trigger time), 0 when not known.
    int64_t start_time_ns() const { return m_nStartTime.load(); }
    // The device's period and buffer in ns (0 before it was opened).
    uint64_t period_ns() const { return frames_ns(m_nPeriodSize); }
    uint64_t buffer_ns() const { return frames_ns(m_nBufferSize); }
    // Overruns met and recovered since prepare_capture.
    uint64_t get_overruns() const { return m_nOverruns; }
    // Blocks read from the device since prepare_capture (generated silence
    // not counted): what the sound's watch sees delivered.
    uint64_t read_blocks() const { return m_nReadBlocks; }
    // The restart of a device that read nothing for the sound watch's
    // bound, while the run plays: dropped, prepared and started again. The
    // positions go on past the time it lost, as after an overrun, and its
    // first start still times them. False, with run_failure() saying which
    // step the device refused.
    bool restart_capture();
    // What the device refused while the run played (a read, its overrun's
    // recovery, a step of a restart), with its console line; cleared by
    // each block it reads, so that it names what keeps the device from
    // capturing.
    const vt_device_failure& run_failure() const { return m_runFailure; }
    const std::string& name() const { return m_strName; }

    // Time in nanoseconds of a byte position counted over one pair (sw) or
    // over all channels (hw).
    uint64_t sampes_to_time_sw(uint64_t nSamples) const;
    uint64_t sampes_to_time_hw(uint64_t nSamples) const;

private:
    uint64_t frames_ns(snd_pcm_uframes_t frames) const
    {
        const uint32_t rate = m_internal_format.frequency();
        return rate ? static_cast<uint64_t>(frames) * 1000000000u / rate : 0;
    }
    void get_device_info(snd_pcm_t* hSound);
    bool set_hwparams(snd_pcm_t* hSound, bool b32bps);
    bool set_swparams(snd_pcm_t* hSound);
    // Brings the stream back after an overrun (or a suspend) and restarts it;
    // true when capture goes on.
    bool recover(int err);
    // Moves the positions past what the device captured since its last read
    // and dropped (an overrun, a restart), counting the loss.
    void skip_lost();
    // Keeps a call the device refused while the run plays as the run's
    // failure: "ALSA device <name> <what> (<call>: <reason>)", this thread's
    // last console line as its detail. Returns false.
    bool run_fault(const std::string& what, const char* call, int err);
    void record_error(const char* what, int err);
    // Records a failure (text naming the ALSA device), the console line
    // printed last as its detail. Returns false.
    bool fail(bool streaming, std::string text);

    snd_pcm_t* m_hSound = nullptr;
    VTSDK::VTSoundFormat m_format;
    VTSDK::VTSoundFormat m_internal_format;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    std::size_t m_nSize = 1048576;
    snd_pcm_uframes_t m_nPeriodSize = 0;
    snd_pcm_uframes_t m_nBufferSize = 0;
    uint64_t m_nPosStop = 0;
    uint64_t m_nFakeFrames = 0;
    uint64_t m_nCurFakeFrames = 0;
    uint64_t m_nOverruns = 0;
    uint64_t m_nAvailErrors = 0;  // for the rate of their console lines
    uint64_t m_nReadErrors = 0;
    uint64_t m_nRecoverErrors = 0;
    uint64_t m_nReadBlocks = 0;
    std::chrono::steady_clock::time_point m_tLastHWFrame;
    std::atomic<int64_t> m_nStartTime{0};
    vt_audio_statistics& m_statistics;
    uint32_t m_nNumberOfAudioLines = 1;
    bool m_bGenerateFake = false;
    std::string m_strName;  // the ALSA name the device was opened with
    vt_device_failure m_failure;
    vt_device_failure m_runFailure;  // the reading thread's
};
