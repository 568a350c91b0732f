#pragma once
// One SDI input through a single multi-planar Video4Linux2 node of the board:
// each driver buffer carries the packed VBI lines and the picture (plane 0),
// the ancillary data words with the embedded audio and time code (plane 1)
// and the board's information record (plane 2).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "vt_kr_capture/ANCParser.h"
#include "vt_kr_capture/vt_frame_clock.h"
#include "vt_kr_capture/vt_v4l2_base_input_device.h"
#include "vt_shared/vt_console_limit.h"
#include "vtcore/vt_sound.h"
#include "vtcore/vtimage.h"

class vt_mpln_input_device : public vt_v4l2_base_input_device {
public:
    struct vt_mpln_buffers {
        v4l2_buffer buff{};
        v4l2_plane planes[3]{};
        uint8_t* data[3] = {nullptr, nullptr, nullptr};
        bool bField2 = false;
        // What was mapped of each plane: the bound of every read, whatever
        // a dequeued buffer claims.
        size_t mapped[3] = {0, 0, 0};
        // The VBI geometry this buffer was checked with at its dequeue
        // (packed bytes ahead of the picture; samples per unpacked line).
        int vbi_size = 0;
        int vbi_stride = 0;
    };

    enum ePrintErrorType : int32_t {
        ePE_Fatal_0 = 0,
        ePE_Fatal_1 = 1,
        ePE_Fatal_2 = 2,
        ePE_Fatal_3 = 3,
        ePE_Fatal_4 = 4,
        ePE_WasBadData = 5,
        ePE_CaptureDrop = 6,
        ePE_WaitFrame = 7,
        ePE_WaitField = 8,
        ePE_FakeFrame = 9,
        ePE_JumpAudio = 10,
        ePE_SilentAudio = 11,
        ePE_Last = 12,
    };

    explicit vt_mpln_input_device(vt_alarms_manager& alarms);
    ~vt_mpln_input_device() override;

    bool init_device(int& hVideoDevice, const std::string& strVideoName, vt_v4l2_enum_video_format format, bool b32bps,
                     v4l2_corvane_timecode_type eTimeCodeType, uint32_t nNumberOfAudioLines, bool bGenerateFake,
                     eBadFrameUsage nBadFrameUsage);
    void close_device() override;
    bool start_capture();
    void stop_capture() override;
    bool add_buffers_to_queue() override;
    bool restart_capture() override;

    // The next frame (both fields in interlaced modes), its audio per pair
    // (vAudio holds one sound per pair afterwards; the sounds it held are
    // reused) and the audio byte positions.
    bool map_image(vt_capture_frame& field0, vt_capture_frame& field1, bool parse_vbi,
                   std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop);
    void unmap_image() {}

    int get_busy_ms(int& limit_ms) const;
    // Read by the host's property thread as "time_reserve_ms".
    int get_time_reserve_ms() const;
    VTSDK::VTSoundFormat get_stereo_format() const { return m_stereo_format; }
    size_t buffer_count() const { return m_nMappedBuffers.load(); }

protected:
    eDeviceType kind() const override { return eDTMultiPlane; }
    bool init_again(int& hDevice, const std::string& name) override;

private:
    // What init_device was given, for a reopen.
    struct setup {
        vt_v4l2_enum_video_format format = vt_1920x1080_25i;
        bool b32bps = true;
        v4l2_corvane_timecode_type eTimeCodeType = V4L2_CORVANE_TIMECODE_DISABLED;
        uint32_t nNumberOfAudioLines = 0;
        bool bGenerateFake = false;
        eBadFrameUsage nBadFrameUsage = eRepeatLastFrame;
    } m_setup;
    bool set_video_format();
    // Repeats the format step and requests, queries and maps the buffers.
    bool mmap_buffers();
    void unmmap_buffers();
    bool init_audio(bool b32bps, uint32_t nNumberOfAudioLines);
    int try_capture_field(bool bUseFields);
    bool the_same_frame(int index0, int index1);
    void free_old_buffers(int index0, int index1);
    bool queue_buffer(int index);
    // Gives a buffer back to the driver while the run plays; one the node
    // refuses is said and kept to be queued again (retry_refused).
    void give_back(int index);
    // Queues again, in order, the buffers the node refused; the first it
    // still refuses ends the turn's try (said at the rate of repeated lines).
    void retry_refused();

    // Frame assembly.
    void fill_base_data(vt_capture_frame& info, int index, int field_index);
    bool map_new_frame(bool bUseFields, vt_capture_frame& field0, vt_capture_frame& field1, bool parse_vbi,
                       std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop);
    bool map_fake_field(vt_capture_frame& field0, vt_capture_frame& field1, bool parse_vbi,
                        std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop);
    bool repeat_last_frame(bool bUseFields, vt_capture_frame& field0, vt_capture_frame& field1, bool parse_vbi,
                           std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop);
    int fill_audio(std::vector<VTSDK::VTSound>& vAudio, bool bSD, int recommended);
    // Moves the audio position to the expected start of frame n when it is
    // 960 samples or more away from it; `builder` picks the messages.
    void track_audio_position(uint64_t n, int builder);
    // The frame's embedded audio from the ancillary planes of a and b (b may
    // be -1), fitted to the frame's expected length.
    void take_audio(uint64_t n, int a, int b, std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart,
                    uint64_t& posStop);
    // Teletext and SCTE-104 from the unpacked lines (u and v samples of the
    // two fields), attached to field0.
    void parse_lines(vt_capture_frame& field0, uint32_t u, int stride0, uint32_t v, int stride1);
    bool grow_scratch(size_t samples);
    bool is_sd_audio() const { return m_nAudioType == V4L_CORVANE_COMPLEX_AUDIO_ST272; }

    // The information record of a buffer, when it has a trustworthy one.
    bool read_record(const vt_mpln_buffers& rec, corvane_v4l2_complex_info& info) const;
    // Frame number a buffer's frame would get.
    uint64_t frame_number_of(const vt_mpln_buffers& rec) const;
    // Capture number (2 × sequence + second field, or the sequence).
    uint64_t capture_number_of(const vt_mpln_buffers& rec, bool bUseFields) const;
    // The jump check of map_image: a repeated frame when the board's
    // numbering jumped and one is due; false to go on.
    bool jump_check(int index, const char* message, bool bUseFields, vt_capture_frame& field0, vt_capture_frame& field1,
                    bool parse_vbi, std::vector<VTSDK::VTSound>& vAudio, uint64_t& posStart, uint64_t& posStop,
                    bool& result);
    double since_start() const;
    // Console lines of repeated conditions. The per-episode counters of
    // m_nPrintErrorState decide the "finish" lines; what is printed follows
    // vt_console_limit counted over the whole run, so a fault that comes
    // and goes every few frames prints no more than one that stays.
    struct line_rate {
        vt_console_limit limit;
        bool shown = false;  // the last occurrence was printed
        void reset()
        {
            limit.reset();
            shown = false;
        }
    };
    bool occurs(ePrintErrorType t);
    bool ends(ePrintErrorType t);
    static bool occurs(line_rate& r);
    void reset_line_rates();
    int picture_rows() const { return is_interlaced() ? row().height / 2 : row().height; }
    bool is_interlaced() const { return m_fieldOrder != VTSDK::FieldOrder_Progressive; }

    uint32_t m_nHWBuffers = 32;
    std::vector<vt_mpln_buffers> m_vBuffers;
    std::atomic<size_t> m_nMappedBuffers{0};  // m_vBuffers.size(), for the property thread
    std::list<int> m_lstReadyBuffers;
    // Buffers the node refused back, queued again at each map.
    std::vector<int> m_vRefused;
    uint64_t m_nLastCapturedNumber = 0;
    int m_nVbiSize[2] = {0, 0};
    int m_nVbiStride[2] = {0, 0};
    int m_nLastFieldBufIndex[2] = {-1, -1};
    std::atomic<uint64_t> m_nLastHWTimestamp{0};  // ns of the monotonic clock; read by the property thread
    VTSDK::VTImage m_blackImage;
    std::vector<uint16_t> m_vVbi16Data;
    v4l2_corvane_timecode_type m_eTimeCodeType = V4L2_CORVANE_TIMECODE_DISABLED;
    uint32_t m_nNumberOfAudioLines = 0;
    v4l2_corvane_complex_audio_format m_nAudioType = V4L_CORVANE_COMPLEX_AUDIO_ST299;
    VTSDK::VTSoundFormat m_stereo_format;
    VTSDK::VTSoundFormat m_board_format;
    uint64_t m_nLastAudioSample = 0;
    uint32_t m_nMaxSampleDiff = 960;
    ANCParser m_nAudioParser;
    std::vector<uint8_t> m_vAudioData;
    int m_nPrintErrorState[ePE_Last] = {};
    std::chrono::steady_clock::time_point m_tCaptureStart;
    line_rate m_lineRate[ePE_Last];
    // The lines printed at each occurrence: refused buffers (with the
    // announcements that follow a printed one), unpaired fields, jumps of
    // the board's numbering, frames out of order.
    line_rate m_rateSkipData, m_rateBadField, m_rateJump, m_rateFrameOrder;
};

// Unpacks min(sizeTo16 / 4, sizeFrom / 5) groups of five bytes (four 10-bit
// samples, least significant bit first) into 16-bit samples; returns the
// samples written.
int UnpackUYVY16(const uint8_t* from10, size_t sizeFrom, uint16_t* to16, size_t sizeTo16);
// sizeTo16 samples of 10-bit black: 512 (chroma), 64 (luma), ...
void FillUYVY16(uint16_t* to16, size_t sizeTo16);

// The board's embedded-audio format control (ST 299 when it cannot be read).
v4l2_corvane_complex_audio_format audioType(int handle);
