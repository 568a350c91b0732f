#pragma once
// Where the sink pads' streaming threads meet the playout thread: one fifo per
// stream (video, each audio line, teletext, SCTE-104, VBI), the software PLL
// that corrects incoming stamps, and the state that tells the playout thread
// to restart. Every operation that touches the fifos takes the engine's own
// recursive mutex; stream creation and sizing run before any thread exists.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "mpegcore/fifo/VTPLL.h"
#include "vt_kr_renderer/vt_audio_fifo.h"
#include "vt_kr_renderer/vt_fifo_state.h"
#include "vt_kr_renderer/vt_renderer_statistics.h"
#include "vt_kr_renderer/vt_restart_console.h"
#include "vt_kr_renderer/vt_template_fifo.h"
#include "vt_kr_renderer/vt_timecode.h"
#include "vt_kr_renderer/vt_video_fifo.h"

class vt_alarms_dispatcher;

class vt_fifo_engine {
public:
    // GStreamer's "no time": a stamp the buffer did not carry.
    static constexpr std::uint64_t kNoTime = GST_CLOCK_TIME_NONE;
    static constexpr std::size_t kScte104Capacity = 4096;

    vt_fifo_engine(vt_renderer_statistics& statistics, vt_alarms_dispatcher& dispatcher);
    ~vt_fifo_engine();
    vt_fifo_engine(const vt_fifo_engine&) = delete;
    vt_fifo_engine& operator=(const vt_fifo_engine&) = delete;

    bool create_video_stream(float fps, VTSDK::VTEnumFormats format, const VTSDK::VTSize& size,
                             VTSDK::VTFieldOrder order);
    bool create_sound_stream(std::uint32_t nChannels, const VTSDK::VTSoundFormat& sound_format);
    bool create_teletext_stream(float fps);
    bool create_scte104_stream(float fps);
    bool create_vbi_stream(float fps);
    bool alloc_fifo(std::uint64_t nFrame);
    void dealloc_fifo();
    void set_use_pll(bool bUsePLL) { m_bUsePLL = bUsePLL; }
    // The engine's rule for the lines of a restart, which the fifo's faults
    // begin; without one every fault is printed.
    void set_restart_console(vt_restart_console* console) { m_pRestartConsole = console; }

    // Stamps are GStreamer nanoseconds on the element's time line; kNoTime
    // marks a buffer without one. ptsSystemTime is the device's time of the
    // current output slot in 100 ns units (0: none yet). ptsOriginal is the
    // buffer's stamp as it arrived, the clock of its SCTE-35 sections.
    bool add_video_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t ptsReal,
                         std::uint64_t ptsSystemTime, const VTSDK::VTImage& image, std::uint64_t hw_time,
                         std::uint64_t ptsOriginal = kNoTime);
    bool add_audio_frame(std::uint32_t nIndex, std::uint64_t ptsStart, std::uint64_t ptsStop,
                         std::uint64_t ptsSystemTime, const VTSDK::VTSound& frame);
    bool add_teletext_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, const std::uint8_t* pData, std::size_t size);
    bool add_vbi_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, const std::uint8_t* pData, std::size_t size,
                       const GstVideoTimeCode* pTimeCode);
    // One "application/x-scte35" buffer: pointer field, filler, section.
    bool add_scte35_frame(const std::uint8_t* pData, std::size_t size);

    std::int64_t start();
    void check_audio_fifo_fullness(std::uint32_t ms);
    vt_fifo_state map_next_data(std::uint32_t nIndex, VTSDK::VTImage& image, VTSDK::VTSound& frame,
                                std::vector<std::uint8_t>& vTeletext, std::vector<std::uint8_t>& vSCTE104);
    vt_fifo_state map_next_data_vbi(std::uint32_t nIndex, VTSDK::VTImage& image, VTSDK::VTSound& frame,
                                    std::vector<std::uint8_t>& vVBI, vt_timecode& timecode);
    void reset();
    // A flush of the inputs: empties every fifo as reset() does and leaves
    // the state fifo_flushed, so that the playout thread, which may be about
    // to map a frame of the old numbering, starts its output again instead.
    void flush();
    // The playout thread has taken the flush: the state is fifo_ok again
    // (what was queued since stays).
    void flush_taken();
    // The output stops for a pause: the queued frames and their numbering
    // stay, the PLL forgets the device time of the stopped output and takes
    // its origins again once the output runs.
    void pause();
    // A flush of sound line `line` alone: what it holds is of the old
    // position and goes; the line reads silence until its new sound comes.
    // `follows`: the flush follows one of the pictures, so what the line
    // holds (and where it reads) was placed on their new time base by sound
    // of the old position.
    void flush_audio_line(std::uint32_t line, bool follows = false);
    vt_fifo_state get_state();
    std::uint32_t get_fullness_video_fifo();
    std::vector<vt_fifo_item_stat> getHWstat();
    // Streaming threads, to hold an upstream faster than the output: the
    // video queue (line < 0) or sound line `line` holds more than `ms`
    // milliseconds, or is that near its capacity that the next buffer might
    // not fit.
    bool queued_beyond(int line, std::uint32_t ms);
    // The output has started taking frames since the last reset.
    bool started();
    // Every sound line of `lines` (a bit per line) holds the sound of the
    // `pictures` oldest queued pictures up to their end.
    bool sound_of_first_pictures(std::uint32_t lines, std::uint32_t pictures);
    // When the oldest queued picture was queued; false when none is.
    bool first_picture_queued_at(std::chrono::steady_clock::time_point& queued);
    // Sound of line `line` stamped `pts` (on the element's time base) begins
    // within `frames` output frames of where the output reads the line, or
    // before it: it would miss slots unless queued now. False while the
    // output has not started (paused): nothing is read meanwhile.
    bool sound_due(std::uint32_t line, std::uint64_t pts, std::uint32_t frames);
    // The picture the output showed last (held after the end of a stream).
    bool last_image(VTSDK::VTImage& image);
    // Output frame `nIndex` in silence, in the format map_next_data gives
    // its sound (held after the end of a stream); untouched without a line.
    bool silent_frame(std::uint32_t nIndex, VTSDK::VTSound& frame);
    // The frame number of the newest picture given to the video fifo since
    // the last reset; -1 when none was.
    std::int64_t last_video_frame();

    // For tests and the statistics of the playout thread.
    std::vector<std::int64_t> video_indexes();
    std::size_t audio_lines();
    float video_fps();
    long double pll_regulator();
    // The PLL's last error and whether it has taken its time origins.
    long double pll_error();
    bool pll_running();

private:
    void set_state(vt_fifo_state state, const char* text);
    // A line of the restart a fault begins: true when it is to be printed.
    bool restart_line() { return m_pRestartConsole == nullptr || m_pRestartConsole->pass(); }
    // The regulator offset on a stamp (streams other than video).
    void update_time(std::uint64_t& ptsStart, std::uint64_t& ptsStop);
    // The PLL step on a video stamp.
    void update_pll_time(std::uint64_t& ptsStart, std::uint64_t& ptsStop, std::uint64_t ptsSystemTime);
    bool map_video_audio(std::uint32_t nIndex, VTSDK::VTImage& image, VTSDK::VTSound& frame);
    // `frame` as the output's sound of a frame whose lines each hold
    // `bytes` of `line`'s format: every line side by side, in silence.
    bool init_output_sound(VTSDK::VTSound& frame, const VTSDK::VTSoundFormat& line, std::size_t bytes) const;
    // Sound follows the frame numbers its pictures were given, not the
    // regulator: the PLL moves pictures by whole frames (the video fifo keeps
    // numbering in sequence until the corrected stamps run two frames away),
    // while the regulator alone would move sound smoothly and let the audio
    // fifo re-anchor it off the frame grid. So each picture records how far
    // its output frame lies from its own stamp, and a sound stamp takes the
    // shift of the picture it belongs to.
    void note_video_shift(std::uint64_t ptsOriginal);
    void update_audio_time(std::uint64_t& ptsStart, std::uint64_t& ptsStop);
    void clear_video_shifts() { m_shift_count = 0; }

    std::recursive_mutex m_csFifo;
    vt_renderer_statistics& m_statistics;
    vt_video_fifo m_video_fifo;
    vt_template_fifo m_teletext_fifo;
    vt_template_fifo m_vbi_fifo;
    std::unique_ptr<std::uint8_t[]> m_scte104_data;
    vt_template_fifo m_scte104_fifo;
    std::vector<std::unique_ptr<vt_audio_fifo>> m_audio_fifo;
    std::vector<VTSDK::VTSound> m_line_sound;  // one frame of each line, reused
    bool m_was_start = false;
    CVTPLL m_pll;
    bool m_bUsePLL = true;
    bool m_bFirstCall = true;
    vt_fifo_state m_state = fifo_ok;
    vt_restart_console* m_pRestartConsole = nullptr;
    // The shifts (ns) of the pictures, each from the input stamp where it
    // began, oldest first; a few suffice because sound and pictures of a
    // frame arrive close together.
    struct video_shift {
        std::uint64_t from;
        std::int64_t shift;
    };
    static constexpr std::size_t kShifts = 8;
    video_shift m_shifts[kShifts] = {};
    std::size_t m_shift_count = 0;
};
