#pragma once
// The playout element's alarms: a no-data alarm per input stream (video,
// audio, teletext, VBI) and incident counters for output restarts and
// repeated output frames. No thread, no timer: the data paths report, the
// host polls. Source name, manager and the slot procedure are the shared
// dispatcher's; slots are read and replaced atomically, so an event on a
// streaming thread never races a start on the application thread.
#include <memory>

#include "vt_shared/vt_base_alarms_dispatcher.h"

class vt_alarms_dispatcher : public vt_base_alarms_dispatcher {
public:
    // A null clock means the real clocks; tests hand in one they move.
    explicit vt_alarms_dispatcher(std::shared_ptr<const vt_alarm_clock> clock = nullptr);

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

    vt_base_alarms_helper& helper() { return alarm_helper(); }

    // Descriptions of the alarm set, as the host shows them.
    static constexpr const char* kNoVideo = "No video data ";
    static constexpr const char* kNoAudio = "No audio data ";
    static constexpr const char* kNoTeletext = "No teletext data ";
    static constexpr const char* kNoVBI = "No vbi data ";
    static constexpr const char* kRestart = "Restart output";
    static constexpr const char* kRepeat = "Repeat data on output";

private:
    alarm_slot m_aNoVideo;
    alarm_slot m_aNoAudio;
    alarm_slot m_aNoTeletex;
    alarm_slot m_aNoVBI;
    alarm_slot m_aRestart;
    alarm_slot m_aRepeat;
};
