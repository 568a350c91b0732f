#pragma once
// The playout element's alarms: a no-data alarm per input stream (video,
// audio, teletext, VBI) and incident counters for output restarts and
// repeated output frames, kept registered with the host's alarm manager
// through the alarm helper. No thread, no timer: the data paths report, the
// host polls.
//
// The alarm slots are replaced by start() on the application thread while
// streaming threads raise events on them: every slot is read and written
// through the atomic shared-pointer functions, so an event always sees a
// whole pointer and keeps the alarm alive while it calls it.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "vt_common/vt_alarm_event.h"

class vt_alarms_dispatcher {
public:
    // A null clock means the real clocks; tests hand in one they move.
    explicit vt_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock = nullptr);
    vt_alarms_dispatcher(const vt_alarms_dispatcher&) = delete;
    vt_alarms_dispatcher& operator=(const vt_alarms_dispatcher&) = delete;

    void set_source_name(const std::string& name);
    std::string get_source_name() const;
    void set_alarm_manager(vt_i_alarm_manager* manager);

    // Makes (or resets) the alarms of the streams played this run and
    // registers every held alarm. Nothing without a source name.
    void start(bool video, bool audio, bool teletext, bool vbi);
    // Unregisters every held alarm; they stay held.
    void stop();

    void video_event();
    void audio_event();
    void teletext_event();
    void vbi_event();
    void restart_event();
    void repeat_event();

    vt_base_alarms_helper& helper() { return m_alarm_helper; }

    // Descriptions of the alarm set, as the host shows them.
    static constexpr const char* kNoVideo = "No video data ";
    static constexpr const char* kNoAudio = "No audio data ";
    static constexpr const char* kNoTeletext = "No teletext data ";
    static constexpr const char* kNoVBI = "No vbi data ";
    static constexpr const char* kRestart = "Restart output";
    static constexpr const char* kRepeat = "Repeat data on output";

private:
    using alarm_ptr = std::shared_ptr<vt_i_alarm_event>;
    // Keeps the slot's alarm when its source is unchanged (reset), else
    // replaces it with one made for the current source.
    void make_slot(alarm_ptr& slot, bool counter, std::chrono::seconds duration, VTAlarmCode code,
                   VTAlarmLevel level, const char* description, const std::string& source);
    static void raise(const alarm_ptr& slot, std::int64_t n);

    mutable std::mutex m_csName;  // the name is set and read on different threads
    std::string m_strSourceName;
    vt_base_alarms_helper m_alarm_helper;
    alarm_ptr m_aNoVideo;
    alarm_ptr m_aNoAudio;
    alarm_ptr m_aNoTeletex;
    alarm_ptr m_aNoVBI;
    alarm_ptr m_aRestart;
    alarm_ptr m_aRepeat;
};
