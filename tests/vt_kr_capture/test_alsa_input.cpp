// The ALSA capture device through alsa-lib's own file and null plugins (the
// test configuration of the emulator folder): the format asked for, pairs
// split from the interleaved channels, positions and times, generated
// silence, failed opens, and the per-pair type detection on real AC-3
// bursts from ffmpeg beside a PCM pair.
#include "alsa_file.h"
#include "capture_fixture.h"
#include "vt_kr_capture/vt_alsa_detect_type.h"
#include "vt_kr_capture/vt_alsa_input_device.h"
#include "vt_kr_capture/vt_capture_statistics.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace {

using alsa_test::ac3_beside_pcm;
using alsa_test::raw_file;

// Sample value of frame f, channel c, at `bits`.
uint32_t pattern(uint32_t f, uint32_t c, int bits)
{
    // Up to 16 channels fit in the 16 slots per frame, so each (f, c) pair has its own index. The
    // multiplier is odd, so distinct indices give distinct 32-bit values and a shifted frame or
    // swapped channel shows up. The 16-bit form keeps the upper half: frame 1, channel 0 gives
    // 0xE3779B10, or 0xE377 at 16 bits.
    const uint32_t v = (f * 16 + c) * 2654435761u;
    return bits == 32 ? v : (v >> 16);
}

// Builds the stream frame by frame, with the samples of one frame side by side in channel order,
// which is the layout the device has to split into pairs.
std::vector<uint8_t> interleaved(uint32_t frames, uint32_t channels, int bits)
{
    const size_t bps = bits / 8;
    std::vector<uint8_t> out(frames * channels * bps);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t v = pattern(f, c, bits);
            // Copies the low bps bytes of v, which on a little-endian host hold the whole 16-bit
            // value, since pattern() has already shifted it down.
            std::memcpy(&out[(f * channels + c) * bps], &v, bps);
        }
    return out;
}

TEST(AlsaInput, PairsPositionsAndTimes)
{
    captest::init();
    struct geometry_case {
        uint32_t lines;
        bool b32;
        uint32_t frame_bytes, byte_rate;
    };
    // Each line carries a stereo pair, so frame_bytes is lines * 2 * sample bytes, and byte_rate
    // is that at 48000 frames a second: 4 lines at 32 bits make 32 bytes and 1536000.
    const geometry_case cases[] = {{1, false, 4, 192000},
                                   {2, true, 16, 768000},
                                   {4, true, 32, 1536000},
                                   {4, false, 16, 768000},
                                   {8, true, 64, 3072000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, " << (c.b32 ? 32 : 16) << " bits");
        const int bits = c.b32 ? 32 : 16;
        const uint32_t total_frames = 96000;
        raw_file file(interleaved(total_frames, 2 * c.lines, bits));
        vt_audio_statistics stats;
        vt_alsa_input_device dev(stats);
        // Capturing begins before the open and ends after the start, so the prepare and start
        // messages both land in out.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dev.open_device("vt_in_file", c.b32, c.lines, false));
        EXPECT_EQ(dev.get_internal_format().channels(), 2 * c.lines);
        EXPECT_EQ(dev.get_internal_format().block_align(), c.frame_bytes);
        EXPECT_EQ(dev.get_internal_format().avr_byte_per_sec(), c.byte_rate);
        EXPECT_EQ(dev.get_format().channels(), 2);
        EXPECT_EQ(dev.get_format().bit_per_sample(), bits);
        ASSERT_TRUE(dev.prepare_capture());
        ASSERT_TRUE(dev.start_capture());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("vt_kr_capture: alsa prepare: "), std::string::npos);
        EXPECT_NE(out.find("vt_kr_capture: alsa start: "), std::string::npos);

        std::vector<VTSDK::VTSound> sounds;
        uint64_t expected_pos = 0;
        uint32_t frame0 = 0;
        // Reads at most three blocks and begins none once half the file is consumed; block sizes
        // are left to the device.
        for (int call = 0; call < 3 && frame0 < total_frames / 2; ++call) {
            // The nonzero start values make the first pass fail if map_frame leaves posStart or
            // ptsStart unwritten, as both must come back as 0.
            uint64_t ptsStart = 1, ptsStop = 1, posStart = 1, posStop = 1;
            ASSERT_TRUE(dev.map_frame(ptsStart, ptsStop, posStart, posStop, sounds));
            EXPECT_EQ(posStart, expected_pos);
            ASSERT_GT(posStop, posStart);
            // Positions count bytes of the interleaved stream, not samples, and a block never ends
            // inside a frame.
            EXPECT_EQ((posStop - posStart) % c.frame_bytes, 0u);
            // Times are nanoseconds derived from the byte position and rounded down: byte 96000 at
            // 192000 bytes a second is 500000000. The 128-bit product keeps the multiplication
            // from overflowing at large positions.
            EXPECT_EQ(ptsStart,
                      static_cast<uint64_t>(static_cast<unsigned __int128>(posStart) * 1000000000u / c.byte_rate));
            EXPECT_EQ(ptsStop,
                      static_cast<uint64_t>(static_cast<unsigned __int128>(posStop) * 1000000000u / c.byte_rate));
            const uint32_t frames = static_cast<uint32_t>((posStop - posStart) / c.frame_bytes);
            ASSERT_EQ(sounds.size(), c.lines);
            for (uint32_t i = 0; i < c.lines; ++i) {
                const VTSDK::VTSound& s = sounds[i];
                ASSERT_EQ(s.samples(), frames);
                ASSERT_EQ(s.format().channels(), 2);
                // Spot-check frames across the block: pair i is channels 2i, 2i+1.
                for (uint32_t f = 0; f < frames; f += 997) {
                    for (uint32_t ch = 0; ch < 2; ++ch) {
                        // Zeroed first because a 16-bit sample fills only two of the four bytes,
                        // and the rest must be 0 to compare equal with pattern().
                        uint32_t v = 0;
                        std::memcpy(&v, s.data() + (f * 2 + ch) * (bits / 8), bits / 8);
                        // A block may begin inside the file and reach past its end; frames beyond
                        // the written ones have no pattern to compare with.
                        if (frame0 + f < total_frames) {
                            ASSERT_EQ(v, pattern(frame0 + f, 2 * i + ch, bits)) << "frame " << frame0 + f;
                        }
                    }
                }
            }
            // The next block has to start exactly where this one stopped, with no gap and no
            // overlap.
            expected_pos = posStop;
            frame0 += frames;
        }
        dev.stop_capture();
        dev.close_device();
        EXPECT_FALSE(dev.is_open());
        // The conversion still works after the close and uses the stereo pair format, not the
        // interleaved one: 384000 bytes last one second at 32 bits and two at 16, whatever the
        // number of lines.
        EXPECT_EQ(dev.sampes_to_time_sw(384000), c.b32 ? 1000000000u : 2000000000u);
    }
}

TEST(AlsaInput, SilenceIsMadeOnlyWhenAsked)
{
    captest::init();
    for (bool generate : {false, true}) {
        SCOPED_TRACE(generate ? "generation on" : "generation off");
        vt_audio_statistics stats;
        vt_alsa_input_device dev(stats);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dev.open_device("vt_in_null", true, 2, generate));
        // Prepared but never started: the device has nothing, and has had
        // nothing for as long as the device object exists.
        ASSERT_TRUE(dev.prepare_capture());
        testing::internal::GetCapturedStdout();
        std::vector<VTSDK::VTSound> sounds;
        uint64_t ptsStart = 0, ptsStop = 0, posStart = 0, posStop = 0;
        // With generation off, an idle device makes map_frame fail, with no sounds added and no
        // fake data counted.
        if (!generate) {
            EXPECT_FALSE(dev.map_frame(ptsStart, ptsStop, posStart, posStop, sounds));
            EXPECT_EQ(dev.get_fake_samples(), 0u);
            EXPECT_TRUE(sounds.empty());
            continue;
        }
        ASSERT_TRUE(dev.map_frame(ptsStart, ptsStop, posStart, posStop, sounds));
        // The length of the silent block is not fixed here, only that it is whole frames of 16
        // bytes: 4 channels of 4 bytes. The fake counter runs in the same byte units.
        const uint64_t p = posStop - posStart;
        ASSERT_GT(p, 0u);
        EXPECT_EQ(p % 16, 0u);
        EXPECT_EQ(dev.get_fake_samples(), p);
        ASSERT_EQ(sounds.size(), 2u);
        // One stereo frame at 32 bits is 8 bytes, so this checks every byte of both pairs.
        for (const auto& s : sounds)
            for (size_t i = 0; i < s.samples() * 8; ++i)
                ASSERT_EQ(s.data()[i], 0);
        // A second call continues the positions from the first block with one of equal length, and
        // the fake counter accumulates instead of restarting.
        ASSERT_TRUE(dev.map_frame(ptsStart, ptsStop, posStart, posStop, sounds));
        EXPECT_EQ(posStart, p);
        EXPECT_EQ(posStop, 2 * p);
        EXPECT_EQ(dev.get_fake_samples(), 2 * p);
        dev.close_device();
    }
}

TEST(AlsaInput, FailedOpenSaysWhy)
{
    captest::init();
    vt_audio_statistics stats;
    vt_alsa_input_device dev(stats);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.open_device("vt_no_such_pcm", true, 2, false));
    const std::string out = testing::internal::GetCapturedStdout();
    // Comparing the whole output also proves that nothing else was printed to stdout.
    EXPECT_EQ(out, "vt_kr_capture: can't open audio device 'vt_no_such_pcm', No such file or directory\n");
    EXPECT_FALSE(dev.is_open());
    uint64_t a, b, c, d;
    std::vector<VTSDK::VTSound> sounds;
    EXPECT_FALSE(dev.map_frame(a, b, c, d, sounds));

    // Detection on a device that cannot be opened still returns one usable reader per requested
    // pair, each reporting PCM.
    vt_alsa_detect_type detect;
    testing::internal::CaptureStdout();
    const auto readers = detect.detect("vt_no_such_pcm", 3);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(readers.size(), 3u);
    for (const auto& r : readers)
        EXPECT_EQ(r->get_data_type(), vt_sdi_burst_pcm);
}

TEST(AlsaInput, DetectionFindsAc3BesideAPcmPair)
{
    captest::init();
    const auto s = ac3_test::make("5.1", 384, 0.5);
    ASSERT_FALSE(s.spdif.empty());
    raw_file file(ac3_beside_pcm(s, 16));
    vt_alsa_detect_type detect;
    testing::internal::CaptureStdout();
    const auto readers = detect.detect("vt_in_file", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(readers.size(), 2u);
    // Readers come back in pair order, so the AC-3 pair is first and the PCM pair beside it keeps
    // its own type.
    EXPECT_EQ(readers[0]->get_data_type(), vt_sdi_burst_ac3);
    // The name lists sample rate, channels and bit rate, while the printed line below gives them
    // in the reverse order; 5.1 counts as 6 channels.
    EXPECT_EQ(readers[0]->get_name_data_type(), "AC-3 48000 6 384000");
    EXPECT_EQ(readers[1]->get_data_type(), vt_sdi_burst_pcm);
    EXPECT_NE(out.find("vt_kr_capture: bitrate = 384000, channels = 6, sample_rate = 48000\n"), std::string::npos);
}

}  // namespace
