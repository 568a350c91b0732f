#pragma once
#include <chrono>
// The element's audio lines through an ALSA playback PCM, used beside the
// single-planar video node: all lines interleaved into one stream of two
// channels per line. Playback starts only when the engine starts it.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <alsa/asoundlib.h>

#include "vt_kr_renderer/vt_restart_console.h"
#include "vt_shared/vt_device_failure.h"
#include "vtcore/vt_sound.h"

class vt_alsa_output_device {
public:
    vt_alsa_output_device() = default;
    ~vt_alsa_output_device();
    vt_alsa_output_device(const vt_alsa_output_device&) = delete;
    vt_alsa_output_device& operator=(const vt_alsa_output_device&) = delete;

    // `report`: the open and the start print their lines (a restart's may be
    // one whose lines are not printed); failures are always printed.
    bool open_device(const std::string& name, std::uint32_t nNumberOfAudioLines, bool report = true);
    void close_device();
    bool is_open() const;
    bool start_device(bool report = true);
    // start_device in two halves: the start itself, then its console line
    // (printed apart when the start must not wait for the console). The
    // start's result: 0, or snd_pcm_start's negative error code (also
    // -EBADFD for a closed device).
    int start_stream();
    void report_start();
    // Why the last open_device or start_stream failed ("ALSA device <name>
    // cannot ..."), with the console line printed for it; empty when it
    // succeeded. Read by the thread that made the call.
    const vt_device_failure& failure() const { return m_failure; }
    void stop_device();
    // A pause: the sound written plays out, at most for `bound` (true when
    // it all did); stop_device() follows.
    bool drain(std::chrono::milliseconds bound);
    // One line's format (the granted rate and width, 2 channels).
    VTSDK::VTSoundFormat get_format();
    // The whole stream's format.
    VTSDK::VTSoundFormat get_internal_format();
    // A refused write restarts the output: its line is one of that
    // restart's (without a console set, every one is printed).
    void set_restart_console(vt_restart_console* console) { m_pRestartConsole = console; }
    bool write(const VTSDK::VTSound& sound);
    // Writes `frames` sample frames of `data` (the whole stream's format).
    bool write_frames(const unsigned char* data, std::uint64_t frames);
    // Writes `frames` sample frames of silence.
    bool write_silence(std::uint64_t frames);
    // When the next sample written will air: the frames written and not yet
    // played, and the CLOCK_MONOTONIC time they were counted at. A device
    // that has run dry plays silence meanwhile: its next sample airs at once
    // (0 frames). False when the device cannot tell.
    bool delay(std::int64_t& frames, std::int64_t& mono_ns);

private:
    std::chrono::steady_clock::duration m_startTook{};
    bool set_hwparams(bool report);
    bool set_swparams();
    // Keeps that the device cannot be opened for its lines; false.
    bool fail_open();
    // Keeps "ALSA device <name> <words>", with the line just printed.
    bool fail(const std::string& words, bool streaming = false);

    snd_pcm_t* m_hSound = nullptr;
    std::string m_strName;
    std::uint32_t m_nNumberOfAudioLines = 1;
    vt_device_failure m_failure;
    VTSDK::VTSoundFormat m_format;
    VTSDK::VTSoundFormat m_internal_format;
    snd_pcm_uframes_t m_nPeriodSize = 0;
    snd_pcm_uframes_t m_nBufferSize = 0;
    std::vector<unsigned char> m_silence;  // zeros for write_silence, taken at open
    vt_restart_console* m_pRestartConsole = nullptr;
    mutable std::recursive_mutex m_cs;
};
