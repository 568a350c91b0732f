#include "vt_kr_renderer/vt_alarms_dispatcher.h"

vt_alarms_dispatcher::vt_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock)
    : m_alarm_helper(std::move(clock))
{
}

void vt_alarms_dispatcher::set_source_name(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_csName);
    m_strSourceName = name;
}

std::string vt_alarms_dispatcher::get_source_name() const
{
    std::lock_guard<std::mutex> lock(m_csName);
    return m_strSourceName;
}

void vt_alarms_dispatcher::set_alarm_manager(vt_i_alarm_manager* manager) { m_alarm_helper.set_alarm_manager(manager); }

void vt_alarms_dispatcher::make_slot(alarm_ptr& slot, bool counter, std::chrono::seconds duration, VTAlarmCode code,
                                     VTAlarmLevel level, const char* description, const std::string& source)
{
    const alarm_ptr held = std::atomic_load(&slot);
    if (held) {
        if (held->get_data().source == source) {
            held->reset();
            return;
        }
        m_alarm_helper.remove_alarm(held);
        std::atomic_store(&slot, alarm_ptr());
    }
    alarm_ptr made = counter ? m_alarm_helper.add_alarm_counter(duration, code, level, source, description, 0, 0)
                             : m_alarm_helper.add_alarm(duration, code, level, source, description, 0, 0);
    std::atomic_store(&slot, std::move(made));
}

void vt_alarms_dispatcher::start(bool video, bool audio, bool teletext, bool vbi)
{
    const std::string source = get_source_name();
    if (source.empty())
        return;
    using std::chrono::seconds;
    if (video)
        make_slot(m_aNoVideo, false, seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, kNoVideo, source);
    if (audio)
        make_slot(m_aNoAudio, false, seconds(1), eAlarmRenderNoAudioInputData, vt_error_alarm, kNoAudio, source);
    if (teletext)
        make_slot(m_aNoTeletex, false, seconds(1), eAlarmRenderNoTeletextInputData, vt_error_alarm, kNoTeletext,
                  source);
    if (vbi)
        make_slot(m_aNoVBI, false, seconds(1), eAlarmRenderNoVBIInputData, vt_error_alarm, kNoVBI, source);
    make_slot(m_aRestart, true, seconds(3), eAlarmRenderOutputRestart, vt_error_alarm, kRestart, source);
    make_slot(m_aRepeat, true, seconds(1), eAlarmRenderOutputRepeat, vt_warning_alarm, kRepeat, source);
    m_alarm_helper.start();
}

void vt_alarms_dispatcher::stop() { m_alarm_helper.stop(); }

void vt_alarms_dispatcher::raise(const alarm_ptr& slot, std::int64_t n)
{
    if (const alarm_ptr alarm = std::atomic_load(&slot))
        alarm->event(n);
}

void vt_alarms_dispatcher::video_event() { raise(m_aNoVideo, 0); }
void vt_alarms_dispatcher::audio_event() { raise(m_aNoAudio, 0); }
void vt_alarms_dispatcher::teletext_event() { raise(m_aNoTeletex, 0); }
void vt_alarms_dispatcher::vbi_event() { raise(m_aNoVBI, 0); }
void vt_alarms_dispatcher::restart_event() { raise(m_aRestart, 1); }
void vt_alarms_dispatcher::repeat_event() { raise(m_aRepeat, 1); }
