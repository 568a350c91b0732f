#pragma once
// Number and time text helpers used by statistics texts, log lines and the
// alarm registration stamp. Inline so every unit that uses them carries them.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace VTSDK {

// Zero-padded decimal text of `value` in a field of `nCount` characters.
// A value wider than the field is printed whole: cutting it would turn 1234
// hours into a believable but wrong 123. For a negative value the padding goes
// before the sign (-5 at width 4 reads 00-5); callers format only values that
// are not negative.
template <typename T>
inline std::string number_to_string(std::size_t nCount, T value)
{
    std::string s = std::to_string(value);
    if (s.size() >= nCount)
        return s;
    return std::string(nCount - s.size(), '0') + s;
}

namespace detail {

// Replaces the first occurrence of `group` in `text`; false when absent.
template <typename T>
inline bool replace_group(std::string& text, const char* group, std::size_t width, T value)
{
    const std::size_t at = text.find(group);
    if (at == std::string::npos)
        return false;
    text.replace(at, std::char_traits<char>::length(group), number_to_string(width, value));
    return true;
}

}  // namespace detail

// Text of a duration in nanoseconds by a pattern of "hhh"/"hh", "mm", "ss" and
// "ccc"/"cc" groups (e.g. "hh:mm:ss.ccc"); a negative duration gets a leading
// "-". Only the first occurrence of each group is replaced.
inline std::string toString(const std::string& format, std::int64_t value)
{
    // The magnitude in unsigned arithmetic, so the most negative value has one.
    const std::uint64_t v =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    constexpr std::uint64_t nsPerMs = 1000000ULL;
    constexpr std::uint64_t nsPerSecond = 1000ULL * nsPerMs;
    constexpr std::uint64_t nsPerMinute = 60ULL * nsPerSecond;
    constexpr std::uint64_t nsPerHour = 60ULL * nsPerMinute;

    const std::uint64_t hours = v / nsPerHour;
    const std::uint64_t r = v % nsPerHour;
    const std::uint64_t minutes = r / nsPerMinute;
    const std::uint64_t r2 = r % nsPerMinute;
    const std::uint64_t seconds = r2 / nsPerSecond;
    const std::uint64_t milliseconds = (r2 % nsPerSecond) / nsPerMs;

    std::string text = format;
    if (!detail::replace_group(text, "hhh", 3, hours))
        detail::replace_group(text, "hh", 2, hours);
    detail::replace_group(text, "mm", 2, minutes);
    detail::replace_group(text, "ss", 2, seconds);
    if (!detail::replace_group(text, "ccc", 3, milliseconds))
        detail::replace_group(text, "cc", 2, milliseconds);
    if (value < 0)
        text.insert(text.begin(), '-');
    return text;
}

// Text of a calendar time by a pattern of "dd", "MM" (month), "yyyy",
// "hhh"/"hh", "mm" (minute) and "ss" groups, in UTC when `gmt` is set, else in
// local time. The reentrant conversions keep threads formatting at once from
// seeing each other's fields; a time the C library cannot convert gives the
// pattern back unchanged.
inline std::string toString(const std::string& format, const std::time_t& time, bool gmt)
{
    std::tm tm{};
    const std::tm* ok = gmt ? gmtime_r(&time, &tm) : localtime_r(&time, &tm);
    if (!ok)
        return format;

    std::string text = format;
    detail::replace_group(text, "dd", 2, tm.tm_mday);
    detail::replace_group(text, "MM", 2, tm.tm_mon + 1);
    // tm_year may be near INT_MAX for far-off times: add 1900 in 64 bits.
    detail::replace_group(text, "yyyy", 4, static_cast<long long>(tm.tm_year) + 1900);
    if (!detail::replace_group(text, "hhh", 3, tm.tm_hour))
        detail::replace_group(text, "hh", 2, tm.tm_hour);
    detail::replace_group(text, "mm", 2, tm.tm_min);
    detail::replace_group(text, "ss", 2, tm.tm_sec);
    return text;
}

}  // namespace VTSDK
