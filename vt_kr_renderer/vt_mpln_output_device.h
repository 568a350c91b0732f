#pragma once
// Playout through one multi-planar node that carries a whole SDI output:
// packed 10-bit VBI lines and the UYVY picture in plane 0, embedded audio
// words in plane 1, the driver's information record in plane 2.
//
// Buffer mapping, the per-slot calls, streaming and the hardware clock are
// not built yet: they fail cleanly (false, nothing touched).
#include <chrono>
#include <cstdint>
#include <string>

#include "vt_kr_renderer/vt_timecode.h"
#include "vt_kr_renderer/vt_v4l2_base_output_device.h"
#include "vt_kr_renderer/vt_vbi_data.h"
#include "vtcore/vt_sound.h"
#include "vtcore/vtimage.h"

class vt_mpln_output_device : public vt_v4l2_base_output_device {
public:
    explicit vt_mpln_output_device(vt_renderer_statistics& statistics);
    ~vt_mpln_output_device() override;

    // SDI audio channels per sample frame for a number of stereo lines.
    static int audio_channels_for_lines(std::uint32_t lines);

    bool init_device(int& fd, const std::string& name, vt_v4l2_enum_sdi_mode mode,
                     v4l2_corvane_timecode_type timecodeType, bool watchdog, std::uint32_t nHWBuffers,
                     bool bFullColorRange, std::uint32_t nAudioLines);
    void close_device();

    bool can_render(std::uint32_t& nFrame);
    bool init_vbi(vt_vbi_data& vbi);
    bool finish_vbi(vt_vbi_data& vbi);
    bool push_vbi(const std::uint8_t* data, std::size_t size);
    void set_timecode(const vt_timecode& timecode);
    bool push_audio(const VTSDK::VTSound& sound);
    bool push_image(const VTSDK::VTImage& image);
    bool send_data();
    bool getHWtime(std::uint32_t& hw_time, std::chrono::steady_clock::time_point& tp);

    // The format of the embedded audio of one line: 48 kHz, 32-bit, stereo.
    VTSDK::VTSoundFormat get_audio_format() const;
    std::uint64_t m_nLastFrameNumber = 0;
    std::uint32_t m_nLastFrameHW = 0;

protected:
    bool start_renderer() override;
    void stop_renderer() override;

private:
    bool map_buffers();

    std::uint32_t m_nHWBuffers = 3;
    bool m_bFullColorRange = true;
    std::int32_t m_nFieldBufIndex[2] = {-1, -1};
    std::uint64_t m_nNextFrame = 0;
    int m_nSdiAudioChCnt = 4;
};
