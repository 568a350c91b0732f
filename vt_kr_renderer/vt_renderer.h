#pragma once
// The engine of the SDI playout element: it owns the output devices, the fifo
// engine, the sink pads, the statistics and the alarms, and runs one playout
// thread while the element is PLAYING. The GStreamer glue creates one engine
// per element and routes properties and state changes to it.
//
// Locks, in the order they may nest: m_csPadChange (pad set changes, from the
// application thread), m_cs (the engine: open, close, reset and every add
// operation), the fifo engine's mutex, the statistics mutex. m_csPads guards
// the audio pad list and is never held while another lock is taken, and
// m_csConfig guards the property values. The playout thread is stopped and
// joined without m_cs held.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/corvane_v4l2_ioctl.h"
#include "vt_kr_renderer/gstvtkrrenderer.h"
#include "vt_kr_renderer/vt_alarms_dispatcher.h"
#include "vt_kr_renderer/vt_alsa_output_device.h"
#include "vt_kr_renderer/vt_audio_input_converter.h"
#include "vt_kr_renderer/vt_fifo_engine.h"
#include "vt_kr_renderer/vt_mpln_output_device.h"
#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vt_kr_renderer/vt_restart_console.h"
#include "vt_kr_renderer/vt_time_starter.h"
#include "vt_shared/vt_console_limit.h"
#include "vt_shared/vt_device_failure.h"
#include "vt_shared/vt_device_watch.h"
#include "vt_kr_renderer/vt_sound_sync.h"
#include "vt_kr_renderer/vt_v4l2_output_device.h"
#include "vt_kr_renderer/vt_vanc_scte104_encoder.h"
#include "vt_kr_renderer/vt_vbi_teletex_encoder.h"
#include "vt_kr_renderer/vt_video_input_converter.h"

enum {
    PROP_0 = 0,
    PROP_V4L2 = 1,
    PROP_SDI_OUTPUT_MODE = 2,
    PROP_ALSA = 3,
    PROP_BUFFER_CAPACITY = 4,
    PROP_LATENCY = 5,
    PROP_VBI_LINES = 6,
    PROP_NUMBER_OF_AUDIO_LINES = 7,
    PROP_STATISTICS = 8,
    PROP_USE_VBI = 9,
    PROP_RENDERER_TIMECODE_TYPE = 10,
    PROP_USE_PLL = 11,
    PROP_ALARM_SOURCE_NAME = 12,
    PROP_ALARM_MANAGER = 13,
    PROP_USING_WATCHDOG = 14,
    PROP_NUMBER_HW_BUFFERS = 15,
    PROP_USE_HWTIME = 16,
    PROP_COLOR_RANGE = 17,
};

// The flag the capture element sets on a video buffer whose DTS carries the
// board's hardware time of its capture.
enum eGSStreamerDTSFlags : guint32 {
    GST_BUFFER_FLAG_DTS_IS_KRExtHWTime = 0x200000,
};

// The property values. Written by the application thread under m_csConfig;
// open() takes a copy, which the engine and reset() work from.
struct vt_renderer_config {
    std::string strV4l2Name;
    std::string strAlsaName;
    std::uint32_t nBufferCapacity = 5000;
    std::uint32_t nLatency = 2000;
    std::uint32_t nMode = 0;
    std::array<std::uint8_t, 64> nVBILines{};
    v4l2_corvane_timecode_type eTimeCodeType = V4L2_CORVANE_TIMECODE_DISABLED;
    bool bUsePLL = true;
    bool bUseHWLock = true;
    bool bUseWatchdog = false;
    std::uint32_t nHWBuffers = 3;
    bool bFullColorRange = true;
};

// What a pad's streaming thread keeps of holding its upstream (that thread
// only).
struct vt_pad_hold {
    // The hold gave up on an output that took nothing; not again until the
    // output has taken a frame more than this count.
    bool bGaveUp = false;
    std::uint64_t nTaken = 0;
    // Whether the upstream is live, as asked once per run.
    std::uint64_t nRun = 0;
    bool bLive = false;
};

struct _vt_video_pad {
    GstPad* pad = nullptr;
    vt_video_input_converter converter;  // used by the pad's streaming thread only
    vt_pad_hold hold;
};

struct _vt_audio_pad {
    GstPad* pad = nullptr;
    gulong nIndex = 0;
    vt_audio_input_converter converter;
    vt_pad_hold hold;
};

struct _vt_teletext_pad {
    GstPad* pad = nullptr;
};

struct _vt_scte35_pad {
    GstPad* pad = nullptr;
};

struct _vt_vbi_pad {
    GstPad* pad = nullptr;
};

class vt_renderer final {
public:
    enum vt_renderer_state {
        vt_run_state = 0,
        vt_stop_state = 1,
    };

    // A null clock means the real clocks for the alarms.
    vt_renderer(_Gstvtkrrenderer* element, GstElementClass* parent_class,
                std::shared_ptr<const vt_alarm_clock> clock = nullptr);
    ~vt_renderer();
    vt_renderer(const vt_renderer&) = delete;
    vt_renderer& operator=(const vt_renderer&) = delete;

    // Lifecycle (state changes; reset from the playout thread).
    // open() is false when something failed; when it was the named output
    // (the node or the ALSA device), NULL to READY fails, saying what.
    bool open();
    void close();
    // start() is false when the node could not be set up again (see the
    // function): PAUSED to PLAYING fails, saying why.
    bool start();
    void stop();
    // `print`: the reset's lines are printed (see vt_restart_console).
    // False when the node or the ALSA device beside it could not be set up
    // again, with why in m_resetFailure.
    bool reset(bool print = true);

    GstStateChangeReturn change_state(GstStateChange transition);
    void set_property(guint id, const GValue* value, GParamSpec* pspec);
    void get_property(guint id, GValue* value, GParamSpec* pspec);
    vt_renderer_statistics* get_statistics() { return &m_statistics; }

    bool isConnect(GstPad* pad) const;
    bool isAudioConnect() const;
    // The sound lines whose pads are linked, a bit per line.
    std::uint32_t linked_audio_lines() const;

    // Pads.
    bool create_video_pad();
    bool create_teletext_pad();
    bool create_scte35_pad();
    bool create_vbi_pad(bool add);
    bool create_audio_pad(unsigned index);
    void delete_audio_pad();
    bool update_audio_pad(unsigned count);
    bool update_vbi_pad(bool use_vbi);
    std::size_t audio_pad_count() const;
    // The audio pad record of a pad, kept alive for the caller; null when the
    // pad is not (or no longer) an audio pad of this element.
    std::shared_ptr<_vt_audio_pad> find_audio_pad(GstPad* pad) const;
    _vt_video_pad& video_pad() { return m_video_pad; }

    // The add operations of the pads' streaming threads: true when the buffer
    // was queued or dropped, false when the fifo engine refused it. A stamp of
    // GST_CLOCK_TIME_NONE is a buffer without time.
    bool add_video_frame(GstClockTime pts, GstClockTime end, GstClockTime dts, const VTSDK::VTImage& image,
                         std::uint64_t hw_time);
    bool add_audio_frame(const _vt_audio_pad& pad, GstClockTime pts, GstClockTime end, GstClockTime dts,
                         const VTSDK::VTSound& sound);
    bool add_teletext_frame(GstClockTime pts, GstClockTime end, const std::uint8_t* data, std::size_t size);
    bool add_scte35_frame(const std::uint8_t* data, std::size_t size);
    bool add_vbi_frame(GstClockTime pts, GstClockTime end, const std::uint8_t* data, std::size_t size,
                       const GstVideoTimeCode* timecode);

    // Streaming thread of the video pad (line < 0) or of sound line `line`,
    // before its buffer is queued: while the element is PAUSED or PLAYING
    // with an output device and the pad's fifo already holds the latency
    // and a second more, waits until the output has taken enough, so that
    // an upstream faster than the wire (a file) is paced by the wire
    // instead of overflowing the fifo. A live source's fifo stays near the
    // latency and is never held. A flush of the pad, the end of the
    // pictures' stream (once what was queued before it has played) and the
    // change to READY let go at once (a pause keeps the pad waiting); a
    // playing output that takes nothing for a second is
    // not waited on (the fifo then deals with what comes, as with a live
    // source). Before the output starts, the sound of a non-live upstream
    // waits a frame short of the latency itself: the output trims sound
    // queued beyond the latency meanwhile. False when the pad went flushing
    // while it held the buffer: the buffer is dropped.
    bool hold_upstream(GstPad* pad, vt_pad_hold& hold, int line);
    // Streaming thread of a sound pad flushed ahead of the pictures (an
    // application that seeks its sources itself, the sound's first): its
    // new position's sound (the buffer stamped `pts`) waits here until the
    // pictures' flush starts the time base it belongs to. Placed on the old
    // one and then flushed with it, the new position would lose its first
    // second. But the pictures may not be seeked at all, so it waits only
    // while waiting costs it nothing: until the output is about to reach
    // it on the pictures' time base. Sound due already when it came (moved
    // back, or less ahead than the output holds) waits only a moment for a
    // flush that follows at once (kLeadGraceMs of output), and none comes
    // after a second of output. False when the pad went flushing
    // meanwhile.
    bool hold_for_pictures_flush(GstPad* pad, const _vt_audio_pad& record, GstClockTime pts);

    // End of stream on the video pad: once the pictures queued so far have
    // played, the element posts EOS (at once when nothing is left to play),
    // and the output holds the last picture meanwhile and afterwards. A
    // flush, a stop or a reset of the output forgets it.
    void video_eos(guint32 seqnum);
    // A flush of the pictures (flush-stop on their pad): every fifo is
    // emptied, sound included, and the next pictures start a new time base
    // and a new output, as after a restart.
    // `seqnum`: the flush's; a sound pad flushed before by the same seek
    // brings the new position already.
    void video_flush(guint32 seqnum = GST_SEQNUM_INVALID);
    // A flush of one sound pad: its line drops what it holds of the old
    // position and reads silence until the new sound comes. Unless it
    // follows a flush of the pictures, the pictures' is still to come, and
    // the line's next sound waits for it (hold_for_pictures_flush).
    void audio_flush(const _vt_audio_pad& pad, guint32 seqnum = GST_SEQNUM_INVALID);
    // An upstream event given to the element (a seek): sent through every
    // linked sink pad, the pictures' first; takes the event. True when one
    // of them took it.
    bool send_upstream(GstEvent* event);
    bool eos_posted() const { return m_bEosPosted.load(); }
    // The rule for an output that fails while the run plays; tests shorten
    // its bound before PLAYING.
    vt_device_watch& device_watch() { return m_watch; }
    // The start of this run failed and the error was posted: the pads
    // answer GST_FLOW_ERROR, so that upstream stops.
    bool failed() const { return m_bFailed.load(); }

    // Input with no output device open: the fifos are made for the configured
    // "mode" and keep what arrives, as if a device of that mode had opened.
    // For the input paths' tests on machines without a board; takes effect
    // at the next open().
    void set_input_without_device(bool on) { m_bInputWithoutDevice = on; }

    // Inspection, for the playout thread and tests.
    vt_fifo_engine& fifo() { return m_fifo; }
    vt_alarms_dispatcher& alarms() { return m_alarmDispatcher; }
    vt_renderer_config config() const;
    vt_renderer_config open_config() const;
    std::int32_t hw_frame_step() const { return m_nHWFrameStep; }
    std::uint32_t teletext_mask() const { return m_nTeletextMask; }
    std::vector<std::uint32_t> scte104_lines() const;
    bool use_vbi() const { return m_bUseVBI.load(); }
    bool thread_running() const { return m_thread.joinable(); }
    // Which body the playout thread runs: 0 single-planar (or none), 1
    // multi-planar; -1 when no thread runs.
    int thread_body() const { return m_nThreadBody.load(); }
    vt_renderer_state state() const { return m_state.load(); }

    // The playout thread's bodies.
    virtual void work_thread_separate(std::future<void>&& exit);
    virtual void work_thread_complex(std::future<void>&& exit);

    // One try of the hardware-time lock for output frame `frame`; true when
    // `delta` is to be applied.
    bool tryHWLock(unsigned int frame, int& delta);
    void PrintStat(unsigned int frame, int delta, unsigned int current, unsigned int last,
                   const std::vector<vt_fifo_item_stat>& items);
    // The VBI writers of one frame.
    void write_teletext_to_vbi(std::vector<std::uint8_t>& data, vt_vbi_data& vbi);
    void write_scte104_to_vbi(std::vector<std::uint8_t>& data, vt_vbi_data& vbi);
    void write_vbi_to_vbi(std::vector<std::uint8_t>& data, vt_vbi_data& vbi);

    // For tests: the devices and the encoders.
    vt_v4l2_output_device& video_device() { return m_video_device; }
    vt_mpln_output_device& mpln_device() { return m_mpln_device; }
    vt_alsa_output_device& audio_device() { return m_audio_device; }
    vt_vanc_scte104_encoder& scte104_encoder() { return m_scte104_encoder; }
    vt_vanc_teletext_encoder& teletext_encoder() { return m_teletext_encoder; }
    // The turns of the playout loop that found the device without a slot.
    std::uint64_t missed_slots() const { return m_logNoSlot.count(); }
    // The pauses that let the devices play what they held, whether one is
    // under way, and its bound (kDrainMs unless a test sets another).
    std::uint64_t drains() const { return m_nDrains.load(); }
    bool draining() const { return m_bDraining.load(); }
    void set_drain_bound(std::chrono::milliseconds bound) { m_nDrainMs = static_cast<int>(bound.count()); }

private:
    bool add_pad(GstPad* pad);
    bool remove_pad(GstPad* pad);
    GstPad* make_pad(GstStaticPadTemplate* templ, const char* name, int kind);
    // The element has the node open() found, from NULL to READY until READY
    // to NULL, whether it is open, closed by a refused stream-off or a
    // failed set-up, or waiting to be set up again: what comes meanwhile is
    // kept for the next run, whose start sets the node up or fails by name.
    bool video_device_open() const { return m_eOpenKind != vt_v4l2_base_output_device::eDTNone || m_bVirtualDevice; }
    // ... and sound goes to it: embedded on a multi-planar node, through
    // the ALSA device beside a single-planar one.
    bool sound_device_open() const
    {
        return m_eOpenKind == vt_v4l2_base_output_device::eDTMultiPlane || m_audio_device.is_open() || m_bVirtualDevice;
    }
    // The device of the node open() set up; null without one.
    vt_v4l2_base_output_device* open_node();
    // Sets up again the node of open() when it is closed (a stop closed it,
    // since it refused its stream-off, or a set-up failed); false, with why,
    // when it cannot be. m_cs is taken.
    bool set_up_closed_node(vt_device_failure& why);
    std::uint64_t device_time() const;
    // Rebases a stamp on the time starter; false when it is refused. A
    // buffer without time passes untouched.
    bool rebase(GstClockTime& pts, GstClockTime& end, bool video = false, int audio_line = -1);
    // Change to READY: the next run starts as from NULL.
    void restart_clean();
    // One wait of the playout loop: true when the exit signal is set.
    static bool exit_requested(std::future<void>& exit);
    // The exit path of both bodies; for a pause the devices first play
    // what they hold, at most kDrainMs in all, without the engine lock.
    void leave_thread(bool complex);
    static constexpr int kDrainMs = 1000;
    // The PLAYING to PAUSED change under way is a pause, not the first step
    // to READY or NULL.
    static bool pausing_only(GstElement* element);
    // The playout thread's answer to a flush of the inputs; false when a
    // node closed by its refused stream-off could not be set up again: the
    // run has ended with the error then.
    bool restart_after_flush(bool complex);
    // What a restart of the output came to.
    enum class restart_result {
        restarted,
        exit,       // the exit signal came during the back-off before it
        ended_run,  // the output could not be set up again, or restarts in a row
                    // delivered nothing: the run ended with the error
    };
    // Stops the open devices of the node kind; m_cs held.
    void stop_devices(bool complex);
    // Why the last reset could not set the output up again (the node or the
    // ALSA device beside it); empty when it could. Playout thread only.
    vt_device_failure m_resetFailure;
    // Why a dead output is given up: the node's kept failure (the step it
    // refused), or what the watch saw.
    vt_device_failure dead_output_failure(bool complex);
    // The run's output has not started (a stream-on refused at a restart):
    // its start is tried again at most this often while its buffers wait.
    static constexpr int kStartRetryMs = 100;
    // The loop both bodies run; `complex` selects the multi-planar device.
    void run_playout(std::future<void>& exit, bool complex);
    // The reset path of the loop.
    restart_result reset_path(std::future<void>& exit, bool complex);
    // Starts the devices after the first queued frame of a run; false, with
    // what failed in `why`, when a node or the ALSA device did not start.
    bool start_devices(bool complex, vt_device_failure& why);
    // The run's first frame could not be queued or its devices not started,
    // a node could not be set up again after a flush or a restart, or the
    // output played nothing through restarts in a row: without the output
    // nothing would ever play. The playout thread posts the error and ends;
    // the pads refuse until the next start.
    void fail_run(const vt_device_failure& why);
    // Posts the EOS message, once per end of stream.
    void post_eos();
    // What must be queued before the output starts: the latency, and at
    // least the device's first buffers and a picture more.
    std::uint32_t start_latency();
    // Once the pictures make the latency, the output's start waits for the
    // sound of the pictures the device takes at once: a source started with
    // the pictures' may bring its first buffers a moment after they filled
    // the latency (a file does at once), and a start without them loses
    // them. It waits only while waiting does not move the pictures'
    // schedule: a picture is due `latency` after it was queued, which is
    // when a live source's pictures fill the latency, so the start of live
    // pictures never waits (their delay stays the one the latency sets,
    // whether sound comes or not), and a non-live source's at most until
    // its oldest queued picture is due, and never longer than
    // kStartSoundWaitMs. Sound that comes later is placed as any late sound.
    static constexpr int kStartSoundWaitMs = 500;
    bool start_may_wait_for_sound(std::uint32_t latency);
    // The pictures whose sound the start waits for.
    std::uint32_t start_sound_pictures(bool complex);
    // Whether sound of a line flushed ahead of the pictures, stamped `pts`,
    // is due on the pictures' time base: the output maps it within
    // kLeadMarginFrames, or has passed it.
    bool lead_sound_due(const _vt_audio_pad& record, GstClockTime pts);
    static constexpr std::uint32_t kLeadMarginFrames = 2;
    static constexpr std::uint32_t kLeadGraceMs = 200;
    // The fifo spans at which hold_upstream() holds (the open device's).
    void set_hold_marks();
    static constexpr std::uint32_t kHoldMarginMs = 1000;
    // A second of output in frames (25 before the pictures' rate is known).
    std::uint64_t second_of_frames();
    // Frames the device holds queued ahead of the wire.
    std::uint32_t frames_in_flight(bool complex) const;
    // Single-planar sound: the sound of the picture queued for slot `slot`,
    // written so that it airs with that slot (held until the slot grid is
    // known). False when the ALSA device refuses it.
    bool play_sound(std::uint32_t slot, const VTSDK::VTSound& sound);
    bool write_aligned(std::uint32_t slot, const unsigned char* data, std::size_t bytes);
    // The video device gives no slot times: the sound starts afresh with the
    // pictures still queued, each frame's written with its picture from now on.
    bool start_unplaced(std::uint32_t slot, const VTSDK::VTSound& sound);

    std::recursive_mutex m_cs;
    vt_renderer_statistics m_statistics;
    vt_v4l2_output_device m_video_device;
    vt_alsa_output_device m_audio_device;
    vt_mpln_output_device m_mpln_device;
    std::thread m_thread;
    std::shared_ptr<std::promise<void>> m_fExit;
    _Gstvtkrrenderer* m_pElement;
    GstElementClass* m_pParentClass;
    std::atomic<vt_renderer_state> m_state{vt_stop_state};
    std::atomic<int> m_nThreadBody{-1};

    mutable std::mutex m_csConfig;
    vt_renderer_config m_config;
    vt_renderer_config m_openConfig;  // what open() found; reset() reopens with it
    std::uint32_t m_nOpenAudioLines = 0;
    std::atomic<bool> m_bUseVBI{false};
    std::atomic<bool> m_bInputWithoutDevice{false};
    bool m_bVirtualDevice = false;  // open() found no device but takes input (see above)

    std::int32_t m_nHWFrameStep = 0;
    std::int32_t m_nDebugDiffHW = 0;
    vt_alarms_dispatcher m_alarmDispatcher;
    vt_fifo_engine m_fifo;
    std::vector<std::uint32_t> m_linesSCTE104;
    std::uint32_t m_nTeletextMask = 0;
    vt_vanc_scte104_encoder m_scte104_encoder;
    vt_vanc_teletext_encoder m_teletext_encoder;
    // Playout thread only: resets in a row without a frame played between
    // them, for the back-off; the console lines of repeated failures.
    std::uint32_t m_nResetStorm = 0;
    vt_device_watch m_watch;
    // The stream ended and a reset dropped what was left of it: the end is
    // posted once the output plays again, not while it fails.
    bool m_bEosAfterDelivery = false;
    vt_device_failure m_openFailure;   // of the last open()
    vt_device_failure m_startFailure;  // of the last start() that failed
    // The kind of node open() set up (eDTNone: none).
    vt_v4l2_base_output_device::eDeviceType m_eOpenKind = vt_v4l2_base_output_device::eDTNone;
    // The run's start failed (see fail_run, start()): the pads refuse what comes
    // until the next change to PLAYING or READY.
    std::atomic<bool> m_bFailed{false};
    vt_console_limit m_logStartFailed;
    vt_console_limit m_logNoSlot, m_logNoVbi, m_logWrite, m_logLineOutside, m_logSoundSync;
    // The lines of each restart, from its cause to the start after it, and
    // whether the next start's lines are printed (a run's first always is).
    vt_restart_console m_restartConsole;
    bool m_bReportStart = true;
    vt_sound_sync m_soundSync;  // playout thread only

    std::mutex m_csPadChange;
    mutable std::mutex m_csPads;
    _vt_video_pad m_video_pad;
    std::list<std::shared_ptr<_vt_audio_pad>> m_list_audio_pad;
    _vt_teletext_pad m_teletext_pad;
    _vt_scte35_pad m_scte35_pad;
    _vt_vbi_pad m_vbi_pad;
    vt_time_starter m_time_starter;

    // Holding a fast upstream: armed from READY to PAUSED until PAUSED to
    // READY, which counts the runs; the flow counts pictures queued and
    // frames taken by the output, so that a held pad sees whether anything
    // moves. Marks in milliseconds.
    std::atomic<bool> m_bHoldArmed{false};
    std::atomic<std::uint64_t> m_nHoldRun{0};
    std::atomic<std::uint32_t> m_nHoldMark{0};
    std::atomic<std::uint32_t> m_nHoldEarlyMark{0};
    std::atomic<std::uint64_t> m_nFlow{0};
    std::atomic<std::uint64_t> m_nTaken{0};  // frames taken by the output alone
    // Whether the pictures' upstream is live, as asked once per run.
    std::atomic<bool> m_bPicturesLive{false};

    // Set from a flush of the pictures until a picture fixes the new origin.
    bool m_bOriginFromVideo = false;  // under m_cs
    // The sound lines whose pads were flushed since the pictures' flush; all
    // of them while no flush of the pictures is pending.
    std::uint32_t m_nFlushedLines = ~0u;  // under m_cs
    // The frames the output had taken at the pictures' last flush: a sound
    // pad flushed within a second of output after it follows that flush.
    std::uint64_t m_nTakenAtFlush = 0;  // under m_cs
    // The sound lines flushed ahead of the pictures, waiting for their flush.
    std::atomic<std::uint32_t> m_nLeadLines{0};  // written under m_cs
    // Each sound line's last flush (its seqnum), to tell one of the same
    // seek that reached the element before the pictures' flush.
    std::array<guint32, 32> m_lineFlushSeqnum{};  // under m_cs
    // The stop under way is a pause: the devices play what they hold first.
    std::atomic<bool> m_bDrainOnStop{false};
    std::atomic<std::uint64_t> m_nDrains{0};
    std::atomic<bool> m_bDraining{false};
    std::atomic<int> m_nDrainMs{kDrainMs};

    std::atomic<bool> m_bEos{false};
    std::atomic<std::int64_t> m_nEosFrame{-1};
    std::atomic<guint32> m_nEosSeqnum{0};
    std::atomic<bool> m_bEosPosted{false};
};
