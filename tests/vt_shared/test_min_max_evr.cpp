// The min/avr/max statistics figure: its text before any value, the window
// of the average against extremes that are never windowed, and copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vt_shared/vt_min_max_evr.h"

namespace {

using figure = vt_min_max_evr<unsigned long>;

TEST(MinMaxEvr, FreshAndResetFiguresReadAllBitsMinimumAndZeros)
{
    figure f;
    EXPECT_EQ(f.to_string(), "18446744073709551615/0/0");
    EXPECT_EQ(f.window(), 500u);
    f.set_value(7);
    f.set_value(3);
    f.reset();
    EXPECT_EQ(f.to_string(), "18446744073709551615/0/0");
    EXPECT_EQ(f.window(), 500u);
    // After a reset the window starts empty again.
    f.set_value(10);
    EXPECT_EQ(f.to_string(), "10/10/10");
}

struct series_case {
    std::vector<unsigned long> values;
    std::uint32_t window;
    const char* text;
};

class MinMaxEvrSeries : public ::testing::TestWithParam<series_case> {};

TEST_P(MinMaxEvrSeries, TextIsMinAverageOfWindowMax)
{
    figure f(GetParam().window);
    for (unsigned long v : GetParam().values)
        f.set_value(v);
    EXPECT_EQ(f.to_string(), GetParam().text);
}

std::vector<unsigned long> range(unsigned long from, unsigned long to)
{
    std::vector<unsigned long> out;
    for (unsigned long v = from; v <= to; ++v)
        out.push_back(v);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Series, MinMaxEvrSeries,
                         ::testing::Values(
                             // 1..500 fill the window; the 501st pushes 1 out of the average only.
                             series_case{range(1, 500), 500, "1/250/500"}, series_case{range(1, 501), 500, "1/251/501"},
                             series_case{range(1, 1000), 500, "1/750/1000"},
                             // Integer division of the window's sum.
                             series_case{{1, 2}, 500, "1/1/2"}, series_case{{0, 0, 5}, 500, "0/1/5"},
                             // Windows other than 500; a window of 0 counts as 1.
                             series_case{{9, 1, 4}, 2, "1/2/9"}, series_case{{9, 1, 4}, 1, "1/4/9"},
                             series_case{{9, 1, 4}, 0, "1/4/9"},
                             // A full window of the largest values neither overflows nor wraps.
                             series_case{std::vector<unsigned long>(600, std::numeric_limits<unsigned long>::max()),
                                         500, "18446744073709551615/18446744073709551615/18446744073709551615"}),
                         [](const ::testing::TestParamInfo<series_case>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST(MinMaxEvr, CopiesCarryTheWindow)
{
    figure a(3);
    for (unsigned long v : {4ul, 8ul, 12ul})
        a.set_value(v);
    figure b(a);
    figure c;
    c = a;
    for (figure* f : {&a, &b, &c}) {
        f->set_value(16);  // 4 leaves the window of each
        EXPECT_EQ(f->to_string(), "4/12/16");
        EXPECT_EQ(f->window(), 3u);
    }
}

}  // namespace
