#pragma once
// Brings one audio buffer to what an audio line takes: two channels of 16 or
// 32-bit samples. Mono is doubled into both channels and 8-bit samples are
// widened to 16 bits, into memory kept from buffer to buffer, so that a
// change of the upstream format never makes the line refuse sound (which
// would restart the output).
#include "vtcore/vt_sound.h"

class vt_audio_input_converter {
public:
    vt_audio_input_converter() = default;
    vt_audio_input_converter(const vt_audio_input_converter&) = delete;
    vt_audio_input_converter& operator=(const vt_audio_input_converter&) = delete;

    // The sound itself when it needs nothing, else the converted copy; an
    // empty sound for a form it cannot take.
    const VTSDK::VTSound& convert(const VTSDK::VTSound& in);

private:
    VTSDK::VTSound m_converted;
    VTSDK::VTSound m_empty;
};
