#pragma once
// The engine of the SDI capture element: one object per element instance. It
// owns the three input devices, the source pads with their pools and
// segments, the capture threads, the sound and picture senders, the
// statistics and the alarms, and drives them through the element's state
// changes.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "vt_kr_capture/CGstSampleFifo.h"
#include "vt_kr_capture/gstvtkrcapture.h"
#include "vt_kr_capture/vt_alarms_manager.h"
#include "vt_kr_capture/vt_alsa_input_device.h"
#include "vt_kr_capture/vt_capture_frame.h"
#include "vt_kr_capture/vt_capture_statistics.h"
#include "vt_kr_capture/vt_capture_time_line.h"
#include "vt_kr_capture/vt_idr_inserter.h"
#include "vt_kr_capture/vt_mpln_input_device.h"
#include "vt_kr_capture/vt_sdi_burst.h"
#include "vt_kr_capture/vt_v4l2_input_device.h"
#include "vt_shared/vt_clock_offset.h"
#include "vt_shared/vt_console_limit.h"
#include "vt_shared/vt_device_watch.h"
#include "vtcore/vt_sound.h"

// Property identifiers of the element.
enum {
    PROP_0 = 0,
    PROP_V4L2 = 1,
    PROP_ALSA = 2,
    PROP_SDI_OUTPUT_MODE = 3,
    PROP_NUMBER_OF_AUDIO_LINES = 4,
    PROP_GENERATE_FRAME = 5,
    PROP_BAD_FRAME_USAGE = 6,
    PROP_STATISTICS = 7,
    PROP_USE_VBI = 8,
    PROP_CAPTURE_TIMECODE_TYPE = 9,
    PROP_DEFAULT_AUDIO_BITS = 10,
    PROP_TIME_RESERVE_MS = 11,
    PROP_ALARM_SOURCE_NAME = 12,
    PROP_ALARM_MANAGER = 13,
};

// One fixed source pad. The engine holds a reference of its own on each, so
// a pad taken off the element by "use_vbi" stays alive to be put back.
struct vt_fixed_pad {
    GstPad* pad = nullptr;
};
using _vt_video_pad = vt_fixed_pad;
using _vt_teletext_pad = vt_fixed_pad;
using _vt_scte104_pad = vt_fixed_pad;
using _vt_vbi_pad = vt_fixed_pad;

// One audio pad per stereo pair; holds a reference on its pad.
struct _vt_audio_pad {
    GstPad* pad = nullptr;
    // Set by the state-change thread, read and cleared by the thread that
    // makes the pad's buffers.
    std::atomic<bool> m_send_audio_new_segment{true};
    std::shared_ptr<GstSegment> m_pAudioSegment;
    std::shared_ptr<GstBufferPool> m_pAudioBufferPool;
    std::shared_ptr<vt_sdi_burst> m_psdi_burst;
    gulong nIndex = 0;

    _vt_audio_pad() = default;
    _vt_audio_pad(const _vt_audio_pad&) = delete;
    _vt_audio_pad& operator=(const _vt_audio_pad&) = delete;
    ~_vt_audio_pad();
};

class vt_capture {
public:
    // How long a capture thread that found nothing to read waits before it
    // looks again.
    static constexpr std::chrono::milliseconds kIdleWait{10};
    // What a buffer may take, once read, to be copied and handed to its
    // sender and pushed.
    static constexpr GstClockTime kHandOver = 5 * GST_MSECOND;

    vt_capture(_Gstvtkrcapture* pElement, GstElementClass* pParentClass);
    ~vt_capture();
    vt_capture(const vt_capture&) = delete;
    vt_capture& operator=(const vt_capture&) = delete;

    // The element's state change; chains to the parent class itself.
    GstStateChangeReturn change_state(GstStateChange transition);
    // An application's EOS (gst-launch-1.0 -e on Ctrl-C): each capture
    // thread ends its pads' streams behind what it pushed; other events go
    // to the element's default handler.
    gboolean send_event(GstEvent* event);
    // Starts a run; false, with the element's error posted and nothing of
    // the run left going, when a device refuses its buffers or its start.
    bool start();
    // Ends capture: the threads joined, the devices stopped, the pools and
    // segments dropped.
    void stop();
    // The stop of PLAYING to PAUSED: as stop(), but it never waits for a
    // push that a paused element downstream holds: a sender found inside
    // one is left to end by itself once let go.
    void stop_for_pause();
    bool close();
    vt_v4l2_enum_video_format get_mode() const;

    void set_property(guint id, const GValue* value, GParamSpec* pspec);
    void get_property(guint id, GValue* value, GParamSpec* pspec);
    void get_statistics(GValue* value);

    // Pads.
    bool update_vbi_pad(bool bUseVBI);
    bool update_audio_pad(unsigned n);
    std::shared_ptr<_vt_audio_pad> find_audio_pad(GstPad* pad);
    static bool isConnect(GstPad* pad);
    size_t audio_pad_count() const;

    // Caps answers.
    std::shared_ptr<GstCaps> video_pad_query_caps(GstPad* pad);
    std::shared_ptr<GstCaps> vbi_pad_query_caps(GstPad* pad);
    std::shared_ptr<GstCaps> teletext_pad_query_caps(GstPad* pad);
    std::shared_ptr<GstCaps> scte104_pad_query_caps(GstPad* pad);
    std::shared_ptr<GstCaps> audio_pad_query_caps(GstPad* pad);

    // Negotiation, run by start() on every linked pad.
    bool neogation();
    bool before_audio_neogation(_vt_audio_pad& pad, bool& b32bps);
    void select_audio_format(bool b32bps);

    // A free buffer of the pool (never waits); null without one.
    static GstBuffer* get_free_buffer(std::shared_ptr<GstBufferPool>& pool);

    // The 48 kHz time stamp of an AC-3 burst at a burst-stream position of
    // its pair (vt_sdi_burst positions: two 16-bit words per sample frame).
    static uint64_t burst_position_to_pts(uint64_t position);

    // The delay a pad adds as a live source, from the start of what a
    // buffer holds to its push (the LATENCY answer): the least, and the
    // most the element can hold before it loses data.
    void latency_of(GstPad* pad, GstClockTime& min, GstClockTime& max) const;
    // What an AC-3 pad's buffers wait beyond PCM's: the span of a burst (0
    // for a pad that carries PCM).
    GstClockTime ac3_burst_span(GstPad* pad) const;

    // The PCM path: one pair's sound as a pooled buffer queued for the sender.
    bool push_audio_frame(_vt_audio_pad& pad, uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart, uint64_t posStop,
                          VTSDK::VTSound& sound);
    bool push_pcm_audio_frame(_vt_audio_pad& pad, uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart,
                              uint64_t posStop, VTSDK::VTSound& sound);
    bool push_ac3_audio_frame(_vt_audio_pad& pad, uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart,
                              uint64_t posStop, VTSDK::VTSound& sound);
    // One AC-3 payload found by a pair's burst reader, at its burst-stream
    // position, queued for the sound's sender.
    void push_ac3_burst(_vt_audio_pad& pad, uint64_t position, const uint8_t* data, uint64_t size);

    // The frame pushes of the video threads.
    bool push_image(vt_capture_frame& frame, vt_capture_frame& frame2);
    bool push_vbi(vt_capture_frame& frame, vt_capture_frame& frame2);
    bool push_teletext(vt_capture_frame& frame);
    bool push_scte104(vt_capture_frame& frame);

    // The time code ring of the VBI buffers.
    std::shared_ptr<GstVideoTimeCode> get_next_time_coder();
    // `rate` is the signal's exact frame rate: a 1000/1001 signal counts the
    // whole rate its V4L2 type names, but its frames last 1001/1000 longer.
    static void convert_v4l2_timecode_to_gst_video_timecode(const v4l2_timecode& tc, GstVideoTimeCode* gtc,
                                                            const vt_board_rate& rate);

    // Inspection (tests, benchmarks).
    GstPad* video_pad() const { return m_video_pad.pad; }
    GstPad* teletext_pad() const { return m_teletext_pad.pad; }
    GstPad* scte104_pad() const { return m_scte104_pad.pad; }
    GstPad* vbi_pad() const { return m_vbi_pad.pad; }
    std::list<std::shared_ptr<_vt_audio_pad>> audio_pads() const;
    std::shared_ptr<GstBufferPool> video_pool() const { return m_pVideoBufferPool; }
    std::shared_ptr<GstBufferPool> teletext_pool() const { return m_pTeletextBufferPool; }
    std::shared_ptr<GstBufferPool> scte104_pool() const { return m_pScte104BufferPool; }
    std::shared_ptr<GstBufferPool> vbi_pool() const { return m_pVbiBufferPool; }
    size_t time_code_ring_size() const { return m_listGstVideoTimeCode.size(); }
    VTSDK::VTSoundFormat output_stereo_format() const;
    bool audio_format_is_fixed() const { return m_bAudioFormatIsFixed; }
    bool capturing() const { return m_bCapturing; }
    bool video_thread_running() const { return m_video_thread.joinable(); }
    bool audio_thread_running() const { return m_audio_thread.joinable(); }
    bool audio_sender_running() const { return m_audio_fifo.running(); }
    // The sound's sender, for tests that drive the audio pushes without
    // the capture threads.
    CGstSampleFifo& sound_sender() { return m_audio_fifo; }
    // The run stamps its buffers with the pipeline's running time (it has a
    // clock); without one, with the board's own stream time.
    bool clocked() const { return m_pRunClock != nullptr; }
    vt_alarms_manager& alarms() { return m_alarms_manager; }
    const vt_alsa_input_device& alsa_device() const { return m_audio; }
    vt_capture_statistics& statistics() { return m_statistics; }
    const vt_idr_inserter& idr_inserter() const { return m_idr_inserter; }
    // The watch on the video node while the run plays (the video thread's;
    // tests shorten its bound before PLAYING).
    vt_device_watch& device_watch() { return m_watch; }
    // The watch on the single-planar node's ALSA device while the run plays
    // (the sound thread's; tests shorten its bound before PLAYING).
    vt_device_watch& sound_watch() { return m_soundWatch; }
    // The run failed while it played: its error was posted and nothing more
    // is pushed until the next start.
    bool run_failed() const { return m_bRunFailed; }

private:
    // start() without the clean-up of a failure: false, with `failure`
    // saying which device failed and why.
    bool begin_run(vt_device_failure& failure);
    // The element's error for a device that failed (GST_RESOURCE_ERROR:
    // OPEN_READ for its set-up, FAILED for its start of streaming), the
    // device's console line as its detail.
    void post_failure(const vt_device_failure& failure);

    struct negotiation_plan {
        const char* stream_id;
        const char* failure;  // null: nothing printed
    };

    // Pads.
    GstPad* make_pad(const char* templ, const char* name);
    void create_video_pad();
    void create_teletext_pad();
    void create_scte104_pad();
    void create_vbi_pad(bool bAdd);
    std::shared_ptr<_vt_audio_pad> create_audio_pad(unsigned n, std::shared_ptr<vt_sdi_burst> burst);
    void delete_audio_pad();

    // Negotiation.
    bool video_neogation();
    bool audio_neogation(_vt_audio_pad& pad);
    bool teletext_neogation();
    bool scte104_neogation();
    bool vbi_neogation();
    // The procedure every pad goes through; make_own builds the pad's own
    // pool from (size, min, max) of the peer's answer. With video_meta, it
    // tells whether the peer's answer takes GstVideoMeta.
    template <typename QueryCaps, typename MakeOwn>
    bool negotiate_pad(GstPad* pad, const negotiation_plan& plan, QueryCaps query_caps,
                       std::shared_ptr<GstBufferPool>& pool, MakeOwn make_own, guint min_size,
                       bool* video_meta = nullptr);
    bool set_pad_caps(GstPad* pad);
    struct allocation_answer;
    // The pad's last allocation answer, if it had one.
    allocation_answer* allocation_of(GstPad* pad);
    void remember_allocation(GstPad* pad, guint size, guint min, guint max);
    // An audio pad's own pool, sized by its last allocation answer.
    bool audio_pool_as_before(_vt_audio_pad& pad);
    void send_stream_start(GstPad* pad, const std::string& id);
    bool create_video_buffer_pool(vt_v4l2_enum_video_format mode, guint size, guint min, guint max);
    bool create_vbi_buffer_pool(vt_v4l2_enum_video_format mode, guint size, guint min, guint max);
    bool create_audio_buffer_pool(_vt_audio_pad& pad, const VTSDK::VTSoundFormat& format, guint size, guint min,
                                  guint max);
    bool create_teletext_buffer_pool(guint size, guint min, guint max);
    bool create_scte104_buffer_pool(guint size, guint min, guint max);
    static bool make_pool(std::shared_ptr<GstBufferPool>& pool, guint size, guint min, guint max, guint default_max);
    void set_output_bits(bool b32bps);

    // One teletext or SCTE-104 buffer: the bytes copied, stamped with the
    // frame (numbered or with offsets 0), pushed whatever comes of it.
    bool push_data(GstPad* pad, std::atomic<bool>& flag, std::shared_ptr<GstSegment>& segment,
                   std::shared_ptr<GstBufferPool>& pool, const vt_capture_frame& frame, const uint8_t* data,
                   size_t size, bool numbered);
    // Teletext and SCTE-104 (bParse), or VBI lines, of a mapped frame.
    void push_frame_data(vt_capture_frame& frame, vt_capture_frame& frame2, bool bParse);
    // One turn of a separate-node video thread (bVBI: raw VBI lines);
    // `failed` is set when the nodes failed their start at the first frame,
    // or the watch gave them up (the error is posted, the thread then only
    // waits for its stop).
    void separate_node_turn(bool bVBI, std::chrono::steady_clock::time_point& last_frame, bool& have_last, bool& first,
                            std::chrono::milliseconds& wait, bool& eos, bool& failed, uint64_t& captured,
                            std::future<void>& fExit);
    // The watch runs while the input has a signal (or none the node can
    // tell of); without one the capture waits, with its alarms.
    void watch_signal(vt_signal_state state);
    // The watch's look after a turn's map of `node`: a frame it captured
    // (its count beyond `captured`) keeps it alive; one silent for the
    // watch's bound is restarted (the turn then ends: what it mapped may
    // lie in buffers the node has again), and given up after its restarts
    // (the run has failed, its error posted).
    enum class watch_step { go_on, restarted, failed };
    watch_step watch_node(vt_v4l2_base_input_device& node, uint64_t& captured, std::future<void>& fExit);
    // Ends a run that failed while it played, from the video thread: the
    // node stops, the senders take nothing more and a push under way ends,
    // then the error is posted, once. Nothing is pushed after it.
    void fail_run(vt_v4l2_base_input_device& node, const vt_device_failure& failure, std::future<void>& fExit);
    // fail_run after the devices stopped: from the thread that posts the
    // run's one error.
    void end_failed_run(const vt_device_failure& failure, std::future<void>& fExit);
    // The sound's watch runs while the input has a signal (by the video
    // thread's reading of it, or the node's own answer when no pictures are
    // captured); true while it does.
    bool watch_sound_signal();
    // The watch's look after a turn's read of the ALSA device: a block read
    // (its count beyond `read`) keeps it alive; an overrun that map_frame
    // recovered is a restart of the element's own; a device that read
    // nothing for the bound is restarted, and given up after its restarts.
    // False once given up: the device is stopped, and the run ends (by the
    // video thread, which stops its node first, when pictures are captured).
    bool watch_sound(uint64_t& read, uint64_t overruns, bool signal, std::future<void>& fExit);
    // A video turn's look at the sound: given up, the run ends here as for
    // the node's own failure. True when it ended.
    bool sound_ends_run(bool& failed, std::future<void>& fExit);
    // Frame and drop accounting of a mapped frame.
    void count_frame(const vt_capture_frame& frame, uint64_t fake_frames, uint64_t error_buffers, bool& first);

    // Segments.
    // The segment a pad's first buffer of a run (at `start`) goes after,
    // when `flag` asks for one, queued for the pad's sender behind what it
    // holds for the pad. False when the buffer has no place in the run
    // (before its origin): it is left out, and the pad's next buffer asks
    // again.
    bool send_new_segment(GstPad* pad, std::atomic<bool>& flag, std::shared_ptr<GstSegment>& segment, uint64_t start,
                          CGstSampleFifo& sender);
    // The run's origin without a clock: the start of the run's first
    // segment, which a first buffer at `start` sets when there is none yet.
    uint64_t run_origin(uint64_t start);
    // Where a run's first sound is cut: the run's start with a clock; after
    // a pause without one, the run's origin. False: nothing is cut (the
    // first run without a clock).
    bool cut_point(uint64_t start, uint64_t& origin);
    // Running time. With a clock (in a pipeline) each buffer carries the
    // running time at which its content was captured, as GStreamer's live
    // sources stamp theirs: the board's stream time is put on
    // CLOCK_MONOTONIC by the capture times (m_time_line), then on the
    // pipeline's clock. The running time stops while paused, so a resume
    // goes on where the pause left off, and a board clock that drifts moves
    // nothing. Without a clock the buffers carry the board's stream time,
    // and a run's segments map it to the running time the runs before it
    // reached, the same on every pad. A restart through READY starts at 0.
    void begin_running_time_run();
    // Running time of a stream time (with a clock); false before the
    // pipeline's start or before any capture time.
    bool to_running(uint64_t stream, uint64_t& running) const;
    // The running times of a stretch of stream that a producer's buffers
    // tile: one that starts where the last ended starts at that one's end,
    // so that the line's small steps between two readings never open a gap
    // or an overlap between them.
    struct running_span {
        uint64_t stream_end = GST_CLOCK_TIME_NONE;
        uint64_t running_end = 0;
    };
    bool span_to_running(running_span& last, uint64_t& start, uint64_t& stop);
    // The same for a span already put on the running time (a, b).
    bool place_span(running_span& last, uint64_t& start, uint64_t& stop, uint64_t a, uint64_t b);
    // Running time of separate-node sound at a device time (with a clock):
    // on the pictures' line once they have placed it, before that by the
    // ALSA device's start.
    bool sound_to_running(uint64_t device, uint64_t& running) const;
    // A captured frame's times as its buffers carry them (running times with
    // a clock); false when it began before the run did (captured while
    // paused, or before the pipeline played): it is not pushed at all.
    bool place_frame(vt_capture_frame& frame, vt_capture_frame& frame2);
    // The capture times of a mapped frame: the board's pace against
    // CLOCK_MONOTONIC, and the pipeline clock against CLOCK_MONOTONIC.
    void note_capture(const vt_capture_frame& frame, const vt_capture_frame& frame2);
    void sample_clock_offset();
    // The results of the senders' pushes: statistics and console lines.
    void picture_pushed(GstPad* pad, GstFlowReturn ret, GstClockTime pts);
    void sound_pushed(GstPad* pad, GstFlowReturn ret);

    // Capture threads.
    void work_complex_thread(std::future<void>&& fExit, bool bParse);
    void work_video_thread(std::future<void>&& fExit);
    void work_video_vbi_thread(std::future<void>&& fExit);
    void work_audio_thread(std::future<void>&& fExit);
    // One stretch of separate-node sound, at its device times and
    // all-channel positions, put on the pictures' time line and pushed on
    // every audio pad.
    void push_sound(uint64_t ptsStart, uint64_t ptsStop, uint64_t posStart, uint64_t posStop,
                    std::vector<VTSDK::VTSound>& sounds);
    void update_signal_state(vt_signal_state state);
    // A stop first sets the element's own pads and pools flushing (so that
    // no new push goes downstream and no wait inside the element goes on),
    // then ends the run. Nothing is flushed downstream: what went there
    // stays there (a filesink truncates its file on flush-stop).
    void flush_own_pads();
    void flush_own_pools();
    // Each pad's next buffer goes after a new segment.
    void ask_new_segments();
    void unflush_own_pads();
    // Ends the run: the threads joined (a sender held downstream left to end
    // by itself unless bWaitHeld), the devices stopped, the pools and
    // segments dropped.
    void end_run(bool bWaitHeld);

    vt_capture_statistics m_statistics;  // first: its address is what "statistics" hands out
    vt_alarms_manager m_alarms_manager;  // before the devices, which keep a reference to it
    vt_mpln_input_device m_complex;
    vt_v4l2_input_device m_video;
    vt_alsa_input_device m_audio;
    std::shared_ptr<GstBufferPool> m_pVideoBufferPool;
    // The video peer takes GstVideoMeta: padded rows may go as they are,
    // with a meta giving their stride. Set at start, before the threads.
    bool m_bVideoMeta = false;
    std::shared_ptr<GstBufferPool> m_pTeletextBufferPool;
    std::shared_ptr<GstBufferPool> m_pScte104BufferPool;
    std::shared_ptr<GstBufferPool> m_pVbiBufferPool;
    std::thread m_video_thread;
    std::shared_ptr<std::promise<void>> m_fVideoExit;
    std::thread m_audio_thread;
    std::shared_ptr<std::promise<void>> m_fAudioExit;
    _Gstvtkrcapture* m_pElement;
    GstElementClass* m_pParentClass;
    _vt_video_pad m_video_pad;
    std::list<std::shared_ptr<_vt_audio_pad>> m_list_audio_pad;
    _vt_teletext_pad m_teletext_pad;
    _vt_scte104_pad m_scte104_pad;
    _vt_vbi_pad m_vbi_pad;
    CGstSampleFifo m_audio_fifo;
    // The picture sender: the video thread's buffers (pictures, VBI,
    // teletext, SCTE-104) and their events go downstream from a thread of
    // their own, so that a slow picture branch never holds the capture:
    // the sound goes on, and a pause never finds the capture inside a push.
    CGstSampleFifo m_video_fifo;
    // Set by the state-change thread, read and cleared by the capture
    // threads.
    std::atomic<bool> m_send_video_new_segment{true};
    std::atomic<bool> m_send_teletext_new_segment{true};
    std::atomic<bool> m_send_scte104_new_segment{true};
    std::atomic<bool> m_send_vbi_new_segment{true};
    std::shared_ptr<GstSegment> m_pVideoSegment;
    std::shared_ptr<GstSegment> m_pTeletextSegment;
    std::shared_ptr<GstSegment> m_pScte104Segment;
    std::shared_ptr<GstSegment> m_pVbiSegment;
    vt_idr_inserter m_idr_inserter;
    std::string m_strV4l2Name;
    std::atomic<vt_v4l2_enum_video_format> m_nMode{vt_720x576_25i};
    std::string m_strAlsaName;
    std::atomic<v4l2_corvane_timecode_type> m_eTimeCodeType{V4L2_CORVANE_TIMECODE_DISABLED};
    std::atomic<bool> m_bGenerateFake{false};
    std::atomic<bool> m_bUseVBI{false};
    std::atomic<eBadFrameUsage> m_eBadFrameUsage{eRepeatLastFrame};
    // The sample format of the PCM buffers; read by caps queries on
    // streaming threads, so kept under m_csFormat.
    mutable std::mutex m_csFormat;
    VTSDK::VTSoundFormat m_output_stereo_format;
    std::atomic<bool> m_bAudioFormatIsFixed{false};
    std::atomic<bool> m_bDefaultAudio32bps{false};
    size_t m_nGstVideoTimeCodeIndex = 0;
    std::vector<std::shared_ptr<GstVideoTimeCode>> m_listGstVideoTimeCode;

    // Guards the pad records against property changes made while queries
    // or a start walk them; recursive because removing a pad may call back
    // into the pad functions on the same thread.
    mutable std::recursive_mutex m_csPads;
    // Capture runs (from start() until stop() has joined the threads): the
    // pads may not change meanwhile. Also read by property calls.
    std::atomic<bool> m_bCapturing{false};
    // EOS was asked for: the streams stay ended until the element is back in
    // READY, as a base source's do. When it was asked (CLOCK_MONOTONIC): the
    // frames captured before still go.
    std::atomic<bool> m_bEos{false};
    std::atomic<int64_t> m_nEosAt{0};
    // After a video thread's map: true when its turn ends there, nothing
    // mapped, or asked to end and the frame captured after the ask (the
    // streams then end, the sound's too with `audio`).
    bool turn_ends(bool mapped, const vt_capture_frame& frame, const vt_capture_frame& frame2, bool& eos, bool audio);
    // A capture thread's turn once EOS was asked for: the first one ends the
    // picture and data pads (video) or the audio pads (audio, behind the
    // sound queued for them); true while the streams are ended.
    bool end_of_stream_turn(bool& sent, bool video, bool audio);
    // Separate-node sound on the pictures' time line: whether the ALSA
    // thread places it there (pictures captured beside it). Set by start()
    // before the threads run.
    bool m_bPlaceSound = false;
    // The pictures have placed the sound, or it needs no placing: set by
    // start() before the threads run, then by the sound thread once the
    // pictures place it. Read by the sound thread's turns, by the stamps of
    // PCM (sound_to_running) and of AC-3 bursts, which the video thread
    // pushes on the multi-planar node.
    std::atomic<bool> m_bSoundPlaced{true};
    // The multi-planar node's sound comes with its frames: the video thread,
    // not the sound's, ends the sound pads, behind the frames it drains.
    bool m_bSoundWithPictures = false;
    // The picture time of the sound's position 0, once placed.
    std::atomic<int64_t> m_nSoundOffset{0};
    // Without a clock: the running time the runs before this one reached
    // (what the senders pushed), and the stream time of the current run's
    // first segment (none until one was sent).
    std::atomic<uint64_t> m_nRunBase{0};
    std::atomic<uint64_t> m_nRunOrigin{GST_CLOCK_TIME_NONE};
    // With a clock: the pipeline's clock for the run (null without one), its
    // base time, the running time at which the run started (nothing
    // captured before it is pushed), the clock's time less CLOCK_MONOTONIC,
    // and where the board's stream falls on CLOCK_MONOTONIC. Set by start()
    // before the threads run, except the offset and the time line, which
    // the capture threads keep up to date.
    std::shared_ptr<GstClock> m_pRunClock;
    GstClockTime m_nRunBaseTime = 0;
    uint64_t m_nRunStartRt = 0;
    // The furthest running time a buffer placed since READY ends at: a run
    // starts no earlier, so that a frame the last run took after the
    // pipeline had paused (before the pause reached this element) is never
    // overlapped by the next.
    std::atomic<uint64_t> m_nPlacedEnd{0};
    std::atomic<int64_t> m_nClockOffset{0};
    // What m_nClockOffset is taken from: exact for GStreamer's system
    // clock; any other clock read, its readings smoothed (they step by
    // their own uncertainty, the clocks apart only by their drift).
    vt_clock_offset m_clock_offset{8};
    vt_capture_time_line m_time_line;
    // The video thread's: whether the run's frames came with capture times,
    // the span of the last frame placed, and the pictures queued.
    bool m_bCaptureTimes = false;
    running_span m_lastFrame;
    uint64_t m_nPicturesQueued = 0;
    // The ALSA thread's: the span of the last sound placed.
    running_span m_lastSound;
    uint64_t sound_time(uint64_t t) const
    {
        const int64_t v = static_cast<int64_t>(t) + m_nSoundOffset.load();
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    // Names and strings set by property calls and read at open.
    mutable std::mutex m_csNames;
    // Which separate-node mode the video device was opened with; read by
    // get_mode on query threads.
    std::atomic<bool> m_bSeparateOpen{false};
    std::atomic<bool> m_bComplexOpen{false};
    std::atomic<vt_v4l2_enum_video_format> m_nOpenMode{vt_720x576_25i};
    // The separate-node thread's frame records; frame2 never becomes valid.
    vt_capture_frame m_separate_frame;
    vt_capture_frame m_separate_frame2;
    // Rate of the repeated failure lines: an empty pool and the time code,
    // from the video thread; a refused push, from the senders' hooks.
    vt_console_limit m_logVideoPool;
    vt_console_limit m_logVideoPush;
    vt_console_limit m_logVbiPool;
    vt_console_limit m_logVbiPush;
    vt_console_limit m_logTimeCode;
    vt_console_limit m_logAc3Push;
    // The AC-3 pads of the run, for the sound sender's failure lines: set by
    // a start, read by the senders (one left held by the run before too).
    mutable std::mutex m_csAc3Pads;
    std::vector<GstPad*> m_vAc3Pads;
    // The element's own pads that flush_own_pads() set flushing (references
    // held).
    std::vector<GstPad*> m_vFlushingPads;
    // From flush_own_pads() until unflush_own_pads(): the pads refuse every
    // push, and the capture threads leave their buffers out (read by them,
    // as the pads' own flags are GStreamer's to read under its lock).
    std::atomic<bool> m_bOwnPadsFlushing{false};
    // Each pad's last allocation answer (size, min, max), and whether the
    // start under way follows a pause: it then sizes the pads' own pools by
    // those answers instead of asking again. Forgotten in READY.
    struct allocation_answer {
        GstPad* pad;
        guint size, min, max;
    };
    std::vector<allocation_answer> m_vAllocation;
    bool m_bAfterPause = false;
    bool m_bResuming = false;
    // A sender of the run before the pause is still inside a push into
    // one of its pads' peers: the start that follows pushes no stream-start
    // or caps on the pads that sender serves (those they carry stand),
    // which would wait on that push, and gives them pools sized as before.
    bool m_bKeepAudioCaps = false;
    bool m_bKeepVideoCaps = false;
    // The linked streams of the run, for its alarms.
    bool m_bRunVideo = false, m_bRunAudio = false, m_bRunTeletext = false, m_bRunVBI = false;
    // The video node's watch (the video thread's), and the run's end when
    // a node failed while it played (read by the sound's thread, which then
    // reads nothing more).
    vt_device_watch m_watch;
    std::atomic<bool> m_bRunFailed{false};
    vt_console_limit m_logRestart;
    // The ALSA device's watch (the sound thread's), and the failure of a
    // device it gave up, which the video thread posts (written before the
    // flag is set, read after it is seen).
    vt_device_watch m_soundWatch;
    vt_console_limit m_logSoundRestart;
    vt_device_failure m_soundFailure;
    std::atomic<bool> m_bSoundGaveUp{false};
};

// Event and query functions of the source pads.
gboolean gst_pad_video_query(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean gst_pad_audio_sink_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean gst_pad_audio_query(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean gst_pad_teletext_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean gst_pad_teletext_query(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean gst_pad_scte104_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean gst_pad_scte104_query(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean gst_pad_vbi_sink_event(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean gst_pad_vbi_query(GstPad* pad, GstObject* parent, GstQuery* query);
