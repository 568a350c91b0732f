#pragma once
// Pieces of the elements' error texts that name what a device did wrong.
#include <cstdint>
#include <string>

// Which way a board node carries media: the first words of its failures.
enum class vt_device_way { input, output };

// "Input device" or "Output device".
const char* vt_device_words(vt_device_way way);

// "what (CALL: reason)": a call the device refused, with its errno.
std::string vt_call_failed(const std::string& what, const char* call, int error);

// "grants 1 buffer, 2 needed": a node that granted fewer buffers than a run
// needs.
std::string vt_buffers_granted(std::uint64_t granted, std::uint64_t needed);

// "No input device is named (the v4l2 property is empty)", or the output's.
std::string vt_no_device_named(vt_device_way way);

// The four characters of a V4L2 pixel format, '?' for one that does not
// print.
std::string vt_fourcc_text(std::uint32_t fourcc);

// The sound an ALSA device was to carry: "for 2 sound lines (4 channels at
// 48000 Hz)".
std::string vt_sound_lines_text(std::uint32_t lines);
