#include "vt_kr_renderer/vt_alarms_dispatcher.h"

vt_alarms_dispatcher::vt_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock)
    : vt_base_alarms_dispatcher(std::move(clock))
{
}

void vt_alarms_dispatcher::start(bool video, bool audio, bool teletext, bool vbi)
{
    const std::string source = get_source_name();
    if (source.empty())
        return;
    using std::chrono::seconds;
    if (video)
        add_alarm(seconds(1), eAlarmRenderNoVideoInputData, vt_error_alarm, source, kNoVideo, m_aNoVideo);
    if (audio)
        add_alarm(seconds(1), eAlarmRenderNoAudioInputData, vt_error_alarm, source, kNoAudio, m_aNoAudio);
    if (teletext)
        add_alarm(seconds(1), eAlarmRenderNoTeletextInputData, vt_error_alarm, source, kNoTeletext, m_aNoTeletex);
    if (vbi)
        add_alarm(seconds(1), eAlarmRenderNoVBIInputData, vt_error_alarm, source, kNoVBI, m_aNoVBI);
    add_alarm_counter(seconds(3), eAlarmRenderOutputRestart, vt_error_alarm, source, kRestart, m_aRestart);
    add_alarm_counter(seconds(1), eAlarmRenderOutputRepeat, vt_warning_alarm, source, kRepeat, m_aRepeat);
    m_alarm_helper.start();
}

void vt_alarms_dispatcher::stop()
{
    m_alarm_helper.stop();
}

void vt_alarms_dispatcher::video_event()
{
    slot_event(m_aNoVideo, 0);
}
void vt_alarms_dispatcher::audio_event()
{
    slot_event(m_aNoAudio, 0);
}
void vt_alarms_dispatcher::teletext_event()
{
    slot_event(m_aNoTeletex, 0);
}
void vt_alarms_dispatcher::vbi_event()
{
    slot_event(m_aNoVBI, 0);
}
void vt_alarms_dispatcher::restart_event()
{
    slot_event(m_aRestart, 1);
}
void vt_alarms_dispatcher::repeat_event()
{
    slot_event(m_aRepeat, 1);
}
