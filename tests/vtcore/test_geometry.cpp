// Rationals, aspect ratios, sizes and rectangles. The reduction and the
// conversion from a double are checked against libavutil's av_reduce and
// av_d2q, which implement the same continued-fraction method.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "vtcore/vtpoint.h"
#include "vtcore/vtrect.h"
#include "vtcore/vtsize.h"

using namespace VTSDK;

namespace {

::testing::AssertionResult sameFraction(const VTRational& r, std::int32_t num, std::int32_t den)
{
    // Terms are compared one by one on purpose. The equality of VTRational compares values, so 2/4
    // would pass for 1/2, and an unreduced result or a sign left on the denominator would go
    // unnoticed.
    if (r.num == num && r.den == den)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.num << "/" << r.den << " instead of " << num << "/" << den;
}

TEST(Rational, Reduce)
{
    struct Row {
        std::int64_t num, den, max;
        std::int32_t rnum, rden;
        int exact;
    };
    // The bound applies to both terms. For 60000/1001 the quotients 59, 1 and 15 give 59/1, 60/1
    // and 959/16; the next step would give 1019/17, and 1019 is over 1001, so 959/16 is kept and
    // the exact flag is 0. A negative sign ends up on the numerator, a zero denominator reduces to
    // 1/0 or -1/0, and 0/0 stays as it is.
    const Row rows[] = {
        {30000, 1001, 1048576, 30000, 1001, 1},
        {30000, 1001, 100, 30, 1, 0},
        {355, 113, 100, 22, 7, 0},
        {-4, 6, 100, -2, 3, 1},
        {4, -6, 100, -2, 3, 1},
        {-4, -6, 100, 2, 3, 1},
        {5, 0, 100, 1, 0, 1},
        {-5, 0, 100, -1, 0, 1},
        {0, 5, 100, 0, 1, 1},
        {0, 0, 100, 0, 0, 1},
        {1920, 1080, 1048576, 16, 9, 1},
        {60000, 1001, 1001, 959, 16, 0},
        // The most negative value has a magnitude of its own (2^63).
        {INT64_MIN, 2, 100, -100, 1, 0},
        {INT64_MIN, INT64_MIN, 100, 1, 1, 1},
        // 32-bit terms: a larger bound acts as the largest 32-bit one.
        {4294967296LL, 3, 10000000000LL, 1431655765, 1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.num << "/" << r.den << " max " << r.max);
        // Starting from 99 makes an output that was never written visible, even in the rows that
        // expect zeros.
        std::int32_t n = 99, d = 99;
        EXPECT_EQ(VTRational::reduce(n, d, r.num, r.den, r.max), r.exact);
        EXPECT_TRUE(sameFraction(VTRational(n, d), r.rnum, r.rden));
        // The form that returns a fraction gives no exact flag, so only its terms can be checked.
        // The pointer form below must agree with the reference form in both the flag and the
        // terms.
        EXPECT_TRUE(sameFraction(VTRational::reduce(r.num, r.den, r.max), r.rnum, r.rden));
        std::int32_t pn = 99, pd = 99;
        EXPECT_EQ(VTRational::reduce(&pn, &pd, r.num, r.den, r.max), r.exact);
        EXPECT_EQ(pn, n);
        EXPECT_EQ(pd, d);
    }
}

TEST(Rational, ReduceMatchesAvReduce)
{
    // A fixed seed makes a failing input come back on the next run.
    std::mt19937_64 rng(20240611);
    struct Range {
        std::int64_t terms;
        std::int64_t max;
    };
    // Small fractions, frame-rate sized ones, 32-bit and 62-bit terms, each
    // against tight and loose bounds.
    const Range ranges[] = {{1000, 100},
                            {1000000, 1000},
                            {1000000, 1048576},
                            {INT32_MAX, 1001},
                            {INT32_MAX, INT32_MAX},
                            {INT64_C(1) << 40, 65535},
                            {INT64_C(1) << 62, INT32_MAX},
                            {INT64_C(1) << 62, 1048576}};
    int approximations = 0;
    for (const auto& range : ranges) {
        // The term range is symmetric around zero, so signs mix on both terms and a zero term is
        // possible. The bound starts at 1, the smallest one that still leaves room for a fraction.
        std::uniform_int_distribution<std::int64_t> term(-range.terms, range.terms);
        std::uniform_int_distribution<std::int64_t> bound(1, range.max);
        for (int i = 0; i < 20000; ++i) {
            const std::int64_t num = term(rng), den = term(rng), max = bound(rng);
            int an = 0, ad = 0;
            const int aexact = av_reduce(&an, &ad, num, den, max);
            std::int32_t n = 0, d = 0;
            const int exact = VTRational::reduce(n, d, num, den, max);
            // ASSERT ends the test at the first mismatch. With 8 ranges of 20000 draws, a single
            // mistake could otherwise print thousands of lines.
            ASSERT_TRUE(n == an && d == ad && exact == aexact)
                << num << "/" << den << " max " << max << ": " << n << "/" << d << " (" << exact << ") vs " << an << "/"
                << ad << " (" << aexact << ")";
            // The flag is 1 for an exact result and 0 for an approximated one, so its negation
            // counts the approximations. Without the check after the loop, a change of ranges
            // could leave only exact reductions and the test would still pass.
            approximations += !exact;
        }
    }
    EXPECT_GT(approximations, 10000) << "the inputs should exercise the bounded walk";
}

TEST(Rational, FromDouble)
{
    struct Row {
        double d;
        int max;
        std::int32_t num, den;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 29.97 is 2997/100. With a bound of 1001 the numerator 2997 does not fit, and the walk stops
    // at 989/33, about 29.9697. The bound is inclusive: 30000/1001 is found with a bound of 30000.
    // Magnitudes beyond the 32-bit range turn into a signed 1/0, while NaN becomes 0/1. The
    // comparison with av_d2q draws finite values only, so these rows alone fix the NaN result.
    const Row rows[] = {
        {0.5, 255, 1, 2},
        {29.97, 100000, 2997, 100},
        {29.97, 1001, 989, 33},
        {30000.0 / 1001, 30000, 30000, 1001},
        {3e9, 100, 1, 0},
        {-3e9, 100, -1, 0},
        {inf, 100, 1, 0},
        {-inf, 100, -1, 0},
        {0.0, 100, 0, 1},
        {-0.25, 100, -1, 4},
        // Too small for the bound: the full 32-bit bound is tried instead.
        {1e-5, 1000, 1, 100000},
        {std::numeric_limits<double>::quiet_NaN(), 100, 0, 1},
        {-std::numeric_limits<double>::quiet_NaN(), 100, 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.d << " max " << r.max);
        EXPECT_TRUE(sameFraction(VTRational(r.d, r.max), r.num, r.den));
    }
}

TEST(Rational, FromDoubleMatchesAvD2q)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    // With a mantissa from 0.5 up to 1, the magnitudes run from 2^-41 to just below 2^33. That
    // covers values too small for the bound as well as values too large for a 32-bit numerator.
    std::uniform_int_distribution<int> exponent(-40, 33);  // past 2^31 on purpose
    std::uniform_int_distribution<int> coin(0, 1);
    const int maxes[] = {1, 100, 1001, 65535, 1048576, INT_MAX - 1, INT_MAX};
    for (int max : maxes) {
        for (int i = 0; i < 20000; ++i) {
            double d = std::ldexp(mantissa(rng), exponent(rng));
            // Rounding to three decimals turns the tiny draws into 0, so zero is compared as well.
            if (i % 10 == 0)
                d = std::round(d * 1000) / 1000;  // decimal rates such as 29.97
            if (coin(rng))
                d = -d;
            const AVRational a = av_d2q(d, max);
            const VTRational r(d, max);
            ASSERT_TRUE(r.num == a.num && r.den == a.den)
                << d << " max " << max << ": " << r.num << "/" << r.den << " vs " << a.num << "/" << a.den;
        }
    }
}

// Equality is by value, whatever the terms look like: 2/4 equals 1/2, and -2/4 equals 1/-2
// although the sign sits on the other term.
TEST(Rational, EqualityComparesValues)
{
    EXPECT_EQ(VTRational(2, 4), VTRational(1, 2));
    EXPECT_EQ(VTRational(-2, 4), VTRational(1, -2));
    EXPECT_NE(VTRational(1, 2), VTRational(1, 3));
    EXPECT_EQ(VTRational(1, 0), VTRational(7, 0));
    // With a zero denominator a bare cross product says nothing: 1*0 and -1*0 are both 0, yet the
    // two infinities must differ. The same holds for 0/0, whose products with 5/3 are 0*3 and 5*0.
    EXPECT_NE(VTRational(1, 0), VTRational(-1, 0));
    EXPECT_NE(VTRational(0, 0), VTRational(5, 3));
    EXPECT_NE(VTRational(0, 0), VTRational(0, 1));
    EXPECT_DOUBLE_EQ(static_cast<double>(VTRational(30000, 1001)), 30000.0 / 1001);
}

TEST(AspectRatio, NeverHoldsAZeroTerm)
{
    struct Row {
        std::int64_t x, y;
        std::int32_t num, den;
    };
    // A ratio that has a zero term after reduction becomes 1:1. This also catches inputs without a
    // zero: 3 to 2^40 is so small that the 2^20 bound reduces it to 0/1, and 1:1 is stored
    // instead.
    const Row rows[] = {
        {1920, 1080, 16, 9},
        {0, 5, 1, 1},
        {5, 0, 1, 1},
        {0, 0, 1, 1},
        {3000000, 1000000, 3, 1},
        // Beyond the 2^20 bound the nearest bounded fraction is kept.
        {INT64_C(1) << 40, 3, 1048576, 1},
        {3, INT64_C(1) << 40, 1, 1},
        {-4, 3, -4, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << ":" << r.y);
        const VTAspectRatio a(r.x, r.y);
        EXPECT_TRUE(sameFraction(a, r.num, r.den));
        EXPECT_EQ(a.x(), a.aspectX());
        EXPECT_EQ(a.y(), a.aspectY());
        EXPECT_EQ(a.x(), r.num);
        EXPECT_EQ(a.y(), r.den);
    }
    EXPECT_TRUE(sameFraction(VTAspectRatio(), 1, 1));
    EXPECT_TRUE(sameFraction(VTAspectRatio(VTRational(0, 1)), 1, 1));
    VTAspectRatio a(4, 3);
    // Setting one term to zero resets the whole ratio, so the 4 is lost too and the result is 1:1
    // rather than 4:1.
    a.setY(0);
    EXPECT_TRUE(sameFraction(a, 1, 1));
}

TEST(Size, SampleAndPictureAspect)
{
    struct Row {
        const char* what;
        VTSize size;
        std::int32_t sarNum, sarDen, parNum, parDen;
        std::int32_t squareW, squareH;  // toSquarePixelConstHeight
    };
    // With the aspect as last argument it is the picture's, and the sample aspect is derived: 4/3
    // * 576/720 = 16/15, and 720 * 16/15 = 768 square pixels. With the aspect as first argument it
    // is the sample's own. In the last row 3840 * 589824 = 2264924160 is past the 32-bit range, so
    // the square width is held at INT32_MAX.
    const Row rows[] = {
        {"PAL 4:3", VTSize(720, 576, VTAspectRatio(4, 3)), 16, 15, 4, 3, 768, 576},
        {"PAL 16:9", VTSize(720, 576, VTAspectRatio(16, 9)), 64, 45, 16, 9, 1024, 576},
        {"HD square", VTSize(1920, 1080), 1, 1, 16, 9, 1920, 1080},
        {"anamorphic HD", VTSize(1440, 1080, VTAspectRatio(16, 9)), 4, 3, 16, 9, 1920, 1080},
        // Products past 2^31 must not wrap: 100000 x 40000 and 1048576 x 2160.
        {"wide samples", VTSize(VTAspectRatio(40000, 33), 100000, 60000), 40000, 33, 200000, 99, 121212121, 60000},
        {"tall picture", VTSize(3840, 2160, VTAspectRatio(1048576, 1)), 589824, 1, 1048576, 1, INT32_MAX, 2160},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(sameFraction(r.size.sar(), r.sarNum, r.sarDen));
        EXPECT_TRUE(sameFraction(r.size.sampleAspect(), r.sarNum, r.sarDen));
        EXPECT_TRUE(sameFraction(r.size.par(), r.parNum, r.parDen));
        EXPECT_TRUE(sameFraction(r.size.pictureAspect(), r.parNum, r.parDen));
        const VTSize sq = r.size.toSquarePixelConstHeight();
        EXPECT_EQ(sq.width(), r.squareW);
        EXPECT_EQ(sq.height(), r.squareH);
        EXPECT_TRUE(sameFraction(sq.sar(), 1, 1));
    }
    const VTSize pal(720, 576, VTAspectRatio(4, 3));
    // Keeping the width moves the correction to the height: 576 * 15/16 = 540.
    const VTSize sq = pal.toSquarePixelConstWidth();
    EXPECT_EQ(sq.width(), 720);
    EXPECT_EQ(sq.height(), 540);
    EXPECT_TRUE(sameFraction(VTSize::calcPictureAspectRatio(720, 576), 5, 4));
}

TEST(Size, ZeroAspectTermDoesNotDivideByZero)
{
    // A zero term is treated as square samples, so the dimension comes back unchanged. Multiplying
    // by the zero numerator would give a width of 0 instead of 720.
    VTSize s(720, 576);
    s.m_sampleAspect.num = 0;  // only reachable by setting the field by hand
    EXPECT_EQ(s.toSquarePixelConstHeight().width(), 720);
    // The aspect is put back to 1:1 first, so that the denominator is the only zero term in the
    // second check.
    s.m_sampleAspect = VTAspectRatio();
    s.m_sampleAspect.den = 0;
    EXPECT_EQ(s.toSquarePixelConstWidth().height(), 576);
}

TEST(Size, EqualityByAspectQuotient)
{
    // The terms are set by hand because construction reduces them, and 2:2 would arrive as 1:1.
    // The sizes must still be equal, since 2/2 and 1/1 are the same quotient.
    VTAspectRatio twoTwo;
    twoTwo.num = 2;
    twoTwo.den = 2;
    EXPECT_EQ(VTSize(1920, 1080), VTSize(twoTwo, 1920, 1080));
    EXPECT_NE(VTSize(1920, 1080), VTSize(1920, 1088));
    EXPECT_NE(VTSize(720, 576), VTSize(720, 576, VTAspectRatio(4, 3)));
}

TEST(Size, Alignment)
{
    struct Row {
        std::int32_t value, ratio, result;
    };
    // Alignment cuts towards zero to a multiple of the ratio: 1926 gives 120 * 16 = 1920, 15 gives
    // 0 and -17 gives -16. A ratio of 0 leaves the value alone. INT32_MIN by -1 needs its own
    // care, because the quotient 2^31 does not fit into 32 bits and a plain division would
    // overflow.
    const Row rows[] = {{1926, 16, 1920}, {1920, 16, 1920},           {15, 16, 0},    {-17, 16, -16},
                        {1080, 0, 1080},  {INT32_MIN, -1, INT32_MIN}, {1081, 2, 1080}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " by " << r.ratio);
        VTSize s(r.value, r.value);
        s.widthAlignment(r.ratio);
        EXPECT_EQ(s.width(), r.result);
        // The height is checked before it is aligned itself, to show that aligning the width did
        // not touch it.
        EXPECT_EQ(s.height(), r.value);
        s.heightAlignment(r.ratio);
        EXPECT_EQ(s.height(), r.result);
    }
}

TEST(Size, Scaled)
{
    struct Row {
        const char* what;
        VTSize from, into;
        VTAspectRatioMode mode;
        std::int32_t w, h, parNum, parDen;
    };
    // Keeping the aspect means keeping the picture's shape, not the pixel counts. 16:9 into
    // 720x576 at 4:3 fills the width, which is worth 768 square pixels, and 768 * 9/16 gives 432
    // rows. An empty source or target gives 0x0 with a 1:1 aspect.
    const Row rows[] = {
        {"4:3 pillar-boxed in 16:9", VTSize(720, 576, VTAspectRatio(4, 3)), VTSize(1920, 1080), AspectRatio_Keep, 1440,
         1080, 4, 3},
        {"16:9 letter-boxed in 4:3", VTSize(1920, 1080), VTSize(720, 576, VTAspectRatio(4, 3)), AspectRatio_Keep, 720,
         432, 16, 9},
        {"same shape", VTSize(1280, 720), VTSize(1920, 1080), AspectRatio_Keep, 1920, 1080, 16, 9},
        {"ignore takes the target", VTSize(720, 576, VTAspectRatio(4, 3)), VTSize(1920, 1080), AspectRatio_Ignore, 1920,
         1080, 16, 9},
        {"empty source", VTSize(0, 576), VTSize(1920, 1080), AspectRatio_Keep, 0, 0, 1, 1},
        {"empty target", VTSize(720, 576), VTSize(1920, 0), AspectRatio_Keep, 0, 0, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const VTSize s = r.from.scaled(r.into, r.mode);
        EXPECT_EQ(s.width(), r.w);
        EXPECT_EQ(s.height(), r.h);
        EXPECT_TRUE(sameFraction(s.par(), r.parNum, r.parDen));
        // The in-place form must give the same size as the one that returns a copy.
        VTSize t = r.from;
        t.scale(r.into, r.mode);
        EXPECT_EQ(t, s);
    }
}

TEST(Size, NewWidthAndHeight)
{
    // Both helpers multiply the first two arguments and divide by the third: 768 * 1080 / 576 =
    // 1440. A divisor of 0 gives 0.
    EXPECT_EQ(newWidth(768, 1080, 576), 1440);
    EXPECT_EQ(newWidth(101, 1, 1), 100);  // made even
    EXPECT_EQ(newHeight(768, 1080, 1920), 432);
    EXPECT_EQ(newWidth(768, 1080, 0), 0);
    EXPECT_EQ(newHeight(720, 1080, 0), 0);
    // The product is first held at INT32_MAX, which is odd, and making it even then takes one off.
    EXPECT_EQ(newWidth(INT32_MAX, INT32_MAX, 1), INT32_MAX - 1);  // held in range, not wrapped
}

VTRect coords(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    // This takes edges, while the VTRect constructor takes a position and a size. The right and
    // bottom edges lie just past the last pixel, so coords(100, 0, 620, 576) is 520 wide.
    VTRect r;
    r.setCoords(x1, y1, x2, y2);
    return r;
}

TEST(Rect, BasicsAndText)
{
    const VTRect r(VTSize(720, 576));
    EXPECT_EQ(r.toString(), "(0,0,720,576{720,576})");
    // The text gives left, top, right and bottom, then width and height in braces. Here right is
    // -10 + 30 = 20 and bottom is -20 + 40 = 20.
    EXPECT_EQ(VTRect(-10, -20, 30, 40).toString(), "(-10,-20,20,20{30,40})");
    EXPECT_TRUE(r.IsValid());
    EXPECT_FALSE(VTRect(5, 5, 0, 10).IsValid());
    EXPECT_FALSE(VTRect(5, 5, 10, -1).IsValid());
    EXPECT_EQ(r.center(), VTPoint(360, 288));
    EXPECT_EQ(VTRect(1, 1, 2, 2).center(), VTPoint(2, 2));  // (1 + 3) / 2
    std::int32_t a, b, c, d;
    VTRect(1, 2, 3, 4).getCoords(&a, &b, &c, &d);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(d, 6);
    VTRect(1, 2, 3, 4).getCoords(nullptr, nullptr, nullptr, &d);  // missing outputs are skipped
    EXPECT_EQ(d, 6);
    // Far corners stay at the end of the 32-bit range rather than wrapping.
    EXPECT_EQ(VTRect(INT32_MAX - 1, 0, 10, 10).right(), INT32_MAX);
}

TEST(Rect, Moves)
{
    // The calls build on each other: each one changes r and returns it, so an expected value
    // includes all the moves before it. Reordering the lines changes the results. moveRight(720)
    // puts the left edge at 720 - 100 = 620.
    VTRect r(10, 20, 100, 50);
    EXPECT_EQ(r.moveLeft(0), VTRect(0, 20, 100, 50));
    EXPECT_EQ(r.moveRight(720), VTRect(620, 20, 100, 50));
    EXPECT_EQ(r.moveTop(0), VTRect(620, 0, 100, 50));
    EXPECT_EQ(r.moveBottom(576), VTRect(620, 526, 100, 50));
    EXPECT_EQ(r.offset(-620, -526), VTRect(0, 0, 100, 50));
    EXPECT_EQ(r.moveCenter(VTPoint(360, 288)), VTRect(310, 263, 100, 50));
    EXPECT_EQ(r.mirrored(VTRect(0, 0, 720, 576), false, true), VTRect(310, 263, 100, 50));
    // The last flag flips top to bottom within the given bounds: 576 - 100 = 476. The left edge
    // stays at 0. With both flags off, as in the next line, the bounds have no effect.
    EXPECT_EQ(VTRect(0, 0, 10, 100).mirrored(VTRect(0, 0, 720, 576), false, true), VTRect(0, 476, 10, 100));
    EXPECT_EQ(VTRect(0, 0, 10, 100).mirrored(VTRect(0, 100, 720, 576), false, false), VTRect(0, 0, 10, 100));
}

TEST(Rect, Intersect)
{
    struct Row {
        const char* what;
        VTRect a, b, result;
    };
    // Touching and separate rectangles give different results. A shared edge keeps its place with
    // zero width, while rectangles that are apart give all zeros. Neither counts as valid.
    // Inverted edges are put in order before the overlap is taken.
    const Row rows[] = {
        {"touching", coords(0, 0, 10, 10), coords(10, 0, 20, 10), coords(10, 0, 10, 10)},
        {"inside", coords(0, 0, 720, 576), coords(100, 50, 200, 60), coords(100, 50, 200, 60)},
        {"overlap", coords(0, 0, 10, 10), coords(5, 5, 15, 15), coords(5, 5, 10, 10)},
        {"apart", coords(0, 0, 10, 10), coords(11, 0, 20, 10), coords(0, 0, 0, 0)},
        {"apart vertically", coords(0, 0, 10, 10), coords(0, 20, 10, 30), coords(0, 0, 0, 0)},
        {"inverted edges", coords(10, 10, 0, 0), coords(5, 5, 15, 15), coords(5, 5, 10, 10)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.a.intersect(r.b), r.result) << r.a.intersect(r.b).toString();
        EXPECT_EQ(r.b.intersect(r.a), r.result);
    }
    EXPECT_FALSE(coords(0, 0, 10, 10).intersect(coords(10, 0, 20, 10)).IsValid());
}

TEST(Rect, Subtract)
{
    struct Row {
        const char* what;
        VTRect whole, cut;
        std::vector<VTRect> bands;
    };
    // The bands come in a fixed order: top, left, right, bottom. Top and bottom take the full
    // width, left and right only the height of the cut, so they never overlap. In the case with
    // all four, the areas 2000 + 400 + 2400 + 4000 make 8800, which is 10000 less the 1200 cut
    // out.
    const Row rows[] = {
        {"pillar box",
         VTRect(0, 0, 720, 576),
         coords(100, 0, 620, 576),
         {VTRect(0, 0, 100, 576), VTRect(620, 0, 100, 576)}},
        {"letter box",
         VTRect(0, 0, 720, 576),
         VTRect(0, 72, 720, 432),
         {VTRect(0, 0, 720, 72), VTRect(0, 504, 720, 72)}},
        {"all four",
         VTRect(0, 0, 100, 100),
         VTRect(10, 20, 30, 40),
         {VTRect(0, 0, 100, 20), VTRect(0, 20, 10, 40), VTRect(40, 20, 60, 40), VTRect(0, 60, 100, 40)}},
        {"covered", VTRect(10, 10, 50, 50), VTRect(0, 0, 100, 100), {}},
        {"disjoint", VTRect(0, 0, 10, 10), VTRect(50, 50, 10, 10), {VTRect(0, 0, 10, 10)}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<VTRect> got = r.whole.subtract(r.cut);
        // The counts must match before the loop indexes both lists.
        ASSERT_EQ(got.size(), r.bands.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], r.bands[i]) << i << ": " << got[i].toString();
    }
}

TEST(Rect, AlignTo)
{
    struct Row {
        std::int32_t mode;
        VTRect result;
    };
    const VTRect dst(0, 0, 720, 576);
    // An axis without a choice is centred: AlignMode_left alone puts the top at (576 - 50) / 2 =
    // 263.
    const Row rows[] = {
        {AlignMode_right | AlignMode_bottom, coords(620, 526, 720, 576)},
        {AlignMode_center_all, coords(310, 263, 410, 313)},
        {AlignMode_left | AlignMode_top, coords(0, 0, 100, 50)},
        {AlignMode_left, coords(0, 263, 100, 313)},
        {AlignMode_bottom, coords(310, 526, 410, 576)},
        {3 | 0x300, coords(310, 263, 410, 313)},  // unknown choices centre
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        // Every row starts from a new rectangle placed partly outside the target, so the result
        // can depend only on its size and the mode.
        VTRect rc(37, -5, 100, 50);
        EXPECT_EQ(rc.alignTo(dst, r.mode), r.result) << rc.toString();
    }
    VTRect inner(0, 0, 100, 50);
    // The target does not start at the origin, so its offset has to be added: 100 + (200 - 100) /
    // 2 = 150 and 100 + (100 - 50) / 2 = 125.
    EXPECT_EQ(inner.alignTo(VTRect(100, 100, 200, 100), AlignMode_center_all), VTRect(150, 125, 100, 50));
}

}  // namespace
