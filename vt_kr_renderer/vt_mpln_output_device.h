#pragma once
// Playout through one multi-planar node that carries a whole SDI output:
// packed 10-bit VBI lines and the UYVY picture in plane 0, embedded audio
// words in plane 1, the driver's information record in plane 2. Interlaced
// modes take one buffer per field, so a frame is a pair of buffers.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "vt_shared/vt_console_limit.h"
#include "vt_kr_renderer/vt_timecode.h"
#include "vt_kr_renderer/vt_v4l2_base_output_device.h"
#include "vt_kr_renderer/vt_vbi_data.h"
#include "vtcore/vt_sound.h"
#include "vtcore/vtimage.h"

class vt_mpln_output_device : public vt_v4l2_base_output_device {
public:
    static constexpr int MAX_PLANES = 3;

    // One output buffer; buff's plane pointer points at this record's planes.
    struct vt_mpln_buffers {
        v4l2_buffer buff{};
        v4l2_plane planes[MAX_PLANES]{};
        std::uint8_t* data[MAX_PLANES] = {nullptr, nullptr, nullptr};
        std::size_t length[MAX_PLANES] = {0, 0, 0};  // mapped bytes of each plane
        std::uint32_t audio_frames = 0;              // nominal sample frames of this buffer
        std::uint32_t picture_bytes = 0;
        int field = 0;  // 0 first field (or frame), 1 second
    };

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
    // A pause: the queued buffers play out, at most for `bound` (true when
    // they all did); stop_device() follows.
    bool drain(std::chrono::milliseconds bound);
    bool getHWtime(std::uint32_t& hw_time, std::chrono::steady_clock::time_point& tp);

    // The format of the embedded audio of one line: 48 kHz, 32-bit, stereo
    // (the words carry 24 bits; 32-bit input keeps its upper 24).
    VTSDK::VTSoundFormat get_audio_format() const;
    bool is_interlaced() const { return m_eFieldOrder != VTSDK::FieldOrder_Progressive; }
    std::size_t buffer_count() const { return m_vBuffers.size(); }
    const vt_mpln_buffers& buffer(std::size_t i) const { return m_vBuffers[i]; }
    std::int32_t vbi_size(int field) const { return m_nVbiSize[field & 1]; }

    // The anchor: the sequence and hardware time of the last dequeued buffer
    // whose information record was valid.
    std::uint64_t m_nLastFrameNumber = 0;
    std::uint32_t m_nLastFrameHW = 0;

protected:
    bool start_renderer() override;
    bool stop_renderer() override;
    void release() override;
    eDeviceType kind() const override { return eDTMultiPlane; }
    bool init_again(int& fd, const std::string& name) override;

private:
    bool map_buffers();
    void unmap_buffers();
    bool dequeue(std::uint32_t field);
    void read_anchor(const vt_mpln_buffers& b);
    bool held(int f) const
    {
        return m_nFieldBufIndex[f] >= 0 && static_cast<std::size_t>(m_nFieldBufIndex[f]) < m_vBuffers.size();
    }
    vt_mpln_buffers& held_buffer(int f) { return m_vBuffers[static_cast<std::size_t>(m_nFieldBufIndex[f])]; }
    bool write_audio(vt_mpln_buffers& b, const VTSDK::VTSound& sound, std::uint64_t from, std::uint64_t frames);
    bool pack_vbi(vt_mpln_buffers& b, const std::uint8_t* data, std::size_t size, std::size_t limit);
    void queue_failed_line(const char* text, int field);

    // What init_device was given, for a reopen.
    struct setup {
        vt_v4l2_enum_sdi_mode mode = vt_720x576_25i;
        v4l2_corvane_timecode_type timecodeType{};
        bool watchdog = false;
        std::uint32_t nHWBuffers = 3;
        bool bFullColorRange = true;
        std::uint32_t nAudioLines = 0;
    } m_setup;
    std::uint32_t m_nHWBuffers = 3;
    bool m_bFullColorRange = true;
    std::vector<vt_mpln_buffers> m_vBuffers;
    VTSDK::VTFieldOrder m_eFieldOrder = VTSDK::FieldOrder_Progressive;
    std::int32_t m_nVbiSize[2] = {0, 0};
    std::int32_t m_nFieldBufIndex[2] = {-1, -1};
    std::uint64_t m_nNextFrame = 0;
    std::size_t m_nLastDequeued = 0;
    std::vector<std::uint8_t> m_VBIdata16bit;
    vt_vbi_data m_VBI;
    int m_nSdiAudioChCnt = 4;
    vt_console_limit m_logClosed, m_logDqbuf, m_logSkip, m_logDrop, m_logInternal, m_logQbuf, m_logAudio, m_logHw;
};
