#include "vt_kr_renderer/vt_alsa_output_device.h"
#include "vt_shared/vt_device_console.h"

#include <thread>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "vt_shared/vt_clock_offset.h"
#include "vt_shared/vt_failure_text.h"

vt_alsa_output_device::~vt_alsa_output_device()
{
    close_device();
}

bool vt_alsa_output_device::is_open() const
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    return m_hSound != nullptr;
}

bool vt_alsa_output_device::open_device(const std::string& name, std::uint32_t nNumberOfAudioLines, bool report)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (is_open())
        close_device();
    m_failure.clear();
    m_strName = name;
    m_nNumberOfAudioLines = nNumberOfAudioLines;
    int err = snd_pcm_open(&m_hSound, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        m_hSound = nullptr;
        vt_device_console("vt_alsa_output_device: open_device error %s\n", snd_strerror(err));
        return fail_open();
    }
    if (!set_hwparams(report) || !set_swparams())
        return fail_open();
    err = snd_pcm_prepare(m_hSound);
    if (err < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_prepare error %s\n", snd_strerror(err));
        return fail_open();
    }
    return true;
}

bool vt_alsa_output_device::fail_open()
{
    return fail("cannot be opened " + vt_sound_lines_text(m_nNumberOfAudioLines));
}

bool vt_alsa_output_device::fail(const std::string& words, bool streaming)
{
    // Its words begin after the device's name, so that a restart can say
    // them in a sentence of its own ("could not be reopened: ...").
    const std::string named = "ALSA device " + m_strName + " ";
    m_failure.keep(named + words, streaming);
    m_failure.words_at = named.size();
    return false;
}

bool vt_alsa_output_device::set_hwparams(bool report)
{
    snd_pcm_hw_params_t* params = nullptr;
    int err = snd_pcm_hw_params_malloc(&params);
    if (err < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_malloc error %s\n", snd_strerror(err));
        return false;
    }
    struct releaser {
        snd_pcm_hw_params_t* p;
        ~releaser() { snd_pcm_hw_params_free(p); }
    } release{params};

    if ((err = snd_pcm_hw_params_any(m_hSound, params)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_any error %s\n", snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_hw_params_set_access(m_hSound, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_set_access error %s\n", snd_strerror(err));
        return false;
    }
    snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
    if ((err = snd_pcm_hw_params_set_format(m_hSound, params, format)) < 0) {
        vt_device_console(
            "vt_alsa_output_device: Can't set format (SND_PCM_FORMAT_S16_LE) snd_pcm_hw_params_set_format "
            "error %s\n",
            snd_strerror(err));
        if ((err = snd_pcm_hw_params_get_format(params, &format)) < 0) {
            vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_set_format error %s\n", snd_strerror(err));
            return false;
        }
    }
    const int width = snd_pcm_format_width(format);
    unsigned int rate = 48000;
    if ((err = snd_pcm_hw_params_set_rate_near(m_hSound, params, &rate, nullptr)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_set_rate_near error %s\n", snd_strerror(err));
        return false;
    }
    // SDI audio is 48 kHz: any other rate would drift against the picture.
    if (rate != 48000) {
        vt_device_console("vt_alsa_output_device: device grants %u Hz, 48000 Hz needed\n", rate);
        return false;
    }
    // Every line is one stereo pair of the stream; a device with other
    // channels would mix lines or drop them.
    unsigned int channels = 2 * m_nNumberOfAudioLines;
    if ((err = snd_pcm_hw_params_set_channels(m_hSound, params, channels)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_set_channels error %s (%u channels needed)\n",
                          snd_strerror(err), channels);
        return false;
    }
    m_format.init(0, rate, static_cast<std::uint16_t>(width), 2);
    m_internal_format.init(0, rate, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(channels));
    // A tenth of a second of silence, written as often as needed.
    m_silence.assign(static_cast<std::size_t>(rate / 10) * m_internal_format.block_align(), 0);

    snd_pcm_uframes_t size = m_internal_format.avr_byte_per_sec() * 3u;
    if ((err = snd_pcm_hw_params_set_buffer_size_near(m_hSound, params, &size)) < 0)
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_set_periods error %s\n", snd_strerror(err));
    if ((err = snd_pcm_hw_params(m_hSound, params)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params error %s\n", snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_hw_params_get_buffer_size(params, &m_nBufferSize)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_get_buffer_size error %s\n", snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_hw_params_get_period_size(params, &m_nPeriodSize, nullptr)) < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_hw_params_get_period_size error %s\n", snd_strerror(err));
        return false;
    }
    if (report)
        vt_device_console("vt_alsa_output_device: nBufferSize = %lu, nPeriodSize = %lu\n",
                          static_cast<unsigned long>(m_nBufferSize), static_cast<unsigned long>(m_nPeriodSize));
    return true;
}

bool vt_alsa_output_device::set_swparams()
{
    snd_pcm_sw_params_t* params = nullptr;
    int err = snd_pcm_sw_params_malloc(&params);
    if (err < 0) {
        vt_device_console("vt_alsa_output_device set_swparam: snd_pcm_sw_params_malloc error %s\n", snd_strerror(err));
        return false;
    }
    struct releaser {
        snd_pcm_sw_params_t* p;
        ~releaser() { snd_pcm_sw_params_free(p); }
    } release{params};
    if ((err = snd_pcm_sw_params_current(m_hSound, params)) < 0) {
        vt_device_console("vt_alsa_output_device set_swparam: snd_pcm_sw_params_current error %s\n", snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_sw_params_set_start_threshold(m_hSound, params, 2147483647)) < 0) {
        vt_device_console("vt_alsa_output_device set_swparam: snd_pcm_sw_params_set_start_threshold error %s\n",
                          snd_strerror(err));
        return false;
    }
    // The device never stops on its own: when the writes fall behind it
    // plays silence and keeps its pace, and the renderer places the sound
    // after it again. A stop threshold short of the boundary would stop it
    // on the first underrun.
    snd_pcm_uframes_t boundary = 0;
    if ((err = snd_pcm_sw_params_get_boundary(params, &boundary)) < 0) {
        vt_device_console("vt_alsa_output_device set_swparam: snd_pcm_sw_params_get_boundary error %s\n",
                          snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_sw_params_set_stop_threshold(m_hSound, params, boundary)) < 0) {
        vt_device_console("vt_alsa_output_device set_swparam: snd_pcm_sw_params_set_stop_threshold error %s\n",
                          snd_strerror(err));
        return false;
    }
    // What has played is overwritten with silence, so that a device that
    // runs dry does not play its buffer's old sound again.
    if ((err = snd_pcm_sw_params_set_silence_threshold(m_hSound, params, 0)) < 0 ||
        (err = snd_pcm_sw_params_set_silence_size(m_hSound, params, boundary)) < 0) {
        vt_device_console("vt_alsa_output_device set_swparam: snd_pcm_sw_params_set_silence_size error %s\n",
                          snd_strerror(err));
        return false;
    }
    if ((err = snd_pcm_sw_params(m_hSound, params)) < 0) {
        vt_device_console("vt_alsa_output_device set_sw_param: snd_pcm_sw_params error %s\n", snd_strerror(err));
        return false;
    }
    return true;
}

void vt_alsa_output_device::close_device()
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_hSound)
        return;
    const int err = snd_pcm_drop(m_hSound);
    if (err < 0)
        vt_device_console("vt_alsa_output_device: close_device() snd_pcm_drop error %s\n", snd_strerror(err));
    snd_pcm_close(m_hSound);
    m_hSound = nullptr;
}

bool vt_alsa_output_device::start_device(bool report)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_hSound)
        return false;
    start_stream();
    if (report)
        report_start();
    return true;
}

int vt_alsa_output_device::start_stream()
{
    const auto t0 = std::chrono::steady_clock::now();
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_hSound)
        return -EBADFD;
    const int err = snd_pcm_start(m_hSound);
    m_startTook = std::chrono::steady_clock::now() - t0;
    if (err < 0) {
        vt_device_console("vt_alsa_output_device: snd_pcm_start error %s\n", snd_strerror(err));
        fail(std::string("cannot start playing (snd_pcm_start: ") + snd_strerror(err) + ")", true);
    }
    return err < 0 ? err : 0;
}

void vt_alsa_output_device::report_start()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_startTook);
    vt_device_console("vt_kr_renderer: alsa prepare: %zu [ms]\n", static_cast<std::size_t>(ms.count()));
}

void vt_alsa_output_device::stop_device()
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_hSound)
        return;
    int err = snd_pcm_drop(m_hSound);
    if (err < 0)
        vt_device_console("vt_alsa_output_device: stop_device() snd_pcm_drop error %s\n", snd_strerror(err));
    // Dropped, the stream is SETUP; prepared again it can be started by the
    // next start_device (a drain here would leave it unable to start).
    err = snd_pcm_prepare(m_hSound);
    if (err < 0)
        vt_device_console("vt_alsa_output_device: stop_device() snd_pcm_prepare error %s\n", snd_strerror(err));
}

bool vt_alsa_output_device::drain(std::chrono::milliseconds bound)
{
    // Polled rather than snd_pcm_drain: that would wait without a bound and
    // leave the stream unable to start again.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::int64_t frames = 0, at = 0;
        if (!delay(frames, at))
            return false;
        if (frames <= 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

VTSDK::VTSoundFormat vt_alsa_output_device::get_format()
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    return m_format;
}

VTSDK::VTSoundFormat vt_alsa_output_device::get_internal_format()
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    return m_internal_format;
}

bool vt_alsa_output_device::write(const VTSDK::VTSound& sound)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    const VTSDK::VTSoundFormat& f = sound.format();
    if (!m_hSound || f.channels() != m_internal_format.channels() || f.frequency() != m_internal_format.frequency() ||
        f.bit_per_sample() != m_internal_format.bit_per_sample() || f.block_align() == 0)
        return false;
    return write_frames(sound.data(), sound.size() / f.block_align());
}

bool vt_alsa_output_device::write_frames(const unsigned char* data, std::uint64_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_hSound)
        return false;
    if (frames == 0)
        return true;
    const snd_pcm_sframes_t r = snd_pcm_writei(m_hSound, data, static_cast<snd_pcm_uframes_t>(frames));
    if (r < 0) {
        if (m_pRestartConsole == nullptr || m_pRestartConsole->pass())
            vt_device_console("vtkrrenderer: vt_alsa_output_device::snd_pcm_writei = %d (%s)\n", static_cast<int>(r),
                              snd_strerror(static_cast<int>(r)));
        return false;
    }
    return true;
}

bool vt_alsa_output_device::write_silence(std::uint64_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    const std::size_t align = m_internal_format.block_align();
    if (!m_hSound || align == 0 || m_silence.size() < align)
        return false;
    const std::uint64_t chunk = m_silence.size() / align;
    while (frames > 0) {
        const std::uint64_t n = frames < chunk ? frames : chunk;
        if (!write_frames(m_silence.data(), n))
            return false;
        frames -= n;
    }
    return true;
}

bool vt_alsa_output_device::delay(std::int64_t& frames, std::int64_t& mono_ns_out)
{
    std::lock_guard<std::recursive_mutex> lock(m_cs);
    if (!m_hSound)
        return false;
    // The count belongs to the moment of the call: a call the scheduler
    // interrupted is taken again, the shortest of a few kept.
    constexpr std::int64_t kTight = 200000;  // ns
    std::int64_t best = -1;
    for (int i = 0; i < 5 && (best < 0 || best > kTight); ++i) {
        snd_pcm_sframes_t d = 0;
        const std::int64_t before = vt_monotonic_ns();
        const int err = snd_pcm_delay(m_hSound, &d);
        const std::int64_t after = vt_monotonic_ns();
        if (err < 0)
            return false;
        if (best < 0 || after - before < best) {
            best = after - before;
            frames = d < 0 ? 0 : static_cast<std::int64_t>(d);
            mono_ns_out = before + (after - before) / 2;
        }
    }
    return true;
}
