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

std::uint64_t dvb_time_t_to_start_time(std::time_t t)
{
    struct tm c {};
    if (!gmtime_r(&t, &c))
        return kUndefinedDvbTime;
    const int L = c.tm_mon <= 1 ? 1 : 0;
    const double year = c.tm_year - L;
    const double month = c.tm_mon + 2 + 12 * L;
    const std::int64_t mjd = 14956 + std::int64_t(c.tm_mday) + std::int64_t(year * 365.25) +
                             std::int64_t(month * 30.6001);
    if (mjd < 0 || mjd > 0xFFFF)
        return kUndefinedDvbTime;
    return (std::uint64_t(mjd) << 24) |
           dvb_time_to_duration(std::uint32_t(c.tm_hour), std::uint32_t(c.tm_min), std::uint32_t(c.tm_sec));
}

std::time_t dvb_start_time_to_time_t(std::uint64_t v)
{
    if (is_undefined_dvb_time(v))
        return std::time_t(-1);
    const double mjd = double(std::int32_t((v >> 24) & 0xFFFF));
    const int y1 = int((mjd - 15078.2) / 365.25);
    const int m1 = int((mjd - 14956.1 - int(y1 * 365.25)) / 30.6001);
    const int day = int(mjd - 14956 - int(y1 * 365.25) - int(m1 * 30.6001));
    const int k = (m1 == 14 || m1 == 15) ? 1 : 0;
    struct tm c {};
    c.tm_year = y1 + k;
    c.tm_mon = m1 - 2 - 12 * k;
    c.tm_mday = day;
    c.tm_hour = int(dvb_bcd_byte_value(std::uint8_t(v >> 16)));
    c.tm_min = int(dvb_bcd_byte_value(std::uint8_t(v >> 8)));
    c.tm_sec = int(dvb_bcd_byte_value(std::uint8_t(v)));
    return timegm(&c);
}

}  // namespace mpegcore
