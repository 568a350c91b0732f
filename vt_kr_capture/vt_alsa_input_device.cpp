#include "vt_kr_capture/vt_alsa_input_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "vt_kr_capture/vt_capture_statistics.h"
#include "vt_shared/vt_clock_offset.h"
#include "vt_shared/vt_device_console.h"
#include "vt_shared/vt_failure_text.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::size_t elapsed_ms(clock_type::time_point since)
{
    return static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

uint64_t bytes_to_ns(uint64_t bytes, uint32_t byte_rate)
{
    if (byte_rate == 0)
        return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(bytes) * 1000000000u / byte_rate);
}

// What a refused call of the reading thread says of the device: an overrun
// (or a suspend) in its own words, which its recovery follows.
std::string fault_words(const char* what, int err)
{
    if (err == -EPIPE)
        return "overran";
    if (err == -ESTRPIPE)
        return "was suspended";
    return what;
}

// Repeated error lines: the first three, then one in every hundred.
bool worth_printing(uint64_t& counter)
{
    const uint64_t c = counter++;
    return c < 3 || c % 100 == 0;
}

}  // namespace

vt_alsa_input_device::vt_alsa_input_device(vt_audio_statistics& statistics)
    : m_format(0, 48000, 32, 2),
      m_internal_format(0, 48000, 32, 2),
      m_pBuffer(new unsigned char[1048576]),
      m_statistics(statistics)
{
}

vt_alsa_input_device::~vt_alsa_input_device()
{
    close_device();
}

bool vt_alsa_input_device::open_device(const std::string& strName, bool b32bps, uint32_t nNumberOfAudioLines,
                                       bool bGenerateFake)
{
    close_device();
    m_failure.clear();
    m_strName = strName;
    m_nNumberOfAudioLines = nNumberOfAudioLines;
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, strName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
        vt_device_console("vt_kr_capture: can't open audio device '%s', %s\n", strName.c_str(), snd_strerror(err));
        if (strName.empty())
            return fail(false, "No ALSA device is named " + vt_sound_lines_text(m_nNumberOfAudioLines) +
                                   ": the alsa property is empty");
        return fail(false,
                    "ALSA device " + strName + " cannot be opened " + vt_sound_lines_text(m_nNumberOfAudioLines));
    }
    // From here on the device counts as open whatever fails: the caller
    // closes it.
    m_hSound = pcm;
    get_device_info(pcm);
    err = snd_pcm_nonblock(pcm, 1);
    if (err < 0) {
        vt_device_console("vt_kr_capture: can't set nonblock audio device '%s', %s\n", strName.c_str(),
                          snd_strerror(err));
        return fail(false,
                    "ALSA device " + strName + " cannot be set up " + vt_sound_lines_text(m_nNumberOfAudioLines));
    }
    if (!set_hwparams(pcm, b32bps) || !set_swparams(pcm))
        return fail(false,
                    "ALSA device " + strName + " cannot be set up " + vt_sound_lines_text(m_nNumberOfAudioLines));
    m_bGenerateFake = bGenerateFake;
    return true;
}

bool vt_alsa_input_device::fail(bool streaming, std::string text)
{
    return m_failure.keep(std::move(text), streaming);
}

void vt_alsa_input_device::get_device_info(snd_pcm_t* hSound)
{
    snd_pcm_info_t* info = nullptr;
    int err = snd_pcm_info_malloc(&info);
    if (err < 0) {
        std::fprintf(stderr, "Failed to allocate PCM info: %s\n", snd_strerror(err));
        return;
    }
    err = snd_pcm_info(hSound, info);
    if (err < 0) {
        std::fprintf(stderr, "Failed to get PCM device info: %s\n", snd_strerror(err));
    } else {
        const int card = snd_pcm_info_get_card(info);
        if (card < 0)
            std::fprintf(stderr, "Failed to get PCM card number: %s\n", snd_strerror(card));
        else
            std::printf("The ALSA path is: %s %s /dev/snd/pcmC%dD%up\n", snd_pcm_info_get_id(info),
                        snd_pcm_info_get_name(info), card, snd_pcm_info_get_device(info));
    }
    snd_pcm_info_free(info);
}

bool vt_alsa_input_device::set_hwparams(snd_pcm_t* hSound, bool b32bps)
{
    snd_pcm_hw_params_t* params = nullptr;
    int err = snd_pcm_hw_params_malloc(&params);
    if (err < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_malloc error %s\n", snd_strerror(err));
        return false;
    }
    std::unique_ptr<snd_pcm_hw_params_t, void (*)(snd_pcm_hw_params_t*)> hold(params, snd_pcm_hw_params_free);

    if ((err = snd_pcm_hw_params_any(hSound, params)) < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_any error %s\n", snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_hw_params_set_access(hSound, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_access error %s\n", snd_strerror(err));
        return false;
    }
    snd_pcm_format_t format = b32bps ? SND_PCM_FORMAT_S32_LE : SND_PCM_FORMAT_S16_LE;
    if ((err = snd_pcm_hw_params_set_format(hSound, params, format)) < 0) {
        vt_device_console("vt_alsa_input_device: Can't set format (SND_PCM_FORMAT_S32_LE) "
                          "snd_pcm_hw_params_set_format error %s\n",
                          snd_strerror(err));
        if ((err = snd_pcm_hw_params_get_format(params, &format)) < 0) {
            vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_format error %s\n", snd_strerror(err));
            return false;
        }
    }
    const int width = snd_pcm_format_width(format);
    unsigned rate = 48000;
    if ((err = snd_pcm_hw_params_set_rate_near(hSound, params, &rate, nullptr)) < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_rate_near error %s\n", snd_strerror(err));
        return false;
    }
    unsigned channels = 2 * m_nNumberOfAudioLines;
    if (snd_pcm_hw_params_set_channels(hSound, params, channels) < 0) {
        if ((err = snd_pcm_hw_params_get_channels(params, &channels)) < 0) {
            vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_channels error %s\n", snd_strerror(err));
            return false;
        }
    }
    // Only widths the sound buffers can carry, and a frame that fits a
    // block align: anything else would make every later size wrong.
    if ((width != 8 && width != 16 && width != 24 && width != 32) || channels == 0 || channels > 64) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_format error %s\n", snd_strerror(-EINVAL));
        return false;
    }
    m_format.init(0, rate, static_cast<uint16_t>(width), 2);
    m_internal_format.init(0, rate, static_cast<uint16_t>(width), static_cast<uint16_t>(channels));

    // Three seconds of frames (a byte rate counted as frames would ask for
    // sixteen times that and more).
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(3) * m_internal_format.frequency();
    if ((err = snd_pcm_hw_params_set_buffer_size_near(hSound, params, &buffer)) < 0)
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_periods error %s\n", snd_strerror(err));

    if ((err = snd_pcm_hw_params(hSound, params)) < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_channels error %s\n", snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_hw_params_get_buffer_size(params, &m_nBufferSize)) < 0 ||
        (err = snd_pcm_hw_params_get_period_size(params, &m_nPeriodSize, nullptr)) < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_hw_params_set_channels error %s\n", snd_strerror(err));
        return false;
    }
    std::printf("vt_alsa_input_device: nBufferSize = %lu, nPeriodSize = %lu\n",
                static_cast<unsigned long>(m_nBufferSize), static_cast<unsigned long>(m_nPeriodSize));
    return true;
}

bool vt_alsa_input_device::set_swparams(snd_pcm_t* hSound)
{
    snd_pcm_sw_params_t* params = nullptr;
    int err = snd_pcm_sw_params_malloc(&params);
    if (err < 0) {
        vt_device_console("vt_alsa_input_device set_swparam: snd_pcm_sw_params_malloc error %s\n", snd_strerror(err));
        return false;
    }
    std::unique_ptr<snd_pcm_sw_params_t, void (*)(snd_pcm_sw_params_t*)> hold(params, snd_pcm_sw_params_free);
    if ((err = snd_pcm_sw_params_current(hSound, params)) < 0) {
        vt_device_console("vt_alsa_input_device set_swparam: snd_pcm_sw_params_current error %s\n", snd_strerror(err));
        return false;
    }
    // The stream starts only by snd_pcm_start, when capture starts.
    if ((err = snd_pcm_sw_params_set_start_threshold(hSound, params, 0x7FFFFFFF)) < 0) {
        vt_device_console("vt_alsa_input_device set_swparam: snd_pcm_sw_params_set_start_threshold error %s\n",
                          snd_strerror(err));
        return false;
    }
    // Trigger time stamps on the clock the video buffers are stamped with,
    // so that the sound can be placed on the pictures' time line. A device
    // without the choice keeps its own; the start is then timed here.
    snd_pcm_sw_params_set_tstamp_mode(hSound, params, SND_PCM_TSTAMP_ENABLE);
    snd_pcm_sw_params_set_tstamp_type(hSound, params, SND_PCM_TSTAMP_TYPE_MONOTONIC);
    if ((err = snd_pcm_sw_params(hSound, params)) < 0) {
        vt_device_console("vt_alsa_input_device set_sw_param: snd_pcm_sw_params error %s\n", snd_strerror(err));
        return false;
    }
    return true;
}

bool vt_alsa_input_device::prepare_capture()
{
    const auto t0 = clock_type::now();
    m_nFakeFrames = 0;
    m_nCurFakeFrames = 0;
    m_nPosStop = 0;
    m_nOverruns = 0;
    m_nReadBlocks = 0;
    m_failure.clear();
    m_runFailure.clear();
    if (!m_hSound)
        return false;
    int err;
    while ((err = snd_pcm_prepare(m_hSound)) == -EBUSY) {}
    if (err < 0) {
        vt_device_console("vt_kr_capture: can't prepare audio device '%s', %s\n", m_strName.c_str(), snd_strerror(err));
        return fail(false,
                    "ALSA device " + m_strName + " cannot be prepared (snd_pcm_prepare: " + snd_strerror(err) + ")");
    }
    std::printf("vt_kr_capture: alsa prepare: %zu [ms]\n", elapsed_ms(t0));
    return true;
}

bool vt_alsa_input_device::start_capture()
{
    const auto t0 = clock_type::now();
    m_nStartTime = 0;
    m_failure.clear();
    const int64_t before = vt_monotonic_ns();
    if (!m_hSound)
        return false;
    const int err = snd_pcm_start(m_hSound);
    if (err < 0) {
        vt_device_console("vt_kr_capture: can't start audio device '%s', %s\n", m_strName.c_str(), snd_strerror(err));
        return fail(true,
                    "ALSA device " + m_strName + " cannot start capturing (snd_pcm_start: " + snd_strerror(err) + ")");
    }
    const int64_t after = vt_monotonic_ns();
    m_tLastHWFrame = clock_type::now();
    // The device's trigger time when it is a monotonic time of this call,
    // else the middle of the call.
    int64_t start = before + (after - before) / 2;
    snd_pcm_status_t* status = nullptr;
    if (snd_pcm_status_malloc(&status) == 0) {
        if (snd_pcm_status(m_hSound, status) == 0) {
            snd_htimestamp_t ts{};
            snd_pcm_status_get_trigger_htstamp(status, &ts);
            const int64_t t = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            if (t >= before && t <= after)
                start = t;
        }
        snd_pcm_status_free(status);
    }
    m_nStartTime = start;
    std::printf("vt_kr_capture: alsa start: %zu [ms]\n", elapsed_ms(t0));
    return true;
}

void vt_alsa_input_device::stop_capture()
{
    if (!m_hSound)
        return;
    const int err = snd_pcm_drop(m_hSound);
    if (err < 0)
        std::printf("vt_alsa_input_device: snd_pcm_drop error %s\n", snd_strerror(err));
}

void vt_alsa_input_device::close_device()
{
    if (m_hSound) {
        snd_pcm_close(m_hSound);
        m_hSound = nullptr;
    }
}

uint64_t vt_alsa_input_device::sampes_to_time_sw(uint64_t nSamples) const
{
    return bytes_to_ns(nSamples, m_format.avr_byte_per_sec());
}

uint64_t vt_alsa_input_device::sampes_to_time_hw(uint64_t nSamples) const
{
    return bytes_to_ns(nSamples, m_internal_format.avr_byte_per_sec());
}

void vt_alsa_input_device::record_error(const char* what, int err)
{
    m_statistics.set_last_error(std::string(what) + snd_strerror(err));
}

bool vt_alsa_input_device::run_fault(const std::string& what, const char* call, int err)
{
    return m_runFailure.keep("ALSA device " + m_strName + " " + what + " (" + call + ": " + snd_strerror(err) + ")",
                             true);
}

void vt_alsa_input_device::skip_lost()
{
    // Everything the device captured since the last read is gone. The
    // positions move on by that much (less the silence made meanwhile), so
    // that the audio after it keeps its place in time beside the video, and
    // the loss is counted.
    const uint32_t rate = m_internal_format.avr_byte_per_sec();
    const size_t frame = m_internal_format.block_align();
    if (rate != 0 && frame != 0) {
        const uint64_t due = static_cast<uint64_t>(rate) * elapsed_ms(m_tLastHWFrame) / 1000;
        const uint64_t lost_frames = due > m_nCurFakeFrames ? (due - m_nCurFakeFrames) / frame : 0;
        m_nPosStop += lost_frames * frame;
        m_statistics.nDroppedSampls += lost_frames;
    }
    m_tLastHWFrame = clock_type::now();
    m_nCurFakeFrames = 0;
}

bool vt_alsa_input_device::recover(int err)
{
    if (err != -EPIPE && err != -ESTRPIPE)
        return false;
    ++m_nOverruns;
    // snd_pcm_recover prepares the stream again; with the start threshold
    // out of reach it must also be started again. A refusal is tried again
    // at the next read, which finds the stream still overrun.
    int r = snd_pcm_recover(m_hSound, err, 1);
    if (r < 0) {
        vt_device_console_if(worth_printing(m_nRecoverErrors), "vt_kr_capture: can't recover audio device '%s', %s\n",
                             m_strName.c_str(), snd_strerror(r));
        return run_fault("cannot recover from an overrun", "snd_pcm_recover", r);
    }
    if ((r = snd_pcm_start(m_hSound)) < 0) {
        vt_device_console_if(worth_printing(m_nRecoverErrors), "vt_kr_capture: can't start audio device '%s', %s\n",
                             m_strName.c_str(), snd_strerror(r));
        return run_fault("cannot start capturing", "snd_pcm_start", r);
    }
    skip_lost();
    return true;
}

bool vt_alsa_input_device::restart_capture()
{
    if (!m_hSound)
        return false;
    m_runFailure.clear();
    int err = snd_pcm_drop(m_hSound);
    if (err < 0) {
        vt_device_console("vt_alsa_input_device: snd_pcm_drop error %s\n", snd_strerror(err));
        return run_fault("cannot stop capturing", "snd_pcm_drop", err);
    }
    while ((err = snd_pcm_prepare(m_hSound)) == -EBUSY) {}
    if (err < 0) {
        vt_device_console("vt_kr_capture: can't prepare audio device '%s', %s\n", m_strName.c_str(), snd_strerror(err));
        return run_fault("cannot be prepared", "snd_pcm_prepare", err);
    }
    if ((err = snd_pcm_start(m_hSound)) < 0) {
        vt_device_console("vt_kr_capture: can't start audio device '%s', %s\n", m_strName.c_str(), snd_strerror(err));
        return run_fault("cannot start capturing", "snd_pcm_start", err);
    }
    // The start that began the run still times the positions: they go on
    // past the time the device lost.
    skip_lost();
    return true;
}

bool vt_alsa_input_device::map_frame(uint64_t& ptsStart, uint64_t& ptsStop, uint64_t& posStart, uint64_t& posStop,
                                     std::vector<VTSDK::VTSound>& frames)
{
    if (!m_hSound)
        return false;
    const std::size_t frame_bytes = m_internal_format.block_align();
    if (frame_bytes == 0)
        return false;

    std::size_t got = 0;  // frames taken
    const snd_pcm_sframes_t avail = snd_pcm_avail(m_hSound);
    if (avail < 0) {
        const int err = static_cast<int>(avail);
        record_error("::snd_pcm_avail < 0, ", err);
        // Kept as the line of the failure below, printed or not.
        vt_device_console_if(worth_printing(m_nAvailErrors), "vtkrcapture: ::snd_pcm_avail < 0, err=%s\n",
                             snd_strerror(err));
        run_fault(fault_words("cannot report what it captured", err), "snd_pcm_avail", err);
        recover(err);
        return false;
    }
    if (avail > 0) {
        const snd_pcm_uframes_t room = m_nSize / frame_bytes;
        const snd_pcm_uframes_t want = std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(avail), room);
        const snd_pcm_sframes_t r = snd_pcm_readi(m_hSound, m_pBuffer.get(), want);
        if (r == -EAGAIN)
            return false;
        if (r < 0) {
            const int err = static_cast<int>(r);
            record_error("::snd_pcm_readi < 0, ", err);
            vt_device_console_if(worth_printing(m_nReadErrors), "vtkrcapture: ::snd_pcm_readi < 0, err=%s\n",
                                 snd_strerror(err));
            run_fault(fault_words("cannot read sound", err), "snd_pcm_readi", err);
            recover(err);
            return false;
        }
        m_nCurFakeFrames = 0;
        m_tLastHWFrame = clock_type::now();
        got = static_cast<std::size_t>(r);
        if (got > 0) {
            ++m_nReadBlocks;
            m_runFailure.clear();
        }
    } else {
        // Silence once the device has been quiet for two periods, then one
        // period more each time the lead grows by a period.
        const uint64_t period = std::min<uint64_t>(static_cast<uint64_t>(frame_bytes) * m_nPeriodSize, m_nSize);
        const uint64_t due =
            static_cast<uint64_t>(m_internal_format.avr_byte_per_sec()) * elapsed_ms(m_tLastHWFrame) / 1000;
        if (!m_bGenerateFake || period == 0 || due < m_nCurFakeFrames + 2 * period)
            return false;
        m_nFakeFrames += period;
        m_nCurFakeFrames += period;
        std::memset(m_pBuffer.get(), 0, period);
        got = static_cast<std::size_t>(period / frame_bytes);
    }
    if (got == 0)
        return false;

    const std::size_t bytes = got * frame_bytes;
    VTSDK::VTSound all(m_pBuffer.get(), bytes, m_internal_format);
    frames.resize(m_nNumberOfAudioLines);
    const std::size_t pair_bytes = got * m_format.block_align();
    for (uint32_t i = 0; i < m_nNumberOfAudioLines; ++i) {
        VTSDK::VTSound& pair = frames[i];
        // A pair beyond the channels the device granted stays empty.
        if (2u * (i + 1) > m_internal_format.channels() || !pair.init(pair_bytes, m_format) ||
            !pair.splitFrom(all, static_cast<int>(2 * i), false))
            pair = VTSDK::VTSound();
    }
    posStart = m_nPosStop;
    m_nPosStop += bytes;
    posStop = m_nPosStop;
    ptsStart = sampes_to_time_hw(posStart);
    ptsStop = sampes_to_time_hw(posStop);
    return true;
}
