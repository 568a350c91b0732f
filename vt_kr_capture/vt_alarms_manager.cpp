#include "vt_kr_capture/vt_alarms_manager.h"

#include <chrono>

vt_alarms_manager::vt_alarms_manager(std::shared_ptr<const vt_alarm_clock> clock)
    : vt_base_alarms_dispatcher(std::move(clock))
{
}

void vt_alarms_manager::start(bool bVideo, bool bAudio, bool bTeletext, bool bVBI)
{
    const std::string source = get_source_name();
    if (source.empty())
        return;
    using std::chrono::seconds;
    struct no_data {
        alarm_slot& slot;
        bool linked;
        VTAlarmCode code;
        const char* description;
    };
    const no_data streams[] = {
        {m_aNoVideo, bVideo, eAlarmCaptureNoVideoInputData, "No input video data "},
        {m_aNoAudio, bAudio, eAlarmCaptureNoAudioInputData, "No input audio data "},
        {m_aNoTeletex, bTeletext, eAlarmCaptureNoTeletextInputData, "No input teletext data "},
        {m_aNoVBI, bVBI, eAlarmCaptureNoVBIInputData, "No input vbi data "},
    };
    for (const auto& s : streams) {
        if (s.linked)
            add_alarm(seconds(2), s.code, vt_error_alarm, source, s.description, s.slot);
        else
            remove_alarm(s.slot);
    }
    add_alarm_counter(seconds(2), eAlarmCaptureInputSyncLost, vt_error_alarm, source, "SDI Sync lost ", m_aSyncLost);
    add_alarm_counter(seconds(1), eAlarmCaptureInputRepeat, vt_warning_alarm, source, "Repeat data", m_aRepeat);
    add_alarm_counter(seconds(1), eAlarmCaptureInputDrop, vt_warning_alarm, source, "Drop data on input", m_aDrop);
    m_alarm_helper.start();
}

void vt_alarms_manager::stop()
{
    m_alarm_helper.stop();
}

void vt_alarms_manager::signal_state_event(vt_signal_state state, long nCount)
{
    if (state >= vt_no_data && state <= vt_unknown)
        sync_lost_event(nCount);
}
