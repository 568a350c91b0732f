// The paced ALSA device: real alsa-lib through the test configuration's
// "vt_paced" PCM, played and captured at 48 kHz on the board clock, with the
// xruns and -EAGAIN a sound card gives; GStreamer's alsasink and alsasrc run
// at real time on it and its recording tells when each sample aired.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/scoped_thread.h"
#include "emu_fixture.h"
#include "tests/emulator/vtemu_record.h"
#include "tests/emulator/vtemu_wire.h"

using vtemu::harness::board_config;

namespace {

int64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class PacedAlsa : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rec = m_dir.file("audio.rec");
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        setenv("VT_ALSA_RECORD", m_rec.c_str(), 1);
        unsetenv("VT_ALSA_SOURCE");
        snd_config_update_free_global();
        board(0);
    }
    void TearDown() override
    {
        unsetenv("VT_ALSA_RECORD");
        snd_config_update_free_global();
    }
    // The board whose clock the device runs on.
    void board(long long ppm)
    {
        board_config cfg;
        cfg.drift_ppm(ppm);
        cfg.node("/dev/vtemu-alsa-video", vtemu::kind::sdi_out);
        ASSERT_TRUE(cfg.load(m_dir));
    }
    snd_pcm_t* open(snd_pcm_stream_t stream, int mode, snd_pcm_format_t format, unsigned latency_us)
    {
        snd_pcm_t* pcm = nullptr;
        EXPECT_EQ(snd_pcm_open(&pcm, "vt_paced", stream, mode), 0);
        if (!pcm)
            return nullptr;
        EXPECT_EQ(snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, latency_us), 0);
        return pcm;
    }
    // PCM records of the recorder file, in order.
    std::vector<vtemu::record> pcm_records()
    {
        std::vector<vtemu::record> out;
        for (auto& r : vtemu::read_records(m_rec))
            if (r.blobs.count(vtemu::blob_type::pcm))
                out.push_back(r);
        return out;
    }
    vtemu::harness::temp_dir m_dir;
    std::string m_rec;
};

TEST_F(PacedAlsa, PlaybackUnderrunIsAnXrunAndTheRecordingKeepsWhatAired)
{
    snd_pcm_t* pcm = open(SND_PCM_STREAM_PLAYBACK, 0, SND_PCM_FORMAT_S32_LE, 100000);
    ASSERT_NE(pcm, nullptr);
    std::vector<int32_t> frames(2 * 2400);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int32_t>(i << 8);
    const int64_t before = mono_ns();
    ASSERT_EQ(snd_pcm_writei(pcm, frames.data(), 2400), 2400);  // 50 ms, starts the stream
    ASSERT_EQ(snd_pcm_writei(pcm, frames.data(), 2400), 2400);
    // The client stops writing for longer than the buffer holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(snd_pcm_writei(pcm, frames.data(), 2400), -EPIPE);
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_XRUN);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    EXPECT_EQ(snd_pcm_writei(pcm, frames.data(), 2400), 2400);
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    const int64_t after = mono_ns();
    const auto all = pcm_records();
    ASSERT_GE(all.size(), 2u);
    // The records of the first run (positions start again after the xrun).
    std::vector<vtemu::record> recs;
    for (const auto& r : all)
        if (recs.empty() || r.header.slot > recs.back().header.slot)
            recs.push_back(r);
        else
            break;
    uint64_t frames_recorded = 0;
    for (const auto& r : all) {
        EXPECT_EQ(r.header.width, 2u);
        EXPECT_EQ(r.header.height, 32u);
        EXPECT_EQ(r.blobs.at(vtemu::blob_type::pcm).size(), r.header.sequence * 8u);
        // Each sample's wire time lies in the run, none before its write.
        EXPECT_GE(static_cast<int64_t>(r.header.time_ns), before);
        EXPECT_LE(static_cast<int64_t>(r.header.time_ns), after);
        frames_recorded += r.header.sequence;
    }
    // All that was written aired: the two blocks before the xrun (the drain
    // after it played the third).
    EXPECT_EQ(frames_recorded, 3u * 2400);
    // The first 4800 frames aired back to back at 48 kHz.
    const auto& first = recs.front().blobs.at(vtemu::blob_type::pcm);
    int32_t s = 0;
    std::memcpy(&s, first.data() + 8, 4);
    EXPECT_EQ(s, frames[2]);
    ASSERT_FALSE(recs.empty());
    uint64_t first_run = 0;
    for (const auto& r : recs) {
        EXPECT_EQ(r.header.slot, first_run);
        first_run += r.header.sequence;
        EXPECT_NEAR(static_cast<double>(r.header.time_ns - recs[0].header.time_ns),
                    static_cast<double>(r.header.slot) * 1e9 / 48000, 1000.0);
    }
    EXPECT_EQ(first_run, 2u * 2400);
}

TEST_F(PacedAlsa, CaptureIsNonBlockingRampedAndOverrunsWhenNotRead)
{
    snd_pcm_t* pcm = open(SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK, SND_PCM_FORMAT_S32_LE, 100000);
    ASSERT_NE(pcm, nullptr);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    std::vector<int32_t> frames(2 * 4800);
    // A client that has read all there is gets -EAGAIN, as from a sound card,
    // until the next frame is sampled (every 21 us).
    uint64_t got = 0;
    int eagain = 0;
    while (got < 4800 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        const snd_pcm_sframes_t n = snd_pcm_readi(pcm, frames.data() + 2 * got, 4800 - got);
        if (n == -EAGAIN) {
            ++eagain;
            if (eagain % 2 == 0)
                snd_pcm_wait(pcm, 100);
            continue;
        }
        ASSERT_GT(n, 0) << snd_strerror(static_cast<int>(n));
        got += static_cast<uint64_t>(n);
    }
    ASSERT_EQ(got, 4800u);
    EXPECT_GT(eagain, 0);
    // 100 ms take at least 100 ms to arrive, counted from the start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
    for (uint64_t f = 0; f < got; f += 479)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(frames[2 * f + static_cast<uint64_t>(c)], vtemu::pcm_ramp32(c, f)) << f;
    // Not read for longer than the buffer: an overrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(snd_pcm_readi(pcm, frames.data(), 480), -EPIPE);
    snd_pcm_close(pcm);
}

TEST_F(PacedAlsa, TheDeviceRunsOnTheBoardClockAndItsDrift)
{
    board(1000);
    snd_pcm_t* pcm = open(SND_PCM_STREAM_CAPTURE, 0, SND_PCM_FORMAT_S16_LE, 100000);
    ASSERT_NE(pcm, nullptr);
    std::vector<int16_t> frames(2 * 960);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(snd_pcm_readi(pcm, frames.data(), 960), 960);
    EXPECT_EQ(frames[2 * 5], vtemu::pcm_ramp16(0, 9 * 960 + 5));
    snd_pcm_close(pcm);
    const auto recs = pcm_records();
    ASSERT_GE(recs.size(), 2u);
    const auto& a = recs.front().header;
    const auto& b = recs.back().header;
    // 48 kHz of a board clock 1000 ppm fast, seen on CLOCK_MONOTONIC.
    const double mono = static_cast<double>(b.time_ns - a.time_ns);
    const double board = static_cast<double>(b.slot - a.slot) * 1e9 / 48000;
    EXPECT_NEAR((board / mono - 1.0) * 1e6, 1000.0, 2.0);
}

// A client that asks for the delay from one thread while another writes, as
// GStreamer's alsasink does (its clock against its ring buffer): alsa-lib
// calls the plug-in's poll hook without its own lock, so the plug-in must
// keep its queue consistent itself. Every written frame airs once, in order,
// at the position it was written for.
TEST_F(PacedAlsa, DelayAskedFromAnotherThreadWhileWritingKeepsTheRecordingInOrder)
{
    snd_pcm_t* pcm = open(SND_PCM_STREAM_PLAYBACK, 0, SND_PCM_FORMAT_S16_LE, 40000);
    ASSERT_NE(pcm, nullptr);
    constexpr int kChunk = 240, kChunks = 300;  // 1.5 s
    vttest::scoped_thread asker([pcm](const std::atomic<bool>& done) {
        while (!done.load()) {
            snd_pcm_sframes_t d = 0;
            snd_pcm_delay(pcm, &d);
        }
    });
    std::vector<int16_t> chunk(2 * kChunk);
    int written = 0;
    for (int c = 0; c < kChunks; ++c) {
        for (int i = 0; i < kChunk; ++i)
            chunk[2 * i] = chunk[2 * i + 1] = static_cast<int16_t>(c * kChunk + i);
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, chunk.data(), kChunk);
        if (n == -EPIPE)
            break;  // a stalled machine: what was written so far is checked
        ASSERT_EQ(n, kChunk);
        written += kChunk;
    }
    asker.stop();
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    ASSERT_GT(written, 0);
    uint64_t next = 0;
    for (const auto& r : pcm_records()) {
        ASSERT_EQ(r.header.slot, next) << "a record out of order or written twice";
        const auto& pcm_bytes = r.blobs.at(vtemu::blob_type::pcm);
        for (uint32_t i = 0; i < r.header.sequence; i += 97) {
            int16_t v = 0;
            std::memcpy(&v, pcm_bytes.data() + 4u * i, 2);
            ASSERT_EQ(v, static_cast<int16_t>(r.header.slot + i)) << "frame " << r.header.slot + i;
        }
        next += r.header.sequence;
    }
    EXPECT_EQ(next, static_cast<uint64_t>(written));
}

struct gst_case {
    const char* name;
    const char* launch;
    double media_s;
};

TEST_F(PacedAlsa, GstreamerPipelinesRunAtRealTimeAndTheRecordingShowsTheSampleTimes)
{
    const gst_case cases[] = {
        {"alsasink",
         "audiotestsrc num-buffers=100 samplesperbuffer=960 ! audio/x-raw,format=S32LE,rate=48000,channels=2 "
         "! alsasink device=vt_paced",
         2.0},
        {"alsasrc",
         "alsasrc device=vt_paced num-buffers=150 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! fakesink", 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_rec.c_str());
        const int64_t before = mono_ns();
        const auto r = vtemu::harness::run_pipeline(c.launch, std::chrono::seconds(30), false);
        const int64_t after = mono_ns();
        ASSERT_TRUE(r.launched) << r.message;
        ASSERT_TRUE(r.eos) << r.message;
        // Paced: the media cannot pass faster than real time.
        EXPECT_GE(r.seconds, c.media_s * 0.999 - 0.02);
        // A client too slow for real time (a sanitizer build) meets xruns; the
        // device then starts again from position 0: each run is checked alone.
        // A run may be a single record at position 0, so a record at 0 starts
        // one too.
        const auto all = pcm_records();
        ASSERT_GE(all.size(), 2u);
        std::vector<vtemu::record> recs;
        uint64_t frames = 0;
        size_t runs = 1;
        for (const auto& rec : all) {
            if (!recs.empty() && (rec.header.slot == 0 || rec.header.slot < recs.back().header.slot)) {
                ++runs;
                recs.clear();
            }
            recs.push_back(rec);
            frames += rec.header.sequence;
        }
        uint64_t next_slot = recs.front().header.slot;
        for (const auto& rec : recs) {
            const auto& h = rec.header;
            EXPECT_GE(h.slot, next_slot);  // in order, gaps only where the device played silence
            next_slot = h.slot + h.sequence;
            EXPECT_GE(static_cast<int64_t>(h.time_ns), before);
            EXPECT_LE(static_cast<int64_t>(h.time_ns), after);
            // Each sample's time follows from its position at 48 kHz (within 1 us).
            const double expect = static_cast<double>(recs.front().header.time_ns) +
                                  static_cast<double>(h.slot - recs.front().header.slot) * 1e9 / 48000;
            EXPECT_NEAR(static_cast<double>(h.time_ns), expect, 1000.0);
        }
#if !defined(VT_EMULATOR_NO_PRELOAD)
        // Every sample aired or was captured (a full-speed build keeps up).
        EXPECT_EQ(runs, 1u);
        EXPECT_GE(static_cast<double>(frames), c.media_s * 48000 * 0.999);
#else
        EXPECT_GT(frames, 0u);
#endif
        // The last sample aired (or was sampled) before the pipeline was done
        // with it: the recording is of real time, ±0.1 % of its span.
        const auto& last = recs.back().header;
        const double span = static_cast<double>(last.time_ns - recs.front().header.time_ns) / 1e9;
        const double media = static_cast<double>(last.slot - recs.front().header.slot) / 48000;
        EXPECT_NEAR(span, media, media * 0.001);
    }
}

}  // namespace
