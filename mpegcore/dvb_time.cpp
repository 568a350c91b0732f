#include "mpegcore/dvb_time.h"

namespace mpegcore {

namespace {

// Decimal digits of n read as hexadecimal digits.
std::uint64_t decimal_as_hex(std::uint32_t n)
{
    std::uint64_t v = 0;
    unsigned shift = 0;
    do {
        v |= std::uint64_t(n % 10) << shift;
        shift += 4;
        n /= 10;
    } while (n);
    return v;
}

}  // namespace

std::uint32_t dvb_time_to_duration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds)
{
    return static_cast<std::uint32_t>(decimal_as_hex(hours) * 65536 + decimal_as_hex(minutes) * 256 +
                                      decimal_as_hex(seconds));
}

std::uint32_t dvb_sec_to_duration(std::uint32_t s)
{
    return dvb_time_to_duration(s / 3600, (s % 3600) / 60, s % 60);
}

std::int64_t dvb_duration_to_sec(std::uint32_t d)
{
    if (is_undefined_dvb_duration(d))
        return -1;
    return std::int64_t(dvb_bcd_byte_value(std::uint8_t(d >> 16))) * 3600 +
           dvb_bcd_byte_value(std::uint8_t(d >> 8)) * 60 + dvb_bcd_byte_value(std::uint8_t(d));
}

std::uint32_t dvb_bcd_byte_value(std::uint8_t b)
{
    const std::uint32_t hi = b >> 4, lo = b & 15u;
    if (hi == 0)
        return lo <= 9 ? lo : 0;
    if (hi > 9)
        return 0;
    return lo <= 9 ? hi * 10 + lo : hi;
}

// The Annex's floating-point formulas hold only from 1900-03-01 to
// 2100-02-28 (their year count truncates toward zero and treats 1900 and 2100
// as leap years); whole days from the POSIX epoch are exact over the whole
// 16-bit MJD range, 1858-11-17 to 2038-04-22, and give the same results
// inside the Annex's range.
constexpr std::int64_t kMjdOfEpoch = 40587;  // 1970-01-01
constexpr std::int64_t kSecondsPerDay = 86400;

std::uint64_t dvb_time_t_to_start_time(std::time_t t)
{
    const std::int64_t s = std::int64_t(t);
    std::int64_t days = s / kSecondsPerDay;
    std::int64_t sod = s % kSecondsPerDay;
    if (sod < 0) {
        sod += kSecondsPerDay;
        --days;
    }
    const std::int64_t mjd = days + kMjdOfEpoch;
    if (mjd < 0 || mjd > 0xFFFF)
        return kUndefinedDvbTime;
    return (std::uint64_t(mjd) << 24) | dvb_sec_to_duration(std::uint32_t(sod));
}

std::time_t dvb_start_time_to_time_t(std::uint64_t v)
{
    if (is_undefined_dvb_time(v))
        return std::time_t(-1);
    const std::int64_t mjd = std::int64_t((v >> 24) & 0xFFFF);
    // Hours, minutes or seconds beyond their range carry into the next
    // field, as a calendar normalisation would.
    return std::time_t((mjd - kMjdOfEpoch) * kSecondsPerDay +
                       std::int64_t(dvb_bcd_byte_value(std::uint8_t(v >> 16))) * 3600 +
                       std::int64_t(dvb_bcd_byte_value(std::uint8_t(v >> 8))) * 60 +
                       std::int64_t(dvb_bcd_byte_value(std::uint8_t(v))));
}

}  // namespace mpegcore
