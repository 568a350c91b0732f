// DVB MJD + BCD time encoding: every day of its 16-bit range against the
// day count of the POSIX epoch and against GStreamer's TDT decoder.
#include <gtest/gtest.h>

#include "dvb_oracles.h"

#include <cstring>
#include <ctime>

#include "mpegcore/EIT.h"
#include "mpegcore/dvb_time.h"

using namespace mpegcore;

namespace {

constexpr std::int64_t kMjdOfEpoch = 40587;  // 1970-01-01
constexpr std::int64_t kFirstMjd = 15079;    // 1900-03-01, where GStreamer's decoding starts to hold
constexpr std::int64_t kLastMjd = 65535;     // 2038-04-22

std::uint32_t bcd2(int v)
{
    return std::uint32_t((v / 10) << 4 | (v % 10));
}

// POSIX time of a UTC calendar time, by the C library.
std::time_t utc(int year, int month, int day, int h, int m, int s)
{
    struct tm cal {};
    cal.tm_year = year - 1900;
    cal.tm_mon = month - 1;
    cal.tm_mday = day;
    cal.tm_hour = h;
    cal.tm_min = m;
    cal.tm_sec = s;
    return timegm(&cal);
}

// A different time of day for each day, so that every BCD digit value shows up.
int seconds_of_day(std::int64_t mjd)
{
    return int((mjd * 7919) % 86400);
}

}  // namespace

TEST(DvbTime, EveryDayOfTheMjdRangeRoundTrips)
{
    for (std::int64_t mjd = 0; mjd <= kLastMjd; ++mjd) {
        const int sod = seconds_of_day(mjd);
        const std::time_t t = std::time_t((mjd - kMjdOfEpoch) * 86400 + sod);
        const std::uint64_t expected =
            std::uint64_t(mjd) << 24 | bcd2(sod / 3600) << 16 | bcd2(sod / 60 % 60) << 8 | bcd2(sod % 60);
        ASSERT_EQ(dvb_time_t_to_start_time(t), expected) << "MJD " << mjd;
        ASSERT_EQ(dvb_start_time_to_time_t(expected), t) << "MJD " << mjd;
    }
}

TEST(DvbTime, EveryDayMatchesGStreamerTdtDecoding)
{
    dvbtest::gst_once();
    // GStreamer takes MJD 0xFFFF for "undefined", so its range ends a day early.
    for (std::int64_t mjd = kFirstMjd; mjd < kLastMjd; ++mjd) {
        const int sod = seconds_of_day(mjd);
        const std::time_t t = std::time_t((mjd - kMjdOfEpoch) * 86400 + sod);
        const std::uint64_t v = dvb_time_t_to_start_time(t);
        guint8* data = static_cast<guint8*>(g_malloc(8));
        const guint8 head[3] = {0x70, 0x70, 0x05};
        std::memcpy(data, head, 3);
        for (int i = 0; i < 5; ++i)
            data[3 + i] = guint8(v >> (32 - 8 * i));
        GstMpegtsSection* s = gst_mpegts_section_new(0x14, data, 8);
        ASSERT_NE(s, nullptr);
        GstDateTime* dt = gst_mpegts_section_get_tdt(s);
        ASSERT_NE(dt, nullptr) << "MJD " << mjd;
        struct tm c {};
        gmtime_r(&t, &c);
        EXPECT_EQ(gst_date_time_get_year(dt), c.tm_year + 1900) << "MJD " << mjd;
        EXPECT_EQ(gst_date_time_get_month(dt), c.tm_mon + 1) << "MJD " << mjd;
        EXPECT_EQ(gst_date_time_get_day(dt), c.tm_mday) << "MJD " << mjd;
        EXPECT_EQ(gst_date_time_get_hour(dt), c.tm_hour) << "MJD " << mjd;
        EXPECT_EQ(gst_date_time_get_minute(dt), c.tm_min) << "MJD " << mjd;
        EXPECT_EQ(gst_date_time_get_second(dt), c.tm_sec) << "MJD " << mjd;
        gst_date_time_unref(dt);
        gst_mpegts_section_unref(s);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(DvbTime, WorkedExamples)
{
    struct Case {
        int year, month, day, h, m, s;
        std::uint64_t coded;
    };
    const Case cases[] = {
        {1982, 9, 6, 0, 0, 0, 0xB0A2000000ull},  // the Annex's MJD 45218
        {1993, 10, 13, 12, 45, 0, 0xC079124500ull},
        {1900, 3, 1, 0, 0, 0, 0x3AE7000000ull},      // first day of the formulas' range
        {2038, 4, 22, 23, 59, 59, 0xFFFF235959ull},  // last day that fits 16 bits
        {2000, 2, 29, 6, 7, 8, 0xC993060708ull},     // leap day
    };
    for (const Case& c : cases) {
        const std::time_t t = utc(c.year, c.month, c.day, c.h, c.m, c.s);
        EXPECT_EQ(dvb_time_t_to_start_time(t), c.coded) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(dvb_start_time_to_time_t(c.coded), t) << c.year << "-" << c.month << "-" << c.day;
    }
}

// The edges of the Annex's formulas and of the 16-bit MJD field. The calendar
// side comes from the C library (timegm), the MJD from whole days since the
// epoch; dates past the field give the undefined time, never another date.
TEST(DvbTime, EdgesOfTheFormulasAndOfTheField)
{
    struct Case {
        int year, month, day, h, m, s;
        bool fits;  // the MJD fits in 16 bits
    };
    const Case cases[] = {
        {1858, 11, 17, 0, 0, 0, true},  // MJD 0
        {1858, 11, 17, 23, 59, 59, true}, {1859, 2, 28, 12, 0, 0, true},
        {1860, 2, 29, 1, 2, 3, true},  // leap day before the formulas' range
        {1899, 12, 31, 23, 59, 59, true}, {1900, 1, 1, 0, 0, 0, true},
        {1900, 2, 28, 0, 0, 0, true},                                      // last day before the formulas' range
        {1900, 2, 28, 23, 59, 59, true},  {1900, 3, 1, 0, 0, 0, true},     // first day of it
        {1969, 12, 31, 23, 59, 58, true}, {2038, 4, 22, 0, 0, 0, true},    // MJD 0xFFFF
        {2038, 4, 23, 0, 0, 0, false},    {2100, 2, 28, 12, 0, 0, false},  // last day of the formulas' range
        {2100, 3, 1, 12, 0, 0, false},    {1858, 11, 16, 23, 59, 59, false},
    };
    for (const Case& c : cases) {
        const std::time_t t = utc(c.year, c.month, c.day, c.h, c.m, c.s);
        const std::int64_t sod = c.h * 3600 + c.m * 60 + c.s;
        const std::int64_t mjd = (std::int64_t(t) - sod) / 86400 + kMjdOfEpoch;
        ASSERT_EQ(mjd >= 0 && mjd <= 0xFFFF, c.fits) << c.year << "-" << c.month << "-" << c.day;
        const std::uint64_t coded = dvb_time_t_to_start_time(t);
        if (!c.fits) {
            EXPECT_EQ(coded, kUndefinedDvbTime) << c.year << "-" << c.month << "-" << c.day;
            continue;
        }
        const std::uint64_t expected = std::uint64_t(mjd) << 24 | bcd2(c.h) << 16 | bcd2(c.m) << 8 | bcd2(c.s);
        EXPECT_EQ(coded, expected) << c.year << "-" << c.month << "-" << c.day;
        const std::time_t back = dvb_start_time_to_time_t(expected);
        EXPECT_EQ(back, t) << c.year << "-" << c.month << "-" << c.day;
        struct tm b {};
        ASSERT_NE(gmtime_r(&back, &b), nullptr);
        EXPECT_EQ(b.tm_year + 1900, c.year);
        EXPECT_EQ(b.tm_mon + 1, c.month);
        EXPECT_EQ(b.tm_mday, c.day);
    }
    // The two ends of the field, coded directly.
    EXPECT_EQ(dvb_start_time_to_time_t(0x0000000000ull), std::time_t(-kMjdOfEpoch * 86400));
    EXPECT_EQ(dvb_start_time_to_time_t(0xFFFF000000ull), std::time_t((0xFFFF - kMjdOfEpoch) * 86400));
}

TEST(DvbTime, UndefinedAndOutOfRange)
{
    EXPECT_TRUE(is_undefined_dvb_time(0xFFFFFFFFFFull));
    EXPECT_FALSE(is_undefined_dvb_time(0xFFFF235959ull));
    EXPECT_EQ(dvb_start_time_to_time_t(0xFFFFFFFFFFull), std::time_t(-1));
    EXPECT_TRUE(is_undefined_dvb_duration(0xFFFFFF));
    EXPECT_EQ(dvb_duration_to_sec(0xFFFFFF), -1);
    // One day past the 16-bit MJD range does not wrap to 1858.
    const std::time_t after = std::time_t((kLastMjd + 1 - kMjdOfEpoch) * 86400);
    EXPECT_EQ(dvb_time_t_to_start_time(after), kUndefinedDvbTime);
    const std::time_t before = std::time_t((-1 - kMjdOfEpoch) * 86400);
    EXPECT_EQ(dvb_time_t_to_start_time(before), kUndefinedDvbTime);
}

TEST(DvbTime, Durations)
{
    struct Case {
        std::uint32_t h, m, s, coded;
    };
    const Case cases[] = {
        {1, 30, 0, 0x013000},   {23, 59, 59, 0x235959}, {0, 0, 0, 0},
        {99, 59, 59, 0x995959}, {100, 0, 0, 0x1000000},  // 100 hours spill above the field
        {12, 7, 9, 0x120709},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dvb_time_to_duration(c.h, c.m, c.s), c.coded) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(dvb_sec_to_duration(5400), 0x013000u);
    EXPECT_EQ(dvb_sec_to_duration(86399), 0x235959u);
    EXPECT_EQ(dvb_duration_to_sec(0x013000), 5400);
    EXPECT_EQ(dvb_duration_to_sec(0x995959), 99 * 3600 + 59 * 60 + 59);
}

TEST(DvbTime, BcdBytes)
{
    struct Case {
        std::uint8_t b;
        std::uint32_t v;
    };
    const Case cases[] = {{0x00, 0}, {0x09, 9}, {0x10, 10}, {0x59, 59}, {0x99, 99},
                          {0x5A, 5}, {0xA5, 0}, {0x0A, 0},  {0xFF, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(dvb_bcd_byte_value(c.b), c.v) << int(c.b);
}

TEST(DvbTime, StringFormatPrintsOneValue)
{
    EXPECT_EQ(VTSDK::string_format("%llx", 0x5A), "5a");
    EXPECT_EQ(VTSDK::string_format("%llu s", 86399), "86399 s");
    EXPECT_EQ(VTSDK::string_format("", 7), "");
    EXPECT_EQ(VTSDK::string_format("%020llu", 1).size(), 20u);
}
