#pragma once
// The common base of the SDI capture element's two Video4Linux2 input
// devices: probing a node, taking over its descriptor, switching the board's
// VANC capture and time code source on, selecting the DV timing of the mode,
// the frame counters with the clock that decides when a missing frame is
// replaced by a generated one, the input signal state, and the ancillary
// data path (VANC parser context, pending SCTE-104 message).
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libklvanc/vanc.h>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "vt_kr_capture/VTDVBTeletextDecoder.h"
#include "vt_kr_capture/vt_capture_frame.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_kr_capture/vt_signal_state.h"
#include "vt_shared/vt_console_limit.h"
#include "vtcore/vtfieldorder.h"
#include "vtcore/vtformats.h"

class vt_alarms_manager;

// Policy for frames the board marks bad or that are missing.
enum eBadFrameUsage : int32_t {
    eRepeatLastFrame = 0,
    eShowBlack = 1,
    eShowAny = 2,
};

// Every ioctl of the capture devices: exactly one call, no retry on EINTR.
int xioctl(int hDevice, unsigned long request, void* arg);

class vt_v4l2_base_input_device {
public:
    enum eDeviceType : int32_t {
        eDTNone = 0,        // the node could not be opened or queried
        eDTSepare = 1,      // single-planar video capture node (with a VBI node beside it)
        eDTMultiPlane = 2,  // multi-planar video capture node
        eDTUnknown = 3,     // a node that captures no video
    };

    explicit vt_v4l2_base_input_device(vt_alarms_manager& alarms);
    virtual ~vt_v4l2_base_input_device();
    vt_v4l2_base_input_device(const vt_v4l2_base_input_device&) = delete;
    vt_v4l2_base_input_device& operator=(const vt_v4l2_base_input_device&) = delete;

    // Probes `name`; for eDTSepare and eDTMultiPlane the open descriptor is
    // left in `handle` for init. No descriptor is left open otherwise, and
    // `failure` (when given) says why.
    static eDeviceType CheckDevice(int& handle, const char* name, vt_device_failure* failure = nullptr);

    // Takes over hDevice (set to -1) when the board accepts VANC capture;
    // on failure the caller keeps and closes it.
    bool init(int& hDevice, const std::string& strName, vt_v4l2_enum_video_format format,
              v4l2_corvane_timecode_type eTimeCodeType, bool bGenerateFake, eBadFrameUsage nBadFrameUsage);
    void uninit();
    // Applies the DV timing of the mode when the board offers it, and reads
    // it back: false, with a line naming the device and the mode, when the
    // node does not run it. nDeviceType is the V4L2 buffer type of the
    // derived device.
    bool set_v4l2_video_format(uint32_t nDeviceType);
    // Resets the counters and queues the buffers: false when the node
    // refuses them (failure() says why).
    bool prepare_capture();
    vt_signal_state get_signal_state() const;

    bool can_add_fake_image();
    bool reset_fake_sequence(int64_t count4decrement);

    bool create_vanc_parser();
    void delete_vanc_parser();
    void parse_vbi_data(uint8_t* pData, uint32_t samples_per_line, int startLine, uint32_t countLine);
    void on_klvanc_scte_104(klvanc_context_s* pklvanc, klvanc_packet_scte_104_s* pScte104);
    void on_klvanc_smpte_12_2();
    // Makes a message pending for the next frame; takes ownership of the
    // bytes (C allocator).
    void on_scte104(uint8_t* pScte104, size_t size, const klvanc_splice_request_data* pSRD);
    void set_scte_data(vt_capture_frame& frame);
    bool parsing_teletext(uint8_t* pVancData, uint32_t samples_per_line, uint32_t* lines, uint8_t** ppDVBData,
                          size_t& nDVBSize);

    int64_t get_fake_frames() const { return m_nFakeFrame; }
    uint64_t get_error_buffers() const { return m_nErrorBuffers; }
    bool is_open() const { return m_hDevice.load() != -1; }
    int handle() const { return m_hDevice.load(); }
    const std::string& name() const { return m_strName; }
    eBadFrameUsage bad_frame_usage() const { return m_eBadFrameUsage; }
    vt_v4l2_enum_video_format mode() const { return m_format; }

    // Queues every buffer but the one the device holds; false, with the
    // failure recorded, when the node refuses one.
    virtual bool add_buffers_to_queue() = 0;
    // Streams the node(s) off; m_bQueued stays set when a node refuses.
    virtual void stop_capture() = 0;
    // The restart of a node that captured nothing for the device watch's
    // bound, while the run plays: streaming off, the buffers queued again as
    // at the start, streaming on. The frames go on with their numbers: the
    // first one after it is numbered by the time the node was silent. False,
    // with run_failure() saying which step the node refused.
    virtual bool restart_capture() = 0;
    // The node that captured nothing lately, for the words of a device the
    // element gives up on: the pair's VBI node when only pictures came.
    virtual const std::string& silent_node() const { return m_strName; }
    // Frames made of buffers the board captured since prepare_capture
    // (generated ones not counted): what the device watch sees delivered.
    uint64_t captured_frames() const { return m_nCaptured; }
    // What the node refused while the run played (a buffer given back, a
    // step of a restart), with its console line; cleared by each frame it
    // captures, so that it names what keeps the node from capturing.
    const vt_device_failure& run_failure() const { return m_runFailure; }
    // Stops streaming. A node that refuses its stream-off still streams into
    // the buffers it was given, and would refuse them at the next start: it
    // is closed, which makes the driver let go of its queue, and waits to be
    // set up again by the next run (set_up_again), so that a stop on its way
    // to NULL does not set it up for nothing.
    void stop_streaming();
    // A node that stop_streaming closed is set up again with the arguments of
    // the last init_device: false, closed, when that fails (failure() says
    // why, in this attempt's words); it then still waits, and the next call
    // tries again. True at once for a node it did not close.
    bool set_up_again();
    bool awaits_set_up() const { return m_bAwaitsSetUp; }

    // What made the last open (init_device), prepare_capture or
    // start_capture fail, or the first queueing of a held buffer while
    // mapping; empty when nothing did.
    const vt_device_failure& failure() const { return m_failure; }

    // The V4L2 time code type (24, 25, 30, 50 or 60 frames a second) of a
    // mode's frame rate.
    static uint32_t timecode_type_of(vt_v4l2_enum_video_format format);
    uint32_t timecode_type() const { return m_timecodeType; }

protected:
    virtual void close_device() = 0;
    // The kind of node the device drives.
    virtual eDeviceType kind() const = 0;
    // init_device on the descriptor of the node opened again, with the
    // arguments it was given last.
    virtual bool init_again(int& hDevice, const std::string& name) = 0;

    // Records a failure of the node `node` (its path): the text "Input device
    // <node> " followed by the formatted words, the console line the device
    // printed last as its detail. Returns false, for the caller to return.
    bool fail(const std::string& node, bool streaming, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // Whole milliseconds of one frame of the mode (40 at 25 Hz, 33 at 29.97 and 30 Hz).
    uint64_t frame_duration_ms() const;
    // A buffer the node refused back while the run plays: its console line,
    // at the rate of repeated lines, and the run's failure (the line as its
    // detail, printed or not). The caller keeps the buffer to queue again.
    void refused_back(const std::string& node, uint32_t index, int err);
    // A step of a restart that the node refused: its console line and the
    // run's failure. Returns false, for the caller to return.
    bool restart_refused(const std::string& node, const char* console, const char* call, const char* what, int err);
    // A frame of buffers the board captured was handed over.
    void note_captured()
    {
        ++m_nCaptured;
        m_runFailure.clear();
    }
    const vt_board_format_full& row() const { return vt_board_formats_full[m_format]; }
    bool is_sd() const { return m_format == vt_720x576_25i || m_format == vt_720x576_30i; }

    // Read by the host's property thread (the "time_reserve_ms" path), hence atomic.
    std::atomic<int> m_hDevice{-1};
    std::string m_strName;
    std::atomic<vt_v4l2_enum_video_format> m_format{vt_1920x1080_25i};  // read by the property thread too
    VTSDK::VTEnumFormats m_videoFormat = VTSDK::FORMAT_UYVY;
    VTSDK::VTFieldOrder m_fieldOrder = VTSDK::FieldOrder_Upper_First;
    uint32_t m_timecodeType = V4L2_TC_TYPE_25FPS;
    bool m_bGenerateFake = false;
    eBadFrameUsage m_eBadFrameUsage = eRepeatLastFrame;
    uint64_t m_nFrameNumber = 0;
    int64_t m_nUnfakeFrame = 0;
    int64_t m_nFakeFrame = 0;
    uint64_t m_nCurFakeFrame = 1;
    uint64_t m_nErrorBuffers = 0;
    std::chrono::steady_clock::time_point m_tLastHWFrame;
    klvanc_context_s* m_pKlvanc = nullptr;
    klvanc_callbacks_s m_callbacks{};
    std::vector<std::pair<uint8_t, uint8_t>> m_lineTeletext;
    VTDVBTeletextDecoder m_vancTeletextDecoder;
    std::unique_ptr<uint16_t[]> m_pVBILineForHD;
    size_t m_nVBILineSizeForHD = 0;
    bool m_b_scte104 = false;
    std::unique_ptr<uint8_t, decltype(&std::free)> m_pScte104Data{nullptr, &std::free};
    size_t m_nScte104Size = 0;
    bool m_bScte104SRD = false;
    klvanc_splice_request_data m_srdScte104{};
    vt_alarms_manager& m_alarms_manager;
    vt_console_limit m_logSmpte12_2;
    vt_device_failure m_failure;
    // Buffers went to a node since it last streamed off: a node that refuses
    // its stream-off may still hold them.
    bool m_bQueued = false;
    // Closed by a refused stream-off (or left closed by a set-up that
    // failed), not set up again yet: each start tries until it works.
    bool m_bAwaitsSetUp = false;
    // While the run plays (the capture thread's).
    vt_device_failure m_runFailure;
    uint64_t m_nCaptured = 0;
    // The node was restarted: its next buffer sets the frame numbering anew.
    bool m_bRebase = false;
    vt_console_limit m_logRefused;
};
