// Number, duration and calendar texts.
#include "vtcore/vtglobal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using VTSDK::number_to_string;
using VTSDK::toString;

TEST(NumberToString, PadsOrPrintsWhole)
{
    struct Case {
        std::size_t width;
        long long value;
        const char* expected;
    };
    const Case cases[] = {
        {2, 7, "07"},
        {3, 5, "005"},
        {2, 12, "12"},
        {1, 0, "0"},
        // Wider than the field: printed whole, never cut to its leading digits.
        {3, 1234, "1234"},
        {2, 123, "123"},
        {0, 42, "42"},
        {0, 0, "0"},
        // Padding goes before the sign, as the callers' texts always had it.
        {4, -5, "00-5"},
        {2, -5, "-5"},
        {1, -12, "-12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(number_to_string(c.width, static_cast<int>(c.value)), c.expected)
            << "width " << c.width << " value " << c.value;
        EXPECT_EQ(number_to_string(c.width, c.value), c.expected) << "as long long";
    }
}

TEST(NumberToString, ExtremesOfTheValueTypes)
{
    EXPECT_EQ(number_to_string(12, INT_MIN), "0-2147483648");
    EXPECT_EQ(number_to_string(3, INT_MAX), "2147483647");
    EXPECT_EQ(number_to_string(12, UINT_MAX), "004294967295");
    EXPECT_EQ(number_to_string(2, 7u), "07");
}

TEST(DurationText, Patterns)
{
    constexpr std::int64_t ms = 1000000;
    constexpr std::int64_t s = 1000 * ms;
    constexpr std::int64_t h = 3600 * s;
    const std::int64_t t1 = 3723456000000;  // 1 h 2 min 3.456 s
    struct Case {
        const char* pattern;
        std::int64_t value;
        const char* expected;
    };
    const Case cases[] = {
        {"hh:mm:ss.ccc", t1, "01:02:03.456"},
        {"hhh:mm:ss.ccc", t1, "001:02:03.456"},
        {"hh:mm:ss.ccc", -t1, "-01:02:03.456"},
        {"hh:mm:ss.cc", 0, "00:00:00.00"},
        {"hh:mm:ss.cc", 5 * ms, "00:00:00.05"},
        // Two-digit millisecond field with a three-digit value: whole.
        {"hh:mm:ss.cc", 123 * ms, "00:00:00.123"},
        // More hours than the field holds: whole, not cut.
        {"hh:mm:ss.ccc", 123 * h, "123:00:00.000"},
        {"hhh:mm:ss.ccc", 1234 * h + 59 * 60 * s + 59 * s + 999 * ms + 999999, "1234:59:59.999"},
        // Truncation below the millisecond, also for negative values.
        {"ss.ccc", 999999, "00.000"},
        {"ss.ccc", -1999999, "-00.001"},
        // Only the first occurrence of a group is replaced.
        {"hh hh", 2 * h, "02 hh"},
        {"no groups", t1, "no groups"},
        {"", -1, "-"},
        // A group a replacement left behind is not there: "mm" becomes digits.
        {"mmm", 7 * 60 * s, "07m"},
        // The most negative duration has a magnitude (2^63 ns).
        {"hh:mm:ss.ccc", std::numeric_limits<std::int64_t>::min(), "-2562047:47:16.854"},
        {"hh:mm:ss.ccc", std::numeric_limits<std::int64_t>::max(), "2562047:47:16.854"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toString(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;
}

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz)
    {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The C library's own text of the same fields, as the oracle.
std::string libc_text(std::time_t t, bool gmt)
{
    std::tm tm{};
    if (!(gmt ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)))
        return "conversion failed";
    char buf[64];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return buf;
}

class CalendarText : public ::testing::TestWithParam<const char*> {};

TEST_P(CalendarText, MatchesCLibraryOverRandomTimes)
{
    ScopedTZ tz(GetParam());
    std::mt19937_64 rng(0x7e57c0de);
    // Years 1000 to 9999, where strftime's %Y has exactly four digits.
    std::uniform_int_distribution<std::int64_t> when(-30610224000LL + 86400 * 2, 253402300799LL - 86400 * 2);
    const std::string pattern = "dd.MM.yyyy hh:mm:ss";
    for (int i = 0; i < 20000; ++i) {
        const std::time_t t = static_cast<std::time_t>(when(rng));
        ASSERT_EQ(toString(pattern, t, false), libc_text(t, false)) << "local, t=" << t;
        ASSERT_EQ(toString(pattern, t, true), libc_text(t, true)) << "utc, t=" << t;
    }
}

TEST_P(CalendarText, DaylightSavingEdgesOfTheLastYears)
{
    ScopedTZ tz(GetParam());
    // Every quarter hour over 2024 and 2025 passes every transition.
    const std::string pattern = "dd.MM.yyyy hh:mm:ss";
    for (std::time_t t = 1704067200; t < 1767225600; t += 900)
        ASSERT_EQ(toString(pattern, t, false), libc_text(t, false)) << "t=" << t;
}

INSTANTIATE_TEST_SUITE_P(Zones, CalendarText,
                         ::testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30", "<+0545>-5:45",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "Europe/Berlin", "Australia/Lord_Howe",
                                           "America/St_Johns"));

TEST(CalendarTextFixed, PatternsAndEdges)
{
    ScopedTZ tz("UTC0");
    struct Case {
        const char* pattern;
        std::time_t time;
        const char* expected;
    };
    const Case cases[] = {
        {"dd.MM.yyyy hh:mm:ss", 0, "01.01.1970 00:00:00"},
        {"dd.MM.yyyy hh:mm:ss", -1, "31.12.1969 23:59:59"},
        {"dd.MM.yyyy hhh:mm:ss", 1700000000, "14.11.2023 022:13:20"},
        {"yyyy-MM-dd", 951782400, "2000-02-29"},
        // Month and minute differ by case only.
        {"MM mm", 1700000000, "11 13"},
        {"dd dd", 0, "01 dd"},
        {"plain", 1700000000, "plain"},
        // A five-digit year is printed whole.
        {"dd.MM.yyyy", 253402300800LL, "01.01.10000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toString(c.pattern, c.time, true), c.expected) << c.pattern << " " << c.time;
}

TEST(CalendarTextFixed, UnconvertibleTimeGivesThePatternBack)
{
    ScopedTZ tz("UTC0");
    const std::time_t times[] = {std::numeric_limits<std::time_t>::max(), std::numeric_limits<std::time_t>::min()};
    for (std::time_t t : times) {
        std::tm tm{};
        ASSERT_EQ(gmtime_r(&t, &tm), nullptr) << "the C library converts " << t;
        EXPECT_EQ(toString("dd.MM.yyyy hh:mm:ss", t, true), "dd.MM.yyyy hh:mm:ss");
        EXPECT_EQ(toString("dd.MM.yyyy hh:mm:ss", t, false), "dd.MM.yyyy hh:mm:ss");
    }
}

TEST(CalendarTextFixed, LargestConvertibleYearDoesNotOverflow)
{
    ScopedTZ tz("UTC0");
    // The last second whose year still fits tm_year: the year text is
    // tm_year + 1900, which exceeds INT_MAX.
    std::time_t lo = 0, hi = std::numeric_limits<std::time_t>::max();
    std::tm tm{};
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        (gmtime_r(&mid, &tm) ? lo : hi) = mid;
    }
    ASSERT_NE(gmtime_r(&lo, &tm), nullptr);
    const std::string expected = std::to_string(static_cast<long long>(tm.tm_year) + 1900);
    EXPECT_EQ(toString("yyyy", lo, true), expected);
}

TEST(CalendarTextFixed, ThreadsFormattingAtOnceKeepTheirOwnFields)
{
    ScopedTZ tz("UTC0");
    // Each thread formats its own day; a shared conversion buffer would let
    // one thread's fields leak into another's text.
    const std::time_t base[] = {0, 1000000000, 1700000000, 2000000000};
    std::vector<std::string> expected;
    for (std::time_t t : base)
        expected.push_back(libc_text(t, true));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < 20000; ++i)
                if (toString("dd.MM.yyyy hh:mm:ss", base[k], true) != expected[k])
                    ++mismatches[k];
        });
    }
    for (auto& th : threads)
        th.join();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

}  // namespace
