// Sound format and sound buffer: layouts of split/mux, width conversions
// (checked against FFmpeg's own PCM converters), and the refusals of
// out-of-range calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "tests/common/test_util.h"
#include "vtcore/vt_sound.h"

using VTSDK::VTSound;
using VTSDK::VTSoundFormat;
using vttest::hex;
using vttest::to_hex;

namespace {

// Bytes 00 01 02 ... so every channel value of a layout is recognisable.
std::vector<uint8_t> ramp(std::size_t n, uint8_t first = 0)
{
    // The cast wraps at 256, so a ramp longer than that repeats: ramp(1600) holds 00 again at
    // offsets 256, 512 and so on. The comparisons against long ramps therefore look at whole
    // frames in order, not at single bytes.
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// Builds a sound whose buffer is exactly as long as the bytes given. The copy also sets the valid
// frame count to size / block align, so a test that needs another count calls markFilled
// afterwards.
VTSound filled(const VTSoundFormat& fmt, const std::vector<uint8_t>& bytes)
{
    VTSound s(bytes.size(), fmt);
    EXPECT_TRUE(s.copy(bytes.data(), bytes.size()));
    return s;
}

// Dumps the first n bytes whatever samples() says. It serves sounds whose buffer is larger than
// what the test wrote, where the rest has no known content.
std::string bytesOf(const VTSound& s, std::size_t n)
{
    return to_hex(s.data(), n);
}

// Dumps the whole buffer, including bytes behind the last valid frame, so a stray write outside
// the counted frames shows up in the comparison.
std::string bytesOf(const VTSound& s)
{
    return to_hex(s.data(), s.size());
}

}  // namespace

// ---- format ------------------------------------------------------------------

struct FormatCase {
    // Becomes the suffix of the generated test name, so it has to be unique within the table and
    // made of letters, digits and underscores.
    const char* name;
    uint16_t bits, channels;
    int align;  // -1: derived
    uint16_t wantAlign;
    // Bytes per second of the sample data itself. Padding doesn't count: 24-bit stereo in 8-byte
    // frames still gives 6 * 48000, not 8 * 48000.
    uint32_t wantRate;
    bool valid;
};

class SoundFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SoundFormatTest, DerivesAlignRateAndValidity)
{
    const FormatCase& c = GetParam();
    // The four-argument constructor computes the block align itself; the five-argument one takes
    // it as given, even when it makes the format invalid.
    VTSoundFormat f = c.align < 0 ? VTSoundFormat(0, 48000, c.bits, c.channels)
                                  : VTSoundFormat(0, 48000, c.bits, c.channels, static_cast<uint16_t>(c.align));
    EXPECT_EQ(f.block_align(), c.wantAlign);
    EXPECT_EQ(f.avr_byte_per_sec(), c.wantRate);
    EXPECT_EQ(f.isValid(), c.valid);
}

// The derived align rounds a sample down to whole bytes first: 12 bits give 12 / 8 = 1 byte, times
// 2 channels = 2. An explicit align may exceed the frame but not fall short of it: 24-bit stereo
// needs 6 bytes, so 8 is valid and 4 is not. In the wrapping case the rate is still exact, as
// 48000 * 65536 = 3145728000 fits in 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, SoundFormatTest,
                         ::testing::Values(FormatCase{"s16_stereo", 16, 2, -1, 4, 4 * 48000, true},
                                           FormatCase{"s24_padded", 24, 2, 8, 8, 6 * 48000, true},
                                           FormatCase{"s8_mono", 8, 1, -1, 1, 48000, true},
                                           FormatCase{"s32_16ch", 32, 16, -1, 64, 64 * 48000, true},
                                           FormatCase{"twelve_bits", 12, 2, -1, 2, 2 * 48000, false},
                                           FormatCase{"align_short_of_frame", 24, 2, 4, 4, 6 * 48000, false},
                                           FormatCase{"no_channels", 16, 0, -1, 0, 0, false},
                                           // 4 x 16384 = 65536 wraps the 16-bit block align to 0.
                                           FormatCase{"align_wraps", 32, 16384, -1, 0, 3145728000u, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A default-constructed format must be invalid as well, because the init and move tests rely on it
// as the "no format" value.
TEST(SoundFormat, ZeroFrequencyIsInvalid)
{
    EXPECT_FALSE(VTSoundFormat(0, 0, 16, 2).isValid());
    EXPECT_FALSE(VTSoundFormat().isValid());
}

// ---- construction -------------------------------------------------------------

TEST(Sound, ViewCountsFramesByBlockAlign)
{
    std::vector<uint8_t> mem(1000);
    // A sound built on a pointer works directly on the caller's memory and counts its frames as
    // valid from the start: 1000 / 4 = 250.
    VTSound packed(mem.data(), mem.size(), 0, 48000, 16, 2);
    EXPECT_EQ(packed.samples(), 250u);
    EXPECT_EQ(packed.data(), mem.data());
    // Padded frames: 8 bytes each, so 125 frames, not 1000 / 6.
    VTSound padded(mem.data(), mem.size(), 0, 48000, 24, 2, 8);
    EXPECT_EQ(padded.samples(), 125u);
    // An incomplete last frame isn't counted: 1001 / 6 is 166 frames with 5 bytes left over.
    VTSound byFormat(mem.data(), 1001, VTSoundFormat(0, 48000, 24, 2));
    EXPECT_EQ(byFormat.samples(), 166u);
}

TEST(Sound, FailedInitChangesNothing)
{
    // 64 bytes hold 16 frames, of which 10 are marked. The odd count makes a reset to 0 or to the
    // full 16 visible after the refused calls.
    VTSound s(64, 0, 48000, 16, 2);
    ASSERT_TRUE(s.markFilled(10));
    unsigned char* before = s.data();
    uint8_t other[16];

    // The first five calls ask for an owned buffer and are refused for zero size, zero frequency,
    // an unsupported width, zero align and an empty format.
    EXPECT_FALSE(s.init(std::size_t(0), 0, 48000, 16, 2));
    EXPECT_FALSE(s.init(128, 0, 0, 16, 2));
    EXPECT_FALSE(s.init(128, 0, 48000, 12, 2));
    EXPECT_FALSE(s.init(128, 0, 48000, 16, 2, 0));
    EXPECT_FALSE(s.init(128, VTSoundFormat()));
    // The remaining calls ask for a view. Three of them use 32 bits and 8 channels, unlike the
    // current 16 and 2, so an init that stored the format before checking the arguments would be
    // caught below. Align 4 is refused because such a frame takes 8 * 4 = 32 bytes.
    EXPECT_FALSE(s.init(nullptr, 16, 0, 48000, 32, 8));
    EXPECT_FALSE(s.init(other, 0, 0, 48000, 32, 8));
    EXPECT_FALSE(s.init(other, 16, 0, 48000, 32, 8, 4));
    EXPECT_FALSE(s.init(other, 16, VTSoundFormat(0, 48000, 0, 2)));

    // Pointer, size, frame count and format are checked separately, since init has to validate its
    // arguments before it touches the first of them.
    EXPECT_EQ(s.data(), before);
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.samples(), 10u);
    EXPECT_EQ(s.format().bit_per_sample(), 16);
    EXPECT_EQ(s.format().channels(), 2);
}

TEST(Sound, InitReusesOwnedBufferAndReplacesView)
{
    VTSound s(400, 0, 48000, 16, 2);
    unsigned char* owned = s.data();
    // The new size fits into the 400 bytes already owned, so the same pointer is kept. The frame
    // count still drops to 0, because the old content doesn't belong to the new setup.
    ASSERT_TRUE(s.init(200, 0, 48000, 16, 2));
    EXPECT_EQ(s.data(), owned);
    EXPECT_EQ(s.samples(), 0u);

    std::vector<uint8_t> mem(64, 0x5a);
    VTSound view(mem.data(), mem.size(), 0, 48000, 16, 2);
    // The requested size equals that of the view, yet the borrowed memory must not be reused:
    // after init the sound owns its buffer. Silencing 16 frames (16 * 4 = 64 bytes, the whole
    // buffer) and then finding the caller's vector unchanged proves it.
    ASSERT_TRUE(view.init(64, 0, 48000, 16, 2));
    EXPECT_NE(view.data(), mem.data());
    EXPECT_TRUE(view.silense(16u));
    EXPECT_EQ(mem, std::vector<uint8_t>(64, 0x5a));
}

TEST(Sound, CopyOfViewOwnsTheSameBytes)
{
    std::vector<uint8_t> mem = ramp(16);
    VTSound view(mem.data(), mem.size(), 0, 48000, 16, 2);
    // Copying a view makes an independent owner rather than a second view, so the copy may outlive
    // the memory the view pointed to.
    VTSound copy(view);
    EXPECT_NE(copy.data(), mem.data());
    EXPECT_EQ(bytesOf(copy), to_hex(mem));
    EXPECT_EQ(copy.samples(), 4u);
    // Writing to the original memory after the copy shows that the two no longer share bytes; the
    // first ramp byte in the copy stays 0.
    mem[0] = 0xff;
    EXPECT_EQ(copy.data()[0], 0);
}

TEST(Sound, SelfAssignmentKeepsData)
{
    VTSound s = filled(VTSoundFormat(0, 48000, 16, 2), ramp(16));
    // Assigning through a reference gives the operator the same object on both sides without
    // writing s = s, which compilers may warn about. An operator that released its buffer before
    // reading the source would lose the data here.
    VTSound& alias = s;
    s = alias;
    EXPECT_EQ(bytesOf(s), to_hex(ramp(16)));
    EXPECT_EQ(s.samples(), 4u);

    std::vector<uint8_t> mem = ramp(8, 0x40);
    VTSound view(mem.data(), mem.size(), 0, 48000, 16, 2);
    VTSound& viewAlias = view;
    // A view assigned to itself has to remain a view on the same memory. Unlike the copy
    // constructor, it must not turn into an owner.
    view = viewAlias;
    EXPECT_EQ(view.data(), mem.data());
    EXPECT_EQ(bytesOf(view), to_hex(ramp(8, 0x40)));
}

TEST(Sound, CopyAssignFromEmptyLeavesTarget)
{
    VTSound target = filled(VTSoundFormat(0, 44100, 32, 2), ramp(16));
    const VTSound empty;
    // Assigning an empty sound does nothing instead of clearing the target. The target's 44100 Hz
    // and 32 bits match none of the usual test values, so format and frame count (16 / 8 = 2) are
    // seen to survive along with the bytes.
    target = empty;
    EXPECT_EQ(target.size(), 16u);
    EXPECT_EQ(target.samples(), 2u);
    EXPECT_EQ(target.format().frequency(), 44100u);
    EXPECT_EQ(bytesOf(target), to_hex(ramp(16)));
}

TEST(Sound, MovedFromSoundIsEmpty)
{
    VTSound a = filled(VTSoundFormat(0, 48000, 16, 2), ramp(16));
    unsigned char* p = a.data();
    // Moving hands over the buffer pointer itself and resets the source to the state of an empty
    // sound: no data, zero size, zero frames and an invalid format.
    VTSound b(std::move(a));
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(b.samples(), 4u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.samples(), 0u);
    EXPECT_FALSE(a.format().isValid());

    VTSound c = filled(VTSoundFormat(0, 48000, 32, 2), ramp(8));
    // Move assignment onto a sound that already owns a buffer: c takes over the pointer that came
    // from a, along with its 16-bit format in place of its own 32-bit one.
    c = std::move(b);
    EXPECT_EQ(c.data(), p);
    EXPECT_EQ(c.format().bit_per_sample(), 16);
    EXPECT_EQ(b.samples(), 0u);
    EXPECT_EQ(b.size(), 0u);
    // An emptied sound refuses work instead of dividing by a zero align.
    EXPECT_FALSE(b.markFilled(1));
    EXPECT_FALSE(b.copy("x", 1));
    EXPECT_EQ(b.split(0, 2).size(), 0u);
    EXPECT_EQ(b.convert_to(24).size(), 0u);
}

// ---- filling -------------------------------------------------------------------

struct SilenceCase {
    const char* name;
    // Frames marked valid before the call. This decides where the two-argument form starts
    // writing, since it closes the gap between valid frames and the requested stretch.
    uint64_t validBefore;
    int64_t offset;  // -1: the one-argument form
    uint64_t count;
    // Expected return value. False doesn't mean that nothing happened: a stretch that runs past
    // the buffer is clipped and still silenced.
    bool ok;
    uint64_t validAfter;
    const char* bytes;  // 4 frames of 16-bit mono, 0xaa = untouched
};

class SoundSilenceTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SoundSilenceTest, ZeroesTheStretchAndCountsValidFrames)
{
    const SilenceCase& c = GetParam();
    VTSound s(8, 0, 48000, 16, 1);
    std::vector<uint8_t> aa(8, 0xaa);
    ASSERT_TRUE(s.copy(aa.data(), aa.size()));
    // Has to follow the copy, because copy sets the count itself, here to 4 frames.
    ASSERT_TRUE(s.markFilled(c.validBefore));
    // The one-argument form silences from frame 0 and sets the count to what it silenced. The
    // two-argument form starts at the smaller of offset and valid count, and never lowers the
    // count.
    const bool ok = c.offset < 0 ? s.silense(c.count) : s.silense(static_cast<uint64_t>(c.offset), c.count);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(s.samples(), c.validAfter);
    EXPECT_EQ(bytesOf(s), to_hex(hex(c.bytes)));
}

// Traces for the two-argument form: with 1 valid frame, offset 2 and count 1, frames 1 and 2 are
// zeroed and 2 + 1 = 3 become valid. With offset 9 in a 4-frame buffer, frames 2 and 3 are zeroed
// as the gap, and the call returns false. For the huge count, offset + count would wrap to 0 in 64
// bits, so the clipping can't rely on that sum. A zero count is accepted by the one-argument form,
// which then leaves 0 valid frames, but refused by the other.
INSTANTIATE_TEST_SUITE_P(Table, SoundSilenceTest,
                         ::testing::Values(SilenceCase{"first_frames", 4, -1, 2, true, 2, "0000 0000 aaaa aaaa"},
                                           SilenceCase{"more_than_buffer", 4, -1, 10, false, 4, "0000 0000 0000 0000"},
                                           SilenceCase{"none", 4, -1, 0, true, 0, "aaaa aaaa aaaa aaaa"},
                                           // Valid frames after the silenced stretch stay valid.
                                           SilenceCase{"inside_valid", 4, 1, 1, true, 4, "aaaa 0000 aaaa aaaa"},
                                           // Frames between the valid ones and the stretch are silenced too.
                                           SilenceCase{"past_valid", 1, 2, 1, true, 3, "aaaa 0000 0000 aaaa"},
                                           SilenceCase{"runs_past_end", 1, 2, 5, false, 4, "aaaa 0000 0000 0000"},
                                           SilenceCase{"starts_past_end", 2, 9, 1, false, 4, "aaaa aaaa 0000 0000"},
                                           SilenceCase{"huge_count", 4, 1, UINT64_MAX, false, 4, "aaaa 0000 0000 0000"},
                                           SilenceCase{"zero_count_refused", 2, 1, 0, false, 2, "aaaa aaaa aaaa aaaa"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sound, SilenceOfStereoBufferTooShort)
{
    VTSound s(16, 0, 48000, 16, 2);
    std::vector<uint8_t> aa(16, 0xaa);
    s.copy(aa.data(), aa.size());
    // Ten frames would need 40 bytes and the buffer has 16. The call clips to 4 frames, zeroes
    // them and reports the shortfall through its return value.
    EXPECT_FALSE(s.silense(10u));
    EXPECT_EQ(s.samples(), 4u);
    EXPECT_EQ(bytesOf(s), to_hex(std::vector<uint8_t>(16, 0)));
}

TEST(Sound, CopyAndMarkFilled)
{
    VTSound s(10, 0, 48000, 16, 2);  // 2 whole frames and 2 spare bytes
    std::vector<uint8_t> src = ramp(12);
    // 6 bytes hold one whole frame and half of another, so the count is 6 / 4 = 1, although the
    // copy itself succeeds.
    EXPECT_TRUE(s.copy(src.data(), 6));
    EXPECT_EQ(s.samples(), 1u);
    // Too much input is cut to the 10 bytes of the buffer, spare bytes included, and reported as
    // false. The count covers whole frames only: 10 / 4 = 2.
    EXPECT_FALSE(s.copy(src.data(), 12));
    EXPECT_EQ(s.samples(), 2u);
    EXPECT_EQ(bytesOf(s), to_hex(ramp(10)));
    EXPECT_FALSE(s.copy(nullptr, 4));
    EXPECT_EQ(s.samples(), 2u);

    EXPECT_TRUE(s.markFilled(1));
    EXPECT_EQ(s.samples(), 1u);
    // A count beyond the buffer is clamped to its 2 frames and returns false. The largest 64-bit
    // value has to end the same way, which a check that multiplies count by align could miss
    // through overflow.
    EXPECT_FALSE(s.markFilled(3));
    EXPECT_EQ(s.samples(), 2u);
    EXPECT_FALSE(s.markFilled(UINT64_MAX));
    EXPECT_EQ(s.samples(), 2u);
}

// ---- split ----------------------------------------------------------------------

struct SplitCase {
    const char* name;
    uint16_t bits, channels, align;
    std::size_t bytes;  // ramp 00 01 02 ...
    // index counts groups of count channels, not channels: index 1 with count 4 starts at channel
    // 4. This differs from splitFrom, which takes the first channel directly.
    int index, count;
    const char* want;  // empty: an empty sound
};

class SoundSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SoundSplitTest, Layout)
{
    const SplitCase& c = GetParam();
    // The source carries tag 7 so that the check on the result's tag means something: split gives
    // its result tag 0.
    VTSound src = filled(VTSoundFormat(7, 48000, c.bits, c.channels, c.align), ramp(c.bytes));
    // With a valid count of 0, split takes all frames of the buffer, which is why the cases below
    // expect full-length output. A nonzero count limits it, as SplitHonoursSampleCount shows.
    ASSERT_TRUE(src.markFilled(0));
    VTSound out = src.split(c.index, c.count);
    const std::vector<uint8_t> want = hex(c.want);
    if (want.empty()) {
        EXPECT_EQ(out.size(), 0u);
        EXPECT_EQ(out.samples(), 0u);
        return;
    }
    EXPECT_EQ(bytesOf(out), to_hex(want));
    EXPECT_EQ(out.format().channels(), c.count);
    EXPECT_EQ(out.format().bit_per_sample(), c.bits);
    EXPECT_EQ(out.format().tag(), 0);
    EXPECT_EQ(out.samples(), want.size() / out.format().block_align());
}

// In s16_pair1 a frame is 8 bytes and the pair starts at channel 1 * 2 = 2, so bytes 04 to 07 of
// the first frame and 0c to 0f of the second are taken. A count of 3 is refused even though
// channels 0 to 2 exist. In the last case index * count exceeds the int range, so the range check
// must not depend on that product in plain int arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundSplitTest,
    ::testing::Values(SplitCase{"s8_pair1", 8, 4, 4, 8, 1, 2, "02 03 06 07"},
                      SplitCase{"s16_pair1", 16, 4, 8, 16, 1, 2, "0405 0607 0c0d 0e0f"},
                      SplitCase{"s24_pair1", 24, 4, 12, 24, 1, 2, "060708 090a0b 121314 151617"},
                      SplitCase{"s32_pair0", 32, 4, 16, 32, 0, 2, "00010203 04050607 10111213 14151617"},
                      SplitCase{"s32_pair1", 32, 4, 16, 32, 1, 2, "08090a0b 0c0d0e0f 18191a1b 1c1d1e1f"},
                      // Padded 24-bit frames: the pad bytes 06 07 are left behind.
                      SplitCase{"s24_padded", 24, 2, 8, 16, 0, 2, "000102 030405 08090a 0b0c0d"},
                      SplitCase{"quad_of_eight", 16, 8, 16, 32, 1, 4, "0809 0a0b 0c0d 0e0f 1819 1a1b 1c1d 1e1f"},
                      SplitCase{"odd_count", 32, 4, 16, 32, 0, 3, ""},
                      SplitCase{"past_channels", 32, 4, 16, 32, 2, 2, ""},
                      SplitCase{"negative_index", 32, 4, 16, 32, -1, 2, ""},
                      SplitCase{"zero_count", 32, 4, 16, 32, 0, 0, ""},
                      SplitCase{"negative_count", 32, 4, 16, 32, 1, -2, ""},
                      SplitCase{"index_overflows_int", 16, 4, 8, 16, 0x7fffffff, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sound, SplitFourChannelBlockIntoPair)
{
    // 1600 bytes at 4 * 4 = 16 bytes per frame are 100 frames, and the pair needs 8 bytes of each.
    // Pair 1 starts 2 * 4 = 8 bytes into the source frame, hence f * 16 + 8 in the comparison.
    VTSound src(1600, 0, 48000, 32, 4);
    std::vector<uint8_t> bytes = ramp(1600);
    src.copy(bytes.data(), bytes.size());
    src.markFilled(0);
    VTSound pair = src.split(1, 2);
    ASSERT_EQ(pair.samples(), 100u);
    ASSERT_EQ(pair.size(), 800u);
    for (std::size_t f = 0; f < 100; ++f)
        ASSERT_EQ(0, std::memcmp(pair.data() + f * 8, bytes.data() + f * 16 + 8, 8)) << f;
}

TEST(Sound, SplitHonoursSampleCount)
{
    VTSound src = filled(VTSoundFormat(0, 48000, 16, 4), ramp(32));
    // Only 2 of the 4 frames in the buffer are valid. The result is also sized for just those: 2
    // frames of 4 bytes.
    src.markFilled(2);
    EXPECT_EQ(src.split(0, 2).samples(), 2u);
    EXPECT_EQ(src.split(0, 2).size(), 8u);
}

// ---- splitFrom ----------------------------------------------------------------

TEST(Sound, SplitFromFillsTailOnRequest)
{
    // The source has 60 frames and the destination room for 100, which leaves a tail of 40 frames
    // for the flag to act on.
    VTSound src(60 * 16, 0, 48000, 32, 4);
    std::vector<uint8_t> bytes = ramp(60 * 16, 1);
    src.copy(bytes.data(), bytes.size());

    for (bool clearTail : {true, false}) {
        VTSound dst(100 * 8, 0, 48000, 32, 2);
        // Presetting the destination to 0xaa tells a cleared tail from an untouched one, and the
        // copy marks all 100 frames valid, so a count of 60 afterwards must come from splitFrom.
        std::vector<uint8_t> aa(800, 0xaa);
        dst.copy(aa.data(), aa.size());
        ASSERT_EQ(dst.samples(), 100u);
        ASSERT_TRUE(dst.splitFrom(src, 2, clearTail));
        // A cleared tail counts as valid silence, so the whole buffer is reported. Without
        // clearing, the count stops at the frames taken from the source.
        EXPECT_EQ(dst.samples(), clearTail ? 100u : 60u);
        for (std::size_t f = 0; f < 60; ++f)
            ASSERT_EQ(0, std::memcmp(dst.data() + f * 8, bytes.data() + f * 16 + 8, 8)) << f;
        const uint8_t tail = clearTail ? 0x00 : 0xaa;
        for (std::size_t i = 60 * 8; i < 800; ++i)
            ASSERT_EQ(dst.data()[i], tail) << i;
    }
}

TEST(Sound, SplitFromCopiesEveryWidth)
{
    // Mono out of a stereo source, channel 1, for each width.
    struct Case {
        uint16_t bits;
        const char* want;
    };
    for (const Case& c : {Case{8, "01 03 05"}, Case{16, "0203 0607 0a0b"}, Case{24, "030405 090a0b 0f1011"},
                          Case{32, "04050607 0c0d0e0f 14151617"}}) {
        SCOPED_TRACE(c.bits);
        const std::size_t bps = c.bits / 8;
        // Three stereo frames. Channel 1 starts one sample into each frame: at 24 bits that is
        // offsets 3, 9 and 15, which gives 030405, 090a0b and 0f1011.
        VTSound src = filled(VTSoundFormat(0, 48000, c.bits, 2), ramp(3 * 2 * bps));
        VTSound dst(3 * bps, 0, 48000, c.bits, 1);
        ASSERT_TRUE(dst.splitFrom(src, 1, false));
        EXPECT_EQ(bytesOf(dst), to_hex(hex(c.want)));
        EXPECT_EQ(dst.samples(), 3u);
    }
}

TEST(Sound, SplitFromRefusesMismatchAndRange)
{
    VTSound src = filled(VTSoundFormat(0, 48000, 16, 4), ramp(32));
    struct Case {
        const char* name;
        VTSoundFormat dst;
        int first;
    };
    // The channel range is first plus the destination's own channel count: 3 + 2 = 5 exceeds the 4
    // source channels, and so does 0 + 6. Unlike copyFrom, splitFrom doesn't convert, so the width
    // has to match along with rate and tag.
    const Case cases[] = {
        {"past_channels", VTSoundFormat(0, 48000, 16, 2), 3},
        {"wider_than_source", VTSoundFormat(0, 48000, 16, 6), 0},
        {"negative_first", VTSoundFormat(0, 48000, 16, 2), -1},
        {"other_width", VTSoundFormat(0, 48000, 32, 2), 0},
        {"other_rate", VTSoundFormat(0, 44100, 16, 2), 0},
        {"other_tag", VTSoundFormat(1, 48000, 16, 2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VTSound dst(16, c.dst);
        std::vector<uint8_t> aa(16, 0xaa);
        dst.copy(aa.data(), aa.size());
        // Read per case because it depends on the block align: the 16 bytes are 4 frames for
        // 16-bit stereo but only one for six channels.
        const uint64_t before = dst.samples();
        // Tail clearing is requested on purpose: a refused call must not zero anything either.
        EXPECT_FALSE(dst.splitFrom(src, c.first, true));
        EXPECT_EQ(dst.samples(), before);
        EXPECT_EQ(bytesOf(dst), to_hex(aa));
    }
    VTSound empty;
    VTSound dst(16, VTSoundFormat(0, 48000, 16, 2));
    EXPECT_FALSE(dst.splitFrom(empty, 0, true));
}

// ---- mux ----------------------------------------------------------------------

TEST(Sound, MuxInterleavesLinesIntoChannels)
{
    // Two stereo lines into a 4-channel sound, the way the playout element
    // builds its multi-channel frame: line i into channels 2i, 2i+1.
    struct Case {
        uint16_t bits;
        const char* line0;
        const char* line1;
        const char* want;
    };
    const Case cases[] = {
        {8, "a0a1 a2a3", "b0b1 b2b3", "a0a1b0b1 a2a3b2b3"},
        {16, "a0a1a2a3 a4a5a6a7", "b0b1b2b3 b4b5b6b7", "a0a1a2a3b0b1b2b3 a4a5a6a7b4b5b6b7"},
        {24, "a0a1a2a3a4a5 a6a7a8a9aaab", "b0b1b2b3b4b5 b6b7b8b9babb",
         "a0a1a2a3a4a5b0b1b2b3b4b5 a6a7a8a9aaabb6b7b8b9babb"},
        {32, "a0a1a2a3a4a5a6a7 a8a9aaabacadaeaf", "b0b1b2b3b4b5b6b7 b8b9babbbcbdbebf",
         "a0a1a2a3a4a5a6a7b0b1b2b3b4b5b6b7 a8a9aaabacadaeafb8b9babbbcbdbebf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        VTSound l0 = filled(VTSoundFormat(0, 48000, c.bits, 2), hex(c.line0));
        VTSound l1 = filled(VTSoundFormat(0, 48000, c.bits, 2), hex(c.line1));
        VTSound out(hex(c.want).size(), 0, 48000, c.bits, 4);
        out.markFilled(0);
        // The arguments are first destination channel, first source channel, channel count and
        // source. At 16 bits the second call writes at byte 2 * 2 = 4 of each 8-byte frame and has
        // to leave the first line's bytes 0 to 3 alone.
        ASSERT_TRUE(out.mux(0, 0, 2, l0));
        ASSERT_TRUE(out.mux(2, 0, 2, l1));
        EXPECT_EQ(bytesOf(out), to_hex(hex(c.want)));
        EXPECT_EQ(out.samples(), 0u);  // mux neither reads nor sets the count
    }
}

TEST(Sound, MuxStopsAtTheShorterBuffer)
{
    VTSound line = filled(VTSoundFormat(0, 48000, 16, 2), hex("0102 0304"));
    VTSound out(3 * 8, 0, 48000, 16, 4);
    std::vector<uint8_t> aa(24, 0xaa);
    out.copy(aa.data(), aa.size());
    // The line has one frame and the output three, so one frame is written and the call still
    // succeeds. Destination channel 1 puts the data at byte 2; channels 0 and 3 of that frame and
    // both later frames keep their 0xaa.
    ASSERT_TRUE(out.mux(1, 0, 2, line));
    EXPECT_EQ(bytesOf(out), "aa aa 01 02 03 04 aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa");
}

TEST(Sound, MuxWithinOneSound)
{
    // Channels 0-1 copied onto 2-3 of the same buffer, and onto themselves.
    VTSound s = filled(VTSoundFormat(0, 48000, 16, 4), hex("0102 0304 eeee eeee 0506 0708 eeee eeee"));
    // Source and destination share one buffer here, but the channel ranges don't overlap, so the
    // order of copying within a frame doesn't matter.
    ASSERT_TRUE(s.mux(2, 0, 2, s));
    EXPECT_EQ(bytesOf(s), "01 02 03 04 01 02 03 04 05 06 07 08 05 06 07 08");
    // Now both ranges are identical and each sample is copied onto itself, which must leave the
    // buffer as it was.
    ASSERT_TRUE(s.mux(0, 0, 4, s));
    EXPECT_EQ(bytesOf(s), "01 02 03 04 01 02 03 04 05 06 07 08 05 06 07 08");
}

TEST(Sound, MuxRefusesOutOfRangeAndMismatch)
{
    VTSound line = filled(VTSoundFormat(0, 48000, 32, 2), ramp(64));
    struct Case {
        const char* name;
        int to, from, count;
        VTSoundFormat src;
    };
    const VTSoundFormat same(0, 48000, 32, 2);
    // The range has to hold on both sides: 3 + 2 = 5 exceeds the 4 output channels, and 1 + 2 = 3
    // exceeds the 2 source channels. For huge_to, adding the count in int would overflow, so a
    // plain to + count check isn't enough.
    const Case cases[] = {
        {"dst_past_channels", 3, 0, 2, same},
        {"src_past_channels", 0, 1, 2, same},
        {"count_past_both", 0, 0, 6, same},
        {"negative_to", -1, 0, 2, same},
        {"negative_from", 0, -2, 2, same},
        {"zero_count", 0, 0, 0, same},
        {"negative_count", 0, 0, -1, same},
        {"huge_to", 0x7fffffff, 0, 2, same},
        {"other_width", 0, 0, 2, VTSoundFormat(0, 48000, 16, 2)},
        {"other_rate", 0, 0, 2, VTSoundFormat(0, 32000, 32, 2)},
        {"other_tag", 0, 0, 2, VTSoundFormat(3, 48000, 32, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VTSound src(64, c.src);
        src.copy(line.data(), 64);
        VTSound out(4 * 16, 0, 48000, 32, 4);
        std::vector<uint8_t> aa(64, 0xaa);
        out.copy(aa.data(), aa.size());
        // Refusal is all or nothing: the output must not hold a single written byte after a false
        // return.
        EXPECT_FALSE(out.mux(c.to, c.from, c.count, src));
        EXPECT_EQ(bytesOf(out), to_hex(aa));
    }
}

// ---- width conversion ------------------------------------------------------------

struct WidthCase {
    const char* name;
    // Bits per sample before and after. The strings below are sample bytes in little-endian order,
    // so 3412 is the value 0x1234.
    uint16_t from, to;
    const char* in;
    const char* out;
};

class SoundWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SoundWidthTest, CopyFromConvertsEachValue)
{
    const WidthCase& c = GetParam();
    VTSound src = filled(VTSoundFormat(0, 48000, c.from, 1), hex(c.in));
    const std::vector<uint8_t> want = hex(c.out);
    // The destination is sized from the expected bytes, so it has room for exactly as many mono
    // frames as the source holds.
    VTSound dst(want.size(), 0, 48000, c.to, 1);
    ASSERT_TRUE(dst.copyFrom(src));
    EXPECT_EQ(bytesOf(dst), to_hex(want));
    EXPECT_EQ(dst.samples(), want.size() / (c.to / 8));
}

TEST_P(SoundWidthTest, ConvertToMatchesCopyFromExceptSixteenToThirtyTwo)
{
    const WidthCase& c = GetParam();
    VTSound src = filled(VTSoundFormat(0, 48000, c.from, 1), hex(c.in));
    ::testing::internal::CaptureStdout();
    // Unlike copyFrom, convert_to has no 16 to 32 bit path. It then prints a message and returns a
    // silent sound with the right size, format and frame count, so a caller can't detect the
    // failure from an empty result.
    VTSound out = src.convert_to(c.to);
    // Ends the capture started above. GoogleTest allows one stdout capture at a time, so each
    // start needs its matching read before the next.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> want = hex(c.out);
    ASSERT_EQ(out.size(), want.size());
    EXPECT_EQ(out.samples(), src.samples());
    EXPECT_EQ(out.format().bit_per_sample(), c.to);
    if (c.from == 16 && c.to == 32) {
        EXPECT_EQ(printed, "VTSound::convert_to ERROR - not supported 16 bps -> 32 bps !!!\n");
        EXPECT_EQ(bytesOf(out), to_hex(std::vector<uint8_t>(want.size(), 0)));
    } else {
        EXPECT_EQ(printed, "");
        EXPECT_EQ(bytesOf(out), to_hex(want));
    }
}

// Widening puts the source into the top bytes and zeroes the rest: 0x1234 becomes 0x123400.
// Narrowing drops the low bytes without rounding: 0x04030201 becomes 0x0403, and -1 in 32 bits
// stays -1 in 24 bits where rounding would give 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundWidthTest,
    ::testing::Values(WidthCase{"s16_to_s24", 16, 24, "3412 ff7f 0080 ffff", "003412 00ff7f 000080 00ffff"},
                      WidthCase{"s32_to_s24", 32, 24, "01020304 ffffff7f 00000080 ffffffff",
                                "020304 ffff7f 000080 ffffff"},
                      WidthCase{"s32_to_s16", 32, 16, "01020304 ffffff7f 00000080 0000ffff", "0304 ff7f 0080 ffff"},
                      WidthCase{"s16_to_s32", 16, 32, "3412 ff7f 0080 ffff", "00003412 0000ff7f 00000080 0000ffff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sound, UnsupportedWidthPairsSayWhyAndLeaveSilence)
{
    VTSound src = filled(VTSoundFormat(0, 48000, 24, 2), ramp(12));
    VTSound dst(8, 0, 48000, 16, 2);
    std::vector<uint8_t> aa(8, 0xaa);
    dst.copy(aa.data(), aa.size());
    ::testing::internal::CaptureStdout();
    // The pair has no converter, so the call returns false, but the destination is not left alone:
    // its old 0xaa bytes become silence and 2 frames count as valid. This differs from a format
    // mismatch, which is checked before anything is converted.
    EXPECT_FALSE(dst.copyFrom(src));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VTSound::copyFrom ERROR - not supported 24 bps -> 16 bps !!!\n");
    EXPECT_EQ(bytesOf(dst), to_hex(std::vector<uint8_t>(8, 0)));
    EXPECT_EQ(dst.samples(), 2u);

    ::testing::internal::CaptureStdout();
    VTSound out = src.convert_to(32);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VTSound::convert_to ERROR - not supported 24 bps -> 32 bps !!!\n");
    EXPECT_EQ(out.samples(), 2u);
    EXPECT_EQ(bytesOf(out), to_hex(std::vector<uint8_t>(16, 0)));

    ::testing::internal::CaptureStdout();
    // A width that makes no valid format gives an empty sound, not a silent one. Only the presence
    // of a message is checked, not its wording.
    EXPECT_EQ(src.convert_to(12).size(), 0u);
    EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
}

TEST(Sound, CopyFromBetweenBlockAlignsGoesFrameByFrame)
{
    // 24-bit stereo, packed (6 bytes) into padded (8 bytes) and back.
    VTSound packed = filled(VTSoundFormat(0, 48000, 24, 2), ramp(12, 1));
    VTSound padded(16, VTSoundFormat(0, 48000, 24, 2, 8));
    std::vector<uint8_t> aa(16, 0xaa);
    padded.copy(aa.data(), aa.size());
    // Equal widths don't allow one block copy here, since the frames differ in length. The two pad
    // bytes of each destination frame end up as 00 rather than keeping their earlier 0xaa.
    ASSERT_TRUE(padded.copyFrom(packed));
    EXPECT_EQ(bytesOf(padded), "01 02 03 04 05 06 00 00 07 08 09 0a 0b 0c 00 00");

    VTSound back(12, VTSoundFormat(0, 48000, 24, 2));
    ASSERT_TRUE(back.copyFrom(padded));
    EXPECT_EQ(bytesOf(back), to_hex(ramp(12, 1)));

    // Converting out of padded 32-bit frames reads each frame at its align.
    VTSound wide = filled(VTSoundFormat(0, 48000, 32, 1, 6), hex("01020304 eeee 05060708 eeee"));
    VTSound narrow(4, VTSoundFormat(0, 48000, 16, 1));
    ASSERT_TRUE(narrow.copyFrom(wide));
    EXPECT_EQ(bytesOf(narrow), "03 04 07 08");
}

TEST(Sound, ConvertToReadsPaddedFramesAtTheirAlign)
{
    VTSound wide = filled(VTSoundFormat(0, 48000, 32, 1, 6), hex("01020304 eeee 05060708 eeee"));
    // The result is packed whatever the source align was: one 16-bit channel gives an align of 2.
    VTSound narrow = wide.convert_to(16);
    EXPECT_EQ(narrow.format().block_align(), 2);
    EXPECT_EQ(narrow.samples(), 2u);
    EXPECT_EQ(bytesOf(narrow), "03 04 07 08");
}

TEST(Sound, CopyFromTakesTheShorterCountAndChecksFormat)
{
    VTSound src = filled(VTSoundFormat(0, 48000, 16, 2), ramp(16));
    src.markFilled(3);
    VTSound dst(32, 0, 48000, 24, 2);
    // The source has 3 valid frames and the destination room for 32 / 6 = 5, so 3 are converted.
    ASSERT_TRUE(dst.copyFrom(src));
    EXPECT_EQ(dst.samples(), 3u);
    // Compares 3 * 6 = 18 bytes. The rest of the destination was never filled by this test, so its
    // content isn't checked.
    EXPECT_EQ(bytesOf(dst, 18), "00 00 01 00 02 03 00 04 05 00 06 07 00 08 09 00 0a 0b");

    // Channel count, tag and rate must agree; width is the one property shown here that copyFrom
    // may change.
    VTSound other(32, 0, 48000, 24, 1);
    EXPECT_FALSE(other.copyFrom(src));
    VTSound tagged(32, 5, 48000, 24, 2);
    EXPECT_FALSE(tagged.copyFrom(src));
    VTSound rate(32, 0, 44100, 24, 2);
    EXPECT_FALSE(rate.copyFrom(src));
}

TEST(Sound, ConvertToSameWidthCopiesBufferAndKeepsCount)
{
    VTSound src = filled(VTSoundFormat(0, 48000, 16, 2), ramp(16));
    src.markFilled(2);
    // With equal widths the whole 16-byte buffer is copied, including the 2 frames that aren't
    // valid, while the valid count of 2 is carried over unchanged.
    VTSound out = src.convert_to(16);
    EXPECT_NE(out.data(), src.data());
    EXPECT_EQ(bytesOf(out), to_hex(ramp(16)));
    EXPECT_EQ(out.samples(), 2u);
}

// ---- oracle: FFmpeg's PCM sample converters ---------------------------------------

namespace {

// S16 -> S32 and S32 -> S16 through libswresample (no resampling, no dither).
std::vector<uint8_t> swrConvert(const std::vector<uint8_t>& in, AVSampleFormat from, AVSampleFormat to)
{
    // A mono layout makes packed and planar data identical, so one plane pointer per side is
    // enough further down.
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    SwrContext* swr = nullptr;
    // EXPECT rather than ASSERT, as GoogleTest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(swr_alloc_set_opts2(&swr, &mono, to, 48000, &mono, from, 48000, 0, nullptr), 0);
    EXPECT_EQ(swr_init(swr), 0);
    const int n = static_cast<int>(in.size() / av_get_bytes_per_sample(from));
    std::vector<uint8_t> out(static_cast<std::size_t>(n) * av_get_bytes_per_sample(to));
    const uint8_t* src[1] = {in.data()};
    uint8_t* dst[1] = {out.data()};
    // Input and output rates are equal, so no samples are held back for resampling and one call
    // has to deliver all n of them.
    EXPECT_EQ(swr_convert(swr, dst, n, src, n), n);
    swr_free(&swr);
    return out;
}

// S32 -> packed little-endian 24-bit through libavcodec's pcm_s24le encoder.
std::vector<uint8_t> encodeS24(const std::vector<uint8_t>& s32)
{
    // This encoder takes 32-bit input and keeps the upper 24 bits of each sample, which is the
    // truncation expected from VTSound.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S24LE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Sample format, rate and channel layout have to be set before avcodec_open2, which checks
    // them.
    ctx->sample_fmt = AV_SAMPLE_FMT_S32;
    ctx->sample_rate = 48000;
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    av_channel_layout_copy(&ctx->ch_layout, &mono);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    // av_frame_get_buffer computes the allocation from format, sample count and layout, so these
    // three must be filled in first.
    frame->format = AV_SAMPLE_FMT_S32;
    frame->nb_samples = static_cast<int>(s32.size() / 4);
    av_channel_layout_copy(&frame->ch_layout, &mono);
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    std::memcpy(frame->data[0], s32.data(), s32.size());
    AVPacket* pkt = av_packet_alloc();
    // PCM encoding has no delay: one frame in gives one packet out, without flushing the encoder.
    EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
    EXPECT_EQ(avcodec_receive_packet(ctx, pkt), 0);
    // Copies the data out while the packet still holds it; the packet is released right below.
    std::vector<uint8_t> out(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<uint8_t> randomBytes(std::size_t n, unsigned seed)
{
    // The sequence of mt19937 is laid down by the C++ standard, so a given seed yields the same
    // bytes on each run and a failure can be reproduced.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    // The extremes, where a sign slip would show.
    const uint8_t edges[] = {0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff};
    // Read as 32-bit little-endian, the edges are the minimum, the maximum and -1. The min keeps
    // the copy inside a vector shorter than these 12 bytes.
    std::memcpy(v.data(), edges, std::min(n, sizeof edges));
    return v;
}

}  // namespace

TEST(SoundOracle, WidthConversionsMatchFfmpeg)
{
    const std::size_t frames = 4800;
    // Different seeds keep the two inputs independent; the sizes give 4800 mono frames at each
    // width.
    const std::vector<uint8_t> s16 = randomBytes(frames * 2, 1);
    const std::vector<uint8_t> s32 = randomBytes(frames * 4, 2);
    VTSound in16 = filled(VTSoundFormat(0, 48000, 16, 1), s16);
    VTSound in32 = filled(VTSoundFormat(0, 48000, 32, 1), s32);

    VTSound out32(frames * 4, 0, 48000, 32, 1);
    // Uses copyFrom because convert_to doesn't support 16 to 32 bits.
    ASSERT_TRUE(out32.copyFrom(in16));
    EXPECT_EQ(to_hex(out32.data(), out32.size()), to_hex(swrConvert(s16, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32)));

    VTSound out16 = in32.convert_to(16);
    EXPECT_EQ(to_hex(out16.data(), out16.size()), to_hex(swrConvert(s32, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S16)));

    VTSound out24 = in32.convert_to(24);
    EXPECT_EQ(to_hex(out24.data(), out24.size()), to_hex(encodeS24(s32)));

    // The reference takes two steps, since encodeS24 accepts 32-bit input only. Widening to 32
    // bits and cutting to 24 must equal the direct conversion: 0x1234 becomes 0x12340000, then
    // 0x123400.
    VTSound out24from16 = in16.convert_to(24);
    EXPECT_EQ(to_hex(out24from16.data(), out24from16.size()),
              to_hex(encodeS24(swrConvert(s16, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32))));
}
