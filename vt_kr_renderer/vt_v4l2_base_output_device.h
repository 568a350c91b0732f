#pragma once
// What both V4L2 output devices of the playout element share: probing a node,
// owning its descriptor, switching VANC insertion and the time code type on,
// selecting the timing of the SDI mode, the genlock figures, the frame
// counter and the board's output watchdog.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <linux/videodev2.h>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vt_shared/vt_console_limit.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_shared/vt_v4l2_buffers.h"
#include "vtcore/vtformats.h"

// ioctl, repeated while it is interrupted (EINTR).
int xioctl(int fd, unsigned long request, void* arg);

// VBI memory helpers shared by both devices.
void BlackUYVY16(std::uint8_t* buffer, std::size_t size);
void BlackUYVY10(std::uint8_t* buffer, std::size_t size);
std::size_t PackVBI_UYVY16toUYVY10(const std::uint8_t* src, std::size_t src_size, std::uint8_t* dst,
                                   std::size_t dst_size);

class vt_v4l2_base_output_device {
public:
    enum eDeviceType {
        eDTNone = 0,
        eDTSepare = 1,
        eDTMultiPlane = 2,
        eDTUnknown = 3,
    };

    explicit vt_v4l2_base_output_device(vt_renderer_statistics& statistics);
    virtual ~vt_v4l2_base_output_device() = default;
    vt_v4l2_base_output_device(const vt_v4l2_base_output_device&) = delete;
    vt_v4l2_base_output_device& operator=(const vt_v4l2_base_output_device&) = delete;

    // Opens and classifies a node; a usable node's descriptor is handed to the
    // caller, who owns it until a device's init takes it.
    // `failure`, when given, says what made the node unusable (eDTNone,
    // eDTUnknown), for the element's error message.
    static eDeviceType CheckDevice(int& fd, const std::string& name, vt_device_failure* failure = nullptr);

    // `report`: the start says so on the console (a restart's start may be
    // one whose lines are not printed).
    // `just_after` runs as soon as the stream is on, before anything else
    // (the ALSA device that must start with the node's first slot).
    bool start_device(bool report = true, const std::function<void()>& just_after = {});
    // Stops streaming. A node that refuses its stream-off while it holds
    // queued buffers still streams into them, and would refuse them at the
    // next start: it is closed, which makes the driver let go of its queue,
    // and waits to be set up again (reopen) where the next run needs it, so
    // that a stop on its way to NULL or a reset does not set it up for
    // nothing. False when it was closed so.
    bool stop_device();
    // Sets the node up again, after a stop closed it or a set-up failed,
    // with the arguments of the last init_device; false, closed, when that
    // fails, failure() saying why. A node still open is released first
    // (unmapped and closed), so that nothing of it is left behind.
    bool set_up_again();

    bool is_open() const { return m_hDevice != -1; }
    // Closed by a refused stream-off and not set up again yet: the element
    // still counts on the node.
    bool awaits_set_up() const { return m_bAwaitsSetUp; }
    VTSDK::VTEnumFormats get_video_format() const { return m_videoFormat; }
    vt_v4l2_enum_sdi_mode get_format() const { return m_format; }
    std::uint32_t get_seq_frame() const { return m_seq_frame.load(); }
    // Buffers the node has handed back since it was set up: a count that
    // stands still while the element waits on it means the output is dead.
    std::uint64_t slots_back() const { return m_nSlotsBack.load(std::memory_order_relaxed); }
    // Time of the current output slot in 100 ns units; 0 until the device
    // has handed back its first played buffer. While the first buffers are
    // filled the counter runs ahead of the wire, and a clock that took its
    // origin there would be off by up to the whole queue for good.
    std::uint64_t get_device_time() const;
    // The start of slot `seq` of a mode in units of 1 / `per_second` s, from
    // the mode's exact rate: a float loses whole frames within days, and the
    // two-decimal rates are 1 ppm off the 1000/1001 ones.
    static std::uint64_t slot_time(std::uint64_t seq, vt_v4l2_enum_sdi_mode mode, std::uint64_t per_second);

    std::int32_t get_genlock_state();
    std::int32_t get_genlock_source();
    void update_statisitcs(std::uint32_t seq);

    static VTSDK::VTEnumFormats pixel_format_to_vt(std::uint32_t fourcc);

    // The exact frame rate of a board mode as a fraction: the two-decimal
    // rates of the table stand for the 1000/1001 rates.
    static void mode_rate(vt_v4l2_enum_sdi_mode mode, std::uint64_t& num, std::uint64_t& den);
    // Whether a DV timing is the picture and exact rate of a board mode.
    // The V4L2 time code type of a mode's rate.
    static std::uint32_t timecode_type_of(vt_v4l2_enum_sdi_mode mode);
    static bool timing_matches(const v4l2_bt_timings& bt, vt_v4l2_enum_sdi_mode mode);

    // How long one wait for a device buffer may last: a stalled device must
    // not keep the playout thread from seeing its exit signal.
    static constexpr int kWaitMs = 100;

    // What made the last failed step of the set-up (init_device), or of
    // queueing and streaming before the stream was on, fail: a sentence
    // naming the node ("Output device /dev/x cannot ...", the VBI node by its
    // own path) and the console line printed for it, for the element's
    // error. Built only when a step fails; empty after a successful set-up
    // and after forget_failure.
    const vt_device_failure& failure() const { return m_failure; }
    void forget_failure() { m_failure.clear(); }

protected:
    // Streams on; false only with the failure kept.
    virtual bool start_renderer() = 0;
    // False when the node refused its stream-off while it may hold queued
    // buffers.
    virtual bool stop_renderer() = 0;
    // Unmaps and closes the node(s), without a stream-off.
    virtual void release() = 0;
    // The kind of node the device drives.
    virtual eDeviceType kind() const = 0;
    // init_device on the descriptor of the node opened again, with the
    // arguments it was given last.
    virtual bool init_again(int& fd, const std::string& name) = 0;

    // Configures the node; on success takes the descriptor (fd becomes -1).
    bool init(int& fd, const std::string& name, bool watchdog, vt_v4l2_enum_sdi_mode mode,
              v4l2_corvane_timecode_type timecodeType);
    void releaseHandle();
    // Keeps what failed: "Output device <node> <words>", with the console
    // line just printed for it. Returns false, for the caller to return.
    bool fail(const std::string& node, const std::string& words, bool streaming = false);
    // A set-up that failed: unless a step said more, the node "cannot be set
    // up for <mode>". Returns false.
    bool fail_setup(const std::string& node, vt_v4l2_enum_sdi_mode mode);
    // A buffer the node did not take: VIDIOC_QBUF refused buffer `index`
    // with `error` (0: no call was made). Before the stream is on it is a
    // queueing of the start; while it plays, the first failure since
    // forget_failure is kept (the one that tells why the output went dead,
    // with its own line), and the element decides whether it ends the run.
    // Returns false.
    bool fail_queue(const std::string& node, std::uint32_t index, int error);
    // A played buffer the node did not hand back (VIDIOC_DQBUF refused it
    // with `error`), kept as fail_queue keeps one while it plays.
    bool fail_dequeue(const std::string& node, int error);
    // The node handed back a buffer it played.
    void slot_back()
    {
        m_bSlotsRunning = true;
        m_nSlotsBack.fetch_add(1, std::memory_order_relaxed);
    }
    bool set_v4l2_video_format(v4l2_buf_type type);
    void init_watchdog();
    void deinit_watchdog();
    void notify_watchdog(std::uint32_t timeout_ms);
    const vt_board_format_short& row() const;
    // Waits until the node has a buffer to hand back (poll, at most
    // timeout_ms): false on a time-out or a poll failure.
    static bool wait_buffer(int fd, int timeout_ms);
    // Takes back the node's buffers as they play until none is queued (true)
    // or `deadline` passes: what was queued reaches the wire before the
    // stream stops.
    static bool drain_node(int fd, std::uint32_t type, std::size_t buffers,
                           std::chrono::steady_clock::time_point deadline);

    std::function<void()> m_onStreamOn;  // set only during start_device
    int m_hDevice = -1;
    std::string m_strName;
    vt_renderer_statistics& m_statistics;
    vt_v4l2_enum_sdi_mode m_format = vt_720x576_25i;
    VTSDK::VTEnumFormats m_videoFormat = VTSDK::FORMAT_UYVY;
    std::uint32_t m_timecodeType = V4L2_TC_TYPE_25FPS;
    std::atomic<std::uint32_t> m_seq_frame{0};
    // The device has played a buffer since it started: the frame counter
    // follows the wire.
    std::atomic<bool> m_bSlotsRunning{false};
    std::atomic<std::uint64_t> m_nSlotsBack{0};
    std::int32_t m_genlock_state = 0;
    std::int32_t m_genlock_source = 0;
    bool m_bUseWatchdog = false;
    bool m_bReportStart = true;  // start_renderer prints its line
    // The stream is on: a failed queueing is no longer one of the start's.
    bool m_bStreaming = false;
    // A buffer went to a node since it last streamed off: a node that
    // refuses its stream-off may still hold it.
    bool m_bQueued = false;
    bool m_bAwaitsSetUp = false;
    vt_device_failure m_failure;
    // A stream-on refused again and again (tried again while the output
    // waits for it) is said as repeated lines are.
    vt_console_limit m_logStreamOn;
    // The timing the node reported after the mode was selected: picture and
    // plane sizes follow it.
    v4l2_dv_timings m_timings{};
};
