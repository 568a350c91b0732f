#pragma once
// DVB SI time encoding (EN 300 468 Annex C): a 40-bit time is a 16-bit
// Modified Julian Date followed by six BCD digits hh mm ss of UTC; a 24-bit
// duration is six BCD digits hh mm ss. All bits set means "undefined" (for
// example the start time of an NVOD reference event).
#include <cstdint>
#include <ctime>

namespace mpegcore {

constexpr std::uint64_t kUndefinedDvbTime = 0xFFFFFFFFFFull;
constexpr std::uint32_t kUndefinedDvbDuration = 0xFFFFFFu;

inline bool is_undefined_dvb_time(std::uint64_t v)
{
    return (v & kUndefinedDvbTime) == kUndefinedDvbTime;
}
inline bool is_undefined_dvb_duration(std::uint32_t d)
{
    return (d & kUndefinedDvbDuration) == kUndefinedDvbDuration;
}

// Each number's decimal digits taken as hexadecimal digits (12 -> 0x12), as
// hours << 16 | minutes << 8 | seconds. Values of 100 or more do not fit
// their two digits and spill into the next field.
std::uint32_t dvb_time_to_duration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds);
// Seconds as a BCD duration; 360000 seconds (100 hours) or more spill above
// the 24 bits of the field.
std::uint32_t dvb_sec_to_duration(std::uint32_t seconds);
// Seconds of a BCD duration; -1 for an undefined one.
std::int64_t dvb_duration_to_sec(std::uint32_t duration);
// POSIX time to the 40-bit MJD + BCD form, exact over the whole 16-bit MJD
// range. Times whose MJD does not fit in 16 bits (before 1858-11-17 or after
// 2038-04-22) give kUndefinedDvbTime rather than a date that wraps.
std::uint64_t dvb_time_t_to_start_time(std::time_t t);
// The 40-bit form back to POSIX time; -1 for an undefined time.
std::time_t dvb_start_time_to_time_t(std::uint64_t v);
// Value of one BCD byte; a digit above 9 ends the number (0x5A gives 5, 0xA5
// gives 0), as reading its hexadecimal text as a decimal number would.
std::uint32_t dvb_bcd_byte_value(std::uint8_t b);

}  // namespace mpegcore
