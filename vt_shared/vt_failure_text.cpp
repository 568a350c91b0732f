#include "vt_shared/vt_failure_text.h"

#include <cstring>

const char* vt_device_words(vt_device_way way)
{
    return way == vt_device_way::input ? "Input device" : "Output device";
}

std::string vt_call_failed(const std::string& what, const char* call, int error)
{
    return what + " (" + call + ": " + std::strerror(error) + ")";
}

std::string vt_buffers_granted(std::uint64_t granted, std::uint64_t needed)
{
    return "grants " + std::to_string(granted) + (granted == 1 ? " buffer, " : " buffers, ") + std::to_string(needed) +
           " needed";
}

std::string vt_no_device_named(vt_device_way way)
{
    return std::string("No ") + (way == vt_device_way::input ? "input" : "output") +
           " device is named (the v4l2 property is empty)";
}

std::string vt_fourcc_text(std::uint32_t fourcc)
{
    std::string t;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        t += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return t;
}

std::string vt_sound_lines_text(std::uint32_t lines)
{
    return "for " + std::to_string(lines) + " sound line" + (lines == 1 ? "" : "s") + " (" + std::to_string(2 * lines) +
           " channels at 48000 Hz)";
}
