#include "vt_kr_renderer/vt_fifo_engine.h"

#include <cstdio>

#include "mpegcore/scte/scte_convert.h"
#include "vt_kr_renderer/vt_frame_clock.h"

namespace {

// A signed offset on an unsigned stamp, held at 0: a correction never turns
// an early stamp into a huge one.
std::uint64_t shift(std::uint64_t pts, std::int64_t d)
{
    if (d < 0 && pts < static_cast<std::uint64_t>(-d))
        return 0;
    return pts + static_cast<std::uint64_t>(d);
}

// Nanoseconds as ticks of the 90 kHz clock.
std::int64_t ns_to_90khz(std::uint64_t ns)
{
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(ns) * 9u / 100000u);
}

}  // namespace

vt_fifo_engine::vt_fifo_engine(vt_renderer_statistics& statistics, vt_alarms_dispatcher& dispatcher)
    : m_statistics(statistics),
      m_video_fifo(statistics.m_video, dispatcher),
      m_teletext_fifo(statistics, statistics.m_teletext),
      m_vbi_fifo(statistics, statistics.m_vbi),
      m_scte104_data(new std::uint8_t[kScte104Capacity]),
      m_scte104_fifo(statistics, statistics.m_scte35)
{
}

vt_fifo_engine::~vt_fifo_engine() = default;

bool vt_fifo_engine::create_video_stream(float fps, VTSDK::VTEnumFormats format, const VTSDK::VTSize& size,
                                         VTSDK::VTFieldOrder order)
{
    m_video_fifo.init(fps, format, size, order);
    return true;
}

bool vt_fifo_engine::create_sound_stream(std::uint32_t nChannels, const VTSDK::VTSoundFormat& sound_format)
{
    m_audio_fifo.clear();
    m_line_sound.clear();
    m_statistics.clear_audio_statistics();
    for (std::uint32_t i = 0; i < nChannels; ++i) {
        auto line = std::make_unique<vt_audio_fifo>();
        line->set_statistics(m_statistics.create_audio_statistics());
        line->init(m_video_fifo.get_fps(), sound_format);
        m_audio_fifo.push_back(std::move(line));
    }
    m_line_sound.resize(nChannels);
    return true;
}

bool vt_fifo_engine::create_teletext_stream(float fps)
{
    return m_teletext_fifo.init(fps);
}
bool vt_fifo_engine::create_scte104_stream(float fps)
{
    return m_scte104_fifo.init(fps);
}
bool vt_fifo_engine::create_vbi_stream(float fps)
{
    return m_vbi_fifo.init(fps);
}

bool vt_fifo_engine::alloc_fifo(std::uint64_t nFrame)
{
    m_video_fifo.alloc(nFrame);
    for (auto& line : m_audio_fifo)
        line->alloc(nFrame);
    m_teletext_fifo.alloc(nFrame);
    m_scte104_fifo.alloc(nFrame);
    m_vbi_fifo.alloc(nFrame);
    return true;
}

void vt_fifo_engine::dealloc_fifo()
{
    m_video_fifo.clear();
    m_audio_fifo.clear();
    m_line_sound.clear();
    m_teletext_fifo.clear();
    m_scte104_fifo.clear();
    m_vbi_fifo.clear();
    m_pll.clear();
    m_bFirstCall = true;
    clear_video_shifts();
    m_state = fifo_ok;
}

void vt_fifo_engine::set_state(vt_fifo_state state, const char* text)
{
    // The first fault is the restart's cause and stays until the reset: what
    // is refused meanwhile is no new fault (a line for each refused picture
    // made dozens of lines for one restart).
    if (m_state != fifo_ok && state != fifo_ok)
        return;
    if (state != fifo_ok && restart_line()) {
        if (state == fifo_underflow)
            std::printf("vt_kr_renderer: fifo underflow, %s\n", text);
        else if (state == fifo_overflow)
            std::printf("vt_kr_renderer: fifo overflow, %s\n", text);
    }
    m_state = state;
}

void vt_fifo_engine::update_time(std::uint64_t& ptsStart, std::uint64_t& ptsStop)
{
    if (!m_bUsePLL || m_bFirstCall)
        return;
    const std::int64_t d = static_cast<std::int64_t>(m_pll.GetRegulator() * 1e9L);
    ptsStart = shift(ptsStart, d);
    ptsStop = shift(ptsStop, d);
}

void vt_fifo_engine::update_pll_time(std::uint64_t& ptsStart, std::uint64_t& ptsStop, std::uint64_t ptsSystemTime)
{
    if (!m_bUsePLL)
        return;
    if (ptsSystemTime == 0) {
        update_time(ptsStart, ptsStop);
        return;
    }
    const std::int64_t t = static_cast<std::int64_t>(ptsStart / 100);
    const std::int64_t s = static_cast<std::int64_t>(ptsSystemTime);
    if (m_bFirstCall) {
        m_pll.ResetPLL(s, t);
        m_bFirstCall = false;
    }
    const std::int64_t r = m_pll.SetTimeToPLL(s, t);
    const std::uint64_t duration = ptsStop - ptsStart;
    ptsStart = r < 0 ? 0 : static_cast<std::uint64_t>(r) * 100;
    ptsStop = ptsStart + duration;
}

void vt_fifo_engine::note_video_shift(std::uint64_t ptsOriginal)
{
    if (!m_bUsePLL || m_bFirstCall || !m_video_fifo.has_input())
        return;
    const float fps = m_video_fifo.get_fps();
    const std::int64_t shown = m_video_fifo.last_frame_number();
    const std::int64_t own = vt_frame_clock::pts_to_image_number(ptsOriginal, fps);
    if (shown < 0 || own < 0)
        return;
    const std::int64_t shift =
        static_cast<std::int64_t>(vt_frame_clock::number_to_pts(static_cast<std::uint64_t>(shown), fps)) -
        static_cast<std::int64_t>(vt_frame_clock::number_to_pts(static_cast<std::uint64_t>(own), fps));
    // A stamp that went back starts the history again from there.
    while (m_shift_count > 0 && m_shifts[m_shift_count - 1].from >= ptsOriginal)
        --m_shift_count;
    if (m_shift_count > 0 && m_shifts[m_shift_count - 1].shift == shift)
        return;
    if (m_shift_count == kShifts) {
        for (std::size_t i = 1; i < kShifts; ++i)
            m_shifts[i - 1] = m_shifts[i];
        --m_shift_count;
    }
    m_shifts[m_shift_count++] = {ptsOriginal, shift};
}

void vt_fifo_engine::update_audio_time(std::uint64_t& ptsStart, std::uint64_t& ptsStop)
{
    if (!m_bUsePLL || m_bFirstCall)
        return;
    if (m_shift_count == 0) {
        update_time(ptsStart, ptsStop);
        return;
    }
    // The newest picture that began at or before this sound; sound older
    // than every picture remembered takes the oldest shift.
    std::size_t i = m_shift_count - 1;
    while (i > 0 && m_shifts[i].from > ptsStart)
        --i;
    ptsStart = shift(ptsStart, m_shifts[i].shift);
    ptsStop = shift(ptsStop, m_shifts[i].shift);
}

bool vt_fifo_engine::add_video_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t ptsReal,
                                     std::uint64_t ptsSystemTime, const VTSDK::VTImage& image, std::uint64_t hw_time,
                                     std::uint64_t ptsOriginal)
{
    // The picture is converted without the fifo lock: the playout thread
    // must not wait for a conversion to take its frame. The caller (the
    // engine, under its own mutex) keeps resets and closes out meanwhile.
    vt_video_fifo::slot_list staging;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFifo);
        if (ptsStart == kNoTime) {
            std::printf("vtkrrenderer: add_video_frame GST_CLOCK_TIME_NONE == ptsStart!\n");
            return true;
        }
        if (ptsStop == kNoTime || ptsStop < ptsStart)
            ptsStop = ptsStart;
        const std::uint64_t ptsInput = ptsStart;
        if (m_was_start)
            update_pll_time(ptsStart, ptsStop, ptsSystemTime);
        const bool queued = m_video_fifo.begin_image(ptsStart, ptsStop, ptsReal, ptsOriginal, staging);
        // The frame number is given even when no slot was free.
        if (m_was_start)
            note_video_shift(ptsInput);
        if (!queued) {
            set_state(fifo_overflow, "video fifo overflow");
            return false;
        }
    }
    m_video_fifo.convert_image(image, staging);
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    m_video_fifo.finish_image(staging, static_cast<std::uint32_t>(hw_time));
    return true;
}

bool vt_fifo_engine::add_audio_frame(std::uint32_t nIndex, std::uint64_t ptsStart, std::uint64_t ptsStop, std::uint64_t,
                                     const VTSDK::VTSound& frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (ptsStart == kNoTime) {
        std::printf("vtkrrenderer: add_audio_frame[%d] GST_CLOCK_TIME_NONE == ptsStart!\n", static_cast<int>(nIndex));
        return true;
    }
    if (nIndex >= m_audio_fifo.size())
        return true;
    if (m_was_start)
        update_audio_time(ptsStart, ptsStop);
    if (!m_audio_fifo[nIndex]->add_audio_frame(ptsStart, ptsStop, frame)) {
        set_state(fifo_overflow, "audio fifo overflow");
        return false;
    }
    return true;
}

bool vt_fifo_engine::add_teletext_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, const std::uint8_t* pData,
                                        std::size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    const bool timed = ptsStart != kNoTime;
    if (m_was_start && timed)
        update_time(ptsStart, ptsStop);
    return m_teletext_fifo.add_data(timed, ptsStart, ptsStop, pData, size, nullptr);
}

bool vt_fifo_engine::add_vbi_frame(std::uint64_t ptsStart, std::uint64_t ptsStop, const std::uint8_t* pData,
                                   std::size_t size, const GstVideoTimeCode* pTimeCode)
{
    if (pData == nullptr || size == 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    const bool timed = ptsStart != kNoTime;
    if (m_was_start && timed)
        update_time(ptsStart, ptsStop);
    return m_vbi_fifo.add_data(timed, ptsStart, ptsStop, pData, size, pTimeCode);
}

bool vt_fifo_engine::add_scte35_frame(const std::uint8_t* pData, std::size_t size)
{
    if (pData == nullptr || size == 0)
        return false;
    const std::size_t pointer_field = pData[0];
    if (pointer_field + 1 > size)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    mpegcore::splice_info_section section(nullptr, 1024);
    if (!section.read(pData + 1 + pointer_field, size - 1 - pointer_field))
        return true;
    // The section's splice time is on the clock of the stream the video came
    // from: the newest video buffer's own stamp, in 90 kHz ticks, is "now".
    if (!m_video_fifo.has_input() || m_video_fifo.get_original_pts() == kNoTime)
        return true;
    const auto message = mpegcore::to_scte104(ns_to_90khz(m_video_fifo.get_original_pts()),
                                              static_cast<double>(m_video_fifo.get_fps()), section);
    if (!message)
        return true;
    if (!message->write(m_scte104_data.get(), kScte104Capacity))
        return true;
    const std::size_t length = message->messageSize;
    if (length == 0 || length > kScte104Capacity)
        return true;
    return m_scte104_fifo.add_data(true, m_video_fifo.get_start_time(), m_video_fifo.get_stop_time(),
                                   m_scte104_data.get(), length, nullptr);
}

std::int64_t vt_fifo_engine::start()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    const std::int64_t first = m_video_fifo.empty() ? -1 : m_video_fifo.get_start_index();
    m_was_start = true;
    return first;
}

void vt_fifo_engine::check_audio_fifo_fullness(std::uint32_t ms)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    for (auto& line : m_audio_fifo)
        line->check_fifo_fullness(ms);
}

bool vt_fifo_engine::map_video_audio(std::uint32_t nIndex, VTSDK::VTImage& image, VTSDK::VTSound& frame)
{
    // An empty queue restarts the output: its repeat is a line of that restart.
    const bool report = !m_video_fifo.empty() || restart_line();
    if (!m_video_fifo.map_image(nIndex, image, report))
        return false;
    for (std::size_t k = 0; k < m_audio_fifo.size(); ++k)
        if (!m_audio_fifo[k]->map_sound_frame(nIndex, m_line_sound[k]))
            return false;
    if (m_audio_fifo.empty())
        return true;
    const VTSDK::VTSound& first = m_line_sound[0];
    if (!init_output_sound(frame, first.format(), first.size()))
        return false;
    for (std::size_t k = 0; k < m_audio_fifo.size(); ++k)
        frame.mux(static_cast<int>(2 * k), 0, 2, m_line_sound[k]);
    return true;
}

bool vt_fifo_engine::init_output_sound(VTSDK::VTSound& frame, const VTSDK::VTSoundFormat& line, std::size_t bytes) const
{
    if (line.block_align() == 0)
        return false;
    const std::size_t lines = m_audio_fifo.size();
    const VTSDK::VTSoundFormat out(0, line.frequency(), line.bit_per_sample(),
                                   static_cast<std::uint16_t>(lines * line.channels()));
    if (!frame.init(lines * bytes, out))
        return false;
    frame.silense(bytes / line.block_align());
    return true;
}

vt_fifo_state vt_fifo_engine::map_next_data(std::uint32_t nIndex, VTSDK::VTImage& image, VTSDK::VTSound& frame,
                                            std::vector<std::uint8_t>& vTeletext, std::vector<std::uint8_t>& vSCTE104)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (m_state != fifo_ok)
        return m_state;
    if (!map_video_audio(nIndex, image, frame))
        set_state(fifo_underflow, "video and audio fifo underflow");
    m_teletext_fifo.map_data(nIndex, vTeletext, nullptr);
    m_scte104_fifo.map_data(nIndex, vSCTE104, nullptr);
    return m_state;
}

vt_fifo_state vt_fifo_engine::map_next_data_vbi(std::uint32_t nIndex, VTSDK::VTImage& image, VTSDK::VTSound& frame,
                                                std::vector<std::uint8_t>& vVBI, vt_timecode& timecode)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (m_state != fifo_ok)
        return m_state;
    if (!map_video_audio(nIndex, image, frame))
        set_state(fifo_underflow, "video and audio fifo underflow");
    m_vbi_fifo.map_data(nIndex, vVBI, &timecode);
    return m_state;
}

void vt_fifo_engine::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    m_video_fifo.reset();
    for (auto& line : m_audio_fifo)
        line->clear();
    m_teletext_fifo.reset();
    m_scte104_fifo.reset();
    m_vbi_fifo.reset();
    m_was_start = false;
    m_pll.clear();
    m_bFirstCall = true;
    clear_video_shifts();
    m_state = fifo_ok;
}

void vt_fifo_engine::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    reset();
    m_state = fifo_flushed;
}

void vt_fifo_engine::flush_taken()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (m_state == fifo_flushed)
        m_state = fifo_ok;
}

void vt_fifo_engine::pause()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    m_was_start = false;
    m_pll.clear();
    m_bFirstCall = true;
    clear_video_shifts();
}

void vt_fifo_engine::flush_audio_line(std::uint32_t line, bool follows)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (line >= m_audio_fifo.size())
        return;
    // After a flush of the pictures, and while the output is not started
    // (also during a pause, which lets the output start anew at the
    // resume), the line starts anew: sound of the old position that came
    // between the two flushes was placed far ahead on the new time base,
    // and the trim to the latency (before the start, or once the output has
    // started again on a busy machine) would otherwise keep the line's read
    // position there, past the new sound's first second. The next frame
    // mapped finds the read position again from its own number.
    if (follows || !m_was_start)
        m_audio_fifo[line]->clear();
    else
        m_audio_fifo[line]->drop_queued();
}

vt_fifo_state vt_fifo_engine::get_state()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_state;
}

std::uint32_t vt_fifo_engine::get_fullness_video_fifo()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    const float fps = m_video_fifo.get_fps();
    if (!(fps > 0.0f))
        return 0;
    const std::uint32_t frames =
        static_cast<std::uint32_t>(m_video_fifo.get_stop_index() - m_video_fifo.get_start_index());
    return static_cast<std::uint32_t>(static_cast<float>(frames * 1000u) / fps);
}

bool vt_fifo_engine::queued_beyond(int line, std::uint32_t ms)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (line < 0)
        return m_video_fifo.queued_beyond(ms);
    const std::size_t k = static_cast<std::size_t>(line);
    return k < m_audio_fifo.size() && m_audio_fifo[k]->queued_beyond(ms);
}

bool vt_fifo_engine::started()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_was_start;
}

bool vt_fifo_engine::sound_of_first_pictures(std::uint32_t lines, std::uint32_t pictures)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (m_video_fifo.empty())
        return true;
    const std::int64_t first = m_video_fifo.get_start_index();
    if (first < 0)
        return true;
    for (std::size_t k = 0; k < m_audio_fifo.size() && k < 32; ++k)
        if ((lines & (1u << k)) &&
            m_audio_fifo[k]->write_pos() <
                static_cast<std::int64_t>(m_audio_fifo[k]->frame_start(static_cast<std::uint64_t>(first) + pictures)))
            return false;
    return true;
}

bool vt_fifo_engine::first_picture_queued_at(std::chrono::steady_clock::time_point& queued)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_video_fifo.first_queued_at(queued);
}

bool vt_fifo_engine::sound_due(std::uint32_t line, std::uint64_t pts, std::uint32_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (line >= m_audio_fifo.size() || !m_was_start)
        return false;
    // Where add_audio_frame would place it.
    std::uint64_t stop = pts;
    update_audio_time(pts, stop);
    const vt_audio_fifo& f = *m_audio_fifo[line];
    return f.pts_to_pos(pts) < f.render_pos() + f.frame_start(frames);
}

std::vector<vt_fifo_item_stat> vt_fifo_engine::getHWstat()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_video_fifo.getHWstat();
}

bool vt_fifo_engine::last_image(VTSDK::VTImage& image)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_video_fifo.last_image(image);
}

bool vt_fifo_engine::silent_frame(std::uint32_t nIndex, VTSDK::VTSound& frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    if (m_audio_fifo.empty())
        return true;
    const vt_audio_fifo& line = *m_audio_fifo[0];
    const std::uint64_t bytes = line.frame_start(nIndex + 1ull) - line.frame_start(nIndex);
    return init_output_sound(frame, line.format(), static_cast<std::size_t>(bytes));
}

std::int64_t vt_fifo_engine::last_video_frame()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_video_fifo.has_input() ? m_video_fifo.last_frame_number() : -1;
}

std::size_t vt_fifo_engine::audio_lines()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_audio_fifo.size();
}

float vt_fifo_engine::video_fps()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_video_fifo.get_fps();
}

long double vt_fifo_engine::pll_regulator()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_pll.GetRegulator();
}

long double vt_fifo_engine::pll_error()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_pll.GetError();
}

bool vt_fifo_engine::pll_running()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_bUsePLL && !m_bFirstCall;
}

std::vector<std::int64_t> vt_fifo_engine::video_indexes()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFifo);
    return m_video_fifo.indexes();
}
