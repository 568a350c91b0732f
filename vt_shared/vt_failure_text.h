#pragma once
// Pieces of the elements' error texts that name what a device did wrong.
#include <cstdint>
#include <string>

// "what (CALL: reason)": a call the device refused, with its errno.
std::string vt_call_failed(const std::string& what, const char* call, int error);

// The four characters of a V4L2 pixel format, '?' for one that does not
// print.
std::string vt_fourcc_text(std::uint32_t fourcc);

// The sound an ALSA device was to carry: "for 2 sound lines (4 channels at
// 48000 Hz)".
std::string vt_sound_lines_text(std::uint32_t lines);
