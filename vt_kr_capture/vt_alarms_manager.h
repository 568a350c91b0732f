#pragma once
// The alarms of the SDI capture element: one slot per alarm over the shared
// dispatcher base (source name, the host's manager, slot refresh). Alarms are
// made and registered when capture starts and unregistered when it stops;
// the capture threads report arrivals and incidents through the event calls.
#include <memory>
#include <string>

#include "vt_kr_capture/vt_signal_state.h"
#include "vt_shared/vt_base_alarms_dispatcher.h"

class vt_alarms_manager : public vt_base_alarms_dispatcher {
public:
    // Alarms are made with `clock` (null: the real clocks).
    explicit vt_alarms_manager(std::shared_ptr<const vt_alarm_clock> clock = nullptr);

    void set_source(const std::string& strSource) { set_source_name(strSource); }
    std::string get_source() const { return get_source_name(); }

    // One capture run; the flags tell which source pads are linked. Without
    // a source name no alarm is made, changed or registered.
    void start(bool bVideo, bool bAudio, bool bTeletext, bool bVBI);
    // Unregisters every alarm; they stay in their slots for the next run.
    void stop();

    void video_event() { slot_event(m_aNoVideo, 0); }
    void audio_event() { slot_event(m_aNoAudio, 0); }
    void teletext_event() { slot_event(m_aNoTeletex, 0); }
    void vbi_event() { slot_event(m_aNoVBI, 0); }
    void repeat_event() { slot_event(m_aRepeat, 1); }
    void drop_event() { slot_event(m_aDrop, 1); }
    void sync_lost_event(long nCount) { slot_event(m_aSyncLost, nCount); }
    void signal_state_event(vt_signal_state state, long nCount);

    // A line for the host's graph log (dropped without a manager or log).
    void write_to_log(const std::string& strText) { m_alarm_helper.write_log(strText); }

    // The slots, for inspection.
    alarm_slot no_video() const { return load_slot(m_aNoVideo); }
    alarm_slot no_audio() const { return load_slot(m_aNoAudio); }
    alarm_slot no_teletext() const { return load_slot(m_aNoTeletex); }
    alarm_slot no_vbi() const { return load_slot(m_aNoVBI); }
    alarm_slot sync_lost() const { return load_slot(m_aSyncLost); }
    alarm_slot repeat() const { return load_slot(m_aRepeat); }
    alarm_slot drop() const { return load_slot(m_aDrop); }

private:
    alarm_slot m_aNoVideo, m_aNoAudio, m_aNoTeletex, m_aNoVBI, m_aSyncLost, m_aRepeat, m_aDrop;
};
