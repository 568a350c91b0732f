// The board format table in both row forms, and the private records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"

namespace {

// Checks two parallel format tables against one set of expected values, then the byte layout and
// the acceptance rule of a driver record. Each row_case passes through rows into the parameterised
// suite, where its mode picks the entry in both tables. The plain tests work without those rows:
// they probe or sweep the tables directly, or build records on the stack. Nothing mutable is
// shared between tests, so they can run in any order.
struct row_case {
    int mode;
    int width, height;
    float fps;
    // Compared member by member, not as a quotient: modes 7 and 13 both run at 59.94, yet one
    // expects 2997/50 and the other 5994/100.
    int num, den;
    bool progressive, hd;
    // The progressive rows expect a count of 0 for the second field and a start of 1 in both
    // places.
    int vbi0, vbi1, spl, start0, start1;
};

// The suite runs over these rows alone, so a mode added to the tables needs a row here to be
// checked.
const row_case rows[] = {
    {0, 720, 576, 25.0f, 25, 1, false, false, 22, 23, 1440, 1, 313},
    {1, 720, 576, 30.0f, 30, 1, false, false, 19, 19, 1440, 1, 261},
    {2, 1920, 1080, 25.0f, 25, 1, false, true, 20, 20, 3840, 1, 564},
    {3, 1920, 1080, 30.0f, 30, 1, false, true, 20, 20, 3840, 1, 564},
    {4, 1920, 1080, 50.0f, 50, 1, true, true, 41, 0, 3840, 1, 1},
    {5, 1920, 1080, 60.0f, 60, 1, true, true, 41, 0, 3840, 1, 1},
    {6, 1280, 720, 50.0f, 50, 1, true, true, 25, 0, 2560, 1, 1},
    {7, 1280, 720, 59.94f, 2997, 50, true, true, 25, 0, 2560, 1, 1},
    {8, 1280, 720, 60.0f, 60, 1, true, true, 25, 0, 2560, 1, 1},
    {9, 1920, 1080, 23.98f, 1199, 50, true, true, 41, 0, 3840, 1, 1},
    {10, 1920, 1080, 24.0f, 24, 1, true, true, 41, 0, 3840, 1, 1},
    {11, 1920, 1080, 25.0f, 25, 1, true, true, 41, 0, 3840, 1, 1},
    {12, 1920, 1080, 29.97f, 2997, 100, true, true, 41, 0, 3840, 1, 1},
    {13, 1920, 1080, 59.94f, 5994, 100, true, true, 41, 0, 3840, 1, 1},
    {14, 3840, 2160, 25.0f, 25, 1, true, true, 82, 0, 7680, 1, 1},
    {15, 3840, 2160, 29.97f, 2997, 100, true, true, 82, 0, 7680, 1, 1},
    {16, 3840, 2160, 30.0f, 30, 1, true, true, 82, 0, 7680, 1, 1},
    {17, 3840, 2160, 50.0f, 50, 1, true, true, 82, 0, 7680, 1, 1},
    {18, 3840, 2160, 59.94f, 5994, 100, true, true, 82, 0, 7680, 1, 1},
    {19, 3840, 2160, 60.0f, 60, 1, true, true, 82, 0, 7680, 1, 1},
};

class BoardFormatRow : public ::testing::TestWithParam<row_case> {};

TEST_P(BoardFormatRow, BothFormsHoldTheListedFormat)
{
    const row_case& c = GetParam();
    // The index is not range-checked, and a negative mode would turn into a huge one, so each mode
    // must exist in both tables.
    const vt_board_format_short& s = vt_board_formats_short[static_cast<size_t>(c.mode)];
    const vt_board_format_full& f = vt_board_formats_full[static_cast<size_t>(c.mode)];
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.fps, c.fps);  // exact: drivers' timings are matched by equality
    EXPECT_EQ(s.isProgressive, c.progressive);
    EXPECT_EQ(s.isHD, c.hd);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.fps, c.fps);
    EXPECT_EQ(f.fps_r.num, c.num);
    EXPECT_EQ(f.fps_r.den, c.den);
    // The two forms store opposite senses of the same property.
    EXPECT_EQ(f.bInterlace, !c.progressive);
    EXPECT_EQ(f.vbi_count[0], c.vbi0);
    EXPECT_EQ(f.vbi_count[1], c.vbi1);
    EXPECT_EQ(f.vbi_sample_per_line, c.spl);
    // Ties the table to itself as well as to the listed value: width 720 gives 1440.
    EXPECT_EQ(f.vbi_sample_per_line, 2 * f.width);
    EXPECT_EQ(f.vbi_start[0], c.start0);
    EXPECT_EQ(f.vbi_start[1], c.start1);
    // The fraction and the float describe the same two-decimal rate.
    EXPECT_NEAR(static_cast<double>(f.fps_r.num) / f.fps_r.den, static_cast<double>(f.fps), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(AllModes, BoardFormatRow, ::testing::ValuesIn(rows));

TEST(BoardFormats, FractionalRatesAreTheTwoDecimalValuesNotThe1001Rates)
{
    // Widening a float to double is exact, so the long literal is the float nearest 59.94 written
    // out.
    EXPECT_EQ(static_cast<double>(vt_board_formats_short[vt_1280x720_5994p].fps), 59.939998626708984);
    EXPECT_EQ(static_cast<double>(vt_board_formats_short[vt_1920x1080_2398p].fps), 23.979999542236328);
    EXPECT_EQ(static_cast<double>(vt_board_formats_short[vt_1920x1080_2997p].fps), 29.969999313354492);
    // 60/1.001 is about 59.94006; floats near 60 lie about 0.000004 apart, so the two rates stay
    // distinct.
    EXPECT_NE(vt_board_formats_short[vt_1280x720_5994p].fps, static_cast<float>(60.0 / 1.001));
    EXPECT_EQ(vt_board_formats_full[vt_1920x1080_2398p].fps_r.num, 1199);
    EXPECT_EQ(vt_board_formats_full[vt_1920x1080_2398p].fps_r.den, 50);
}

TEST(BoardFormats, OnlyTheSdModesAreNotHdAndOnlyTheFirstFourAreInterlaced)
{
    // Modes 2 and 3 are both HD and interlaced, which is why the two flags change at different
    // indexes.
    for (size_t m = 0; m < vt_board_format_count; ++m) {
        EXPECT_EQ(vt_board_formats_short[m].isHD, m >= 2) << m;
        EXPECT_EQ(vt_board_formats_full[m].bInterlace, m <= 3) << m;
    }
}

TEST(BoardRecords, LayoutAndMagicMatchTheDriver)
{
    EXPECT_EQ(sizeof(v4l2_corvane_analog_rx_timestamp), 20u);
    EXPECT_EQ(sizeof(corvane_v4l2_complex_info), 44u);
    EXPECT_EQ(offsetof(corvane_v4l2_complex_info, timestamp), 12u);
    EXPECT_EQ(offsetof(corvane_v4l2_complex_info, hw_timestamp), 20u);
    EXPECT_EQ(offsetof(corvane_v4l2_complex_info, vbi_stride), 40u);
    EXPECT_EQ(offsetof(v4l2_corvane_analog_rx_timestamp, cur_sys_time), 12u);
    corvane_v4l2_complex_info info{};
    info.magic = CORVANE_COMPLEX_INFO_MAGIC;
    unsigned char bytes[4];
    // Copying shows the magic in memory order, so its first letter must be at the lowest address.
    // Comparing four bytes leaves out the string's terminator.
    std::memcpy(bytes, &info.magic, 4);
    EXPECT_EQ(0, std::memcmp(bytes, "cvci", 4));
}

TEST(BoardRecords, InformationRecordCountsOnlyWithThreePlanesUsedSizeAndMagic)
{
    v4l2_plane planes[3] = {};
    v4l2_buffer buf{};
    // The buffer borrows this array, so later writes to planes[0] are seen through buf.
    buf.m.planes = planes;
    corvane_v4l2_complex_info info{};
    info.magic = CORVANE_COMPLEX_INFO_MAGIC;
    // The first case passes; each later one breaks a single condition, so a rejection points to
    // that check. A size of 43 is one byte short of the 44-byte record.
    struct c {
        uint32_t planes;
        uint32_t used0;
        bool magic;
        bool valid;
    } cases[] = {{3, 44, true, true}, {3, 43, true, false}, {2, 44, true, false}, {3, 44, false, false}};
    for (const auto& k : cases) {
        buf.length = k.planes;
        planes[0].bytesused = k.used0;
        // The wrong magic differs in its last letter alone, so a check of just the first three
        // would be caught.
        info.magic = k.magic ? CORVANE_COMPLEX_INFO_MAGIC : v4l2_fourcc('c', 'v', 'c', 'x');
        EXPECT_EQ(corvane_complex_info_valid(buf, &info), k.valid) << k.planes << " " << k.used0;
    }
}

}  // namespace
