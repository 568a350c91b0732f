#pragma once
// Tells for each stereo pair of the ALSA capture device whether it carries
// PCM or AC-3 in data bursts, from a short capture on a device instance of
// its own (whose read errors stay out of the element's statistics).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vt_kr_capture/vt_alsa_input_device.h"
#include "vt_kr_capture/vt_capture_statistics.h"
#include "vt_kr_capture/vt_sdi_burst.h"

class vt_alsa_detect_type {
public:
    vt_alsa_detect_type();

    // One reader per pair, in pair order, each having seen what the capture
    // delivered; without a device they stay PCM.
    std::vector<std::shared_ptr<vt_sdi_burst>> detect(const std::string& strAlsaName, uint32_t nNumberOfAudioLines);

private:
    vt_audio_statistics m_statistics;
    vt_alsa_input_device m_device;
};
