// The audio cable of the paced ALSA device: the capture PCM "vt_paced_loop"
// hears what the playback PCM "vt_paced" aired, frame for frame on the board
// clock's 48 kHz grid. The oracle is the playback's own recording (which
// frame aired at which wire position and time) against the capture's
// recording (which time each delivered frame belongs to): every captured
// frame is the frame aired at its time, or silence where none aired.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "emu_fixture.h"
#include "tests/emulator/vtemu_record.h"
#include "tests/emulator/vtemu_wire.h"

using vtemu::harness::board_config;

namespace {

// A distinct non-zero word for wire frame i, channel c.
int32_t word(uint64_t i, unsigned c)
{
    return static_cast<int32_t>(((i + 1) & 0x7FFFFF) << 8 | (0x10 + c));
}

struct pcm_format {
    snd_pcm_format_t format;
    unsigned channels;
    unsigned bytes() const { return channels * (format == SND_PCM_FORMAT_S16_LE ? 2u : 4u); }
};

// The interleaved frames of a recording, in stream order from position 0,
// with the CLOCK_MONOTONIC time of frame 0.
struct recorded {
    std::vector<uint8_t> bytes;
    std::map<uint64_t, uint64_t> runs;  // first position -> frames, as recorded
    int64_t t0 = 0;
};

recorded read_pcm(const std::string& file, unsigned frame_bytes)
{
    recorded r;
    bool first = true;
    for (const auto& x : vtemu::read_records(file)) {
        const auto blob = x.blobs.find(vtemu::blob_type::pcm);
        if (blob == x.blobs.end())
            continue;
        if (first) {
            // Frame 0's time: the first record's time less its position.
            r.t0 = static_cast<int64_t>(x.header.time_ns) -
                   static_cast<int64_t>(std::llround(static_cast<double>(x.header.slot) * 1e9 / 48000));
            first = false;
        }
        const uint64_t at = x.header.slot * frame_bytes;
        if (r.bytes.size() < at + blob->second.size())
            r.bytes.resize(at + blob->second.size());
        std::memcpy(r.bytes.data() + at, blob->second.data(), blob->second.size());
        r.runs[x.header.slot] = x.header.sequence;
    }
    return r;
}

class AlsaCable : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_play_rec = m_dir.file("play.rec");
        m_cap_rec = m_dir.file("capture.rec");
        setenv("ALSA_CONFIG_PATH", vtemu::harness::alsa_test_config().c_str(), 1);
        setenv("VT_ALSA_PLUGIN", vtemu::harness::alsa_plugin_library().c_str(), 1);
        setenv("VT_ALSA_RECORD", m_play_rec.c_str(), 1);
        setenv("VT_ALSA_LOOP_RECORD", m_cap_rec.c_str(), 1);
        unsetenv("VT_ALSA_SOURCE");
        snd_config_update_free_global();
        board_config cfg;
        cfg.node("/dev/vtemu-cable-video", vtemu::kind::sdi_out);
        ASSERT_TRUE(cfg.load(m_dir));
    }
    void TearDown() override
    {
        unsetenv("VT_ALSA_RECORD");
        unsetenv("VT_ALSA_LOOP_RECORD");
        snd_config_update_free_global();
    }
    // A PCM started only by snd_pcm_start and, with `keep_running`, never
    // stopped by an underrun (a playout element's settings).
    static snd_pcm_t* open(const char* name, snd_pcm_stream_t stream, const pcm_format& f, unsigned latency_us,
                           bool keep_running)
    {
        snd_pcm_t* pcm = nullptr;
        EXPECT_EQ(snd_pcm_open(&pcm, name, stream, SND_PCM_NONBLOCK), 0);
        if (!pcm)
            return nullptr;
        EXPECT_EQ(snd_pcm_set_params(pcm, f.format, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, 48000, 0, latency_us),
                  0);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm, sw);
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary(sw, &boundary);
        snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
        if (keep_running)
            snd_pcm_sw_params_set_stop_threshold(pcm, sw, boundary);
        EXPECT_EQ(snd_pcm_sw_params(pcm, sw), 0);
        return pcm;
    }
    // The looped capture PCM and the playback PCM it hears (one second of
    // buffer, kept running through underruns).
    void open_cable(const pcm_format& play_f, const pcm_format& cap_f, unsigned cap_latency_us)
    {
        m_cap = open("vt_paced_loop", SND_PCM_STREAM_CAPTURE, cap_f, cap_latency_us, false);
        m_play = open("vt_paced", SND_PCM_STREAM_PLAYBACK, play_f, 1000000, true);
        ASSERT_NE(m_cap, nullptr);
        ASSERT_NE(m_play, nullptr);
    }
    // Writes frames [first, first + n) of the word pattern.
    static void write_words(snd_pcm_t* pcm, const pcm_format& f, uint64_t first, uint64_t n)
    {
        std::vector<uint8_t> buf(n * f.bytes());
        for (uint64_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < f.channels; ++c) {
                const int32_t w = word(first + i, c);
                if (f.format == SND_PCM_FORMAT_S16_LE) {
                    const int16_t h = static_cast<int16_t>(w >> 16);
                    std::memcpy(&buf[i * f.bytes() + 2 * c], &h, 2);
                } else {
                    std::memcpy(&buf[i * f.bytes() + 4 * c], &w, 4);
                }
            }
        uint64_t done = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < n && std::chrono::steady_clock::now() < until) {
            const snd_pcm_sframes_t r = snd_pcm_writei(pcm, &buf[done * f.bytes()], n - done);
            if (r == -EAGAIN) {
                snd_pcm_wait(pcm, 100);
                continue;
            }
            ASSERT_GT(r, 0) << snd_strerror(static_cast<int>(r));
            done += static_cast<uint64_t>(r);
        }
        ASSERT_EQ(done, n);
    }
    // Plays, from snd_pcm_start on, until it has aired everything written.
    static void drain(snd_pcm_t* pcm)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        snd_pcm_sframes_t delay = 1;
        int err = 0;
        while (std::chrono::steady_clock::now() < until && (err = snd_pcm_delay(pcm, &delay)) == 0 && delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(err, 0) << snd_strerror(err);
        EXPECT_LE(delay, 0);
    }

    // Compares every captured frame with what aired at its time.
    void check(const pcm_format& play, const pcm_format& cap, uint64_t want_aired, bool want_gap)
    {
        const recorded p = read_pcm(m_play_rec, play.bytes());
        const recorded c = read_pcm(m_cap_rec, cap.bytes());
        ASSERT_FALSE(p.bytes.empty());
        ASSERT_FALSE(c.bytes.empty());
        // Wire position w aired in capture frame w + offset: both on one grid.
        const int64_t offset = std::llround(static_cast<double>(p.t0 - c.t0) * 48000 / 1e9);
        ASSERT_GT(offset, 0) << "the capture started first";
        const uint64_t cap_frames = c.bytes.size() / cap.bytes();
        uint64_t aired_seen = 0, silent_between = 0;
        const bool play16 = play.format == SND_PCM_FORMAT_S16_LE, cap16 = cap.format == SND_PCM_FORMAT_S16_LE;
        uint64_t last_aired = 0;
        for (uint64_t f = 0; f < cap_frames; ++f) {
            const int64_t w = static_cast<int64_t>(f) - offset;
            // What aired at wire position w, if anything.
            const uint8_t* src = nullptr;
            if (w >= 0) {
                auto run = p.runs.upper_bound(static_cast<uint64_t>(w));
                if (run != p.runs.begin()) {
                    --run;
                    if (static_cast<uint64_t>(w) < run->first + run->second)
                        src = p.bytes.data() + static_cast<uint64_t>(w) * play.bytes();
                }
            }
            for (unsigned ch = 0; ch < cap.channels; ++ch) {
                int32_t want = 0, got = 0;
                if (src && ch < play.channels) {
                    if (play16) {
                        int16_t h;
                        std::memcpy(&h, src + 2 * ch, 2);
                        want = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(h)) << 16);
                    } else {
                        std::memcpy(&want, src + 4 * ch, 4);
                    }
                    if (cap16)
                        want = static_cast<int32_t>(static_cast<uint32_t>(want) & 0xFFFF0000u);
                }
                const uint8_t* at = c.bytes.data() + f * cap.bytes();
                if (cap16) {
                    int16_t h;
                    std::memcpy(&h, at + 2 * ch, 2);
                    got = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(h)) << 16);
                } else {
                    std::memcpy(&got, at + 4 * ch, 4);
                }
                ASSERT_EQ(got, want) << "capture frame " << f << " (wire position " << w << ") channel " << ch;
            }
            if (src) {
                ++aired_seen;
                last_aired = f;
            } else if (aired_seen > 0) {
                ++silent_between;
            }
        }
        // Everything aired was heard, once.
        EXPECT_EQ(aired_seen, want_aired);
        if (want_gap) {
            EXPECT_GT(silent_between - (cap_frames - 1 - last_aired), 0u) << "no silence between the two parts";
        }
    }

    vtemu::harness::temp_dir m_dir{"vtemu-cable"};
    std::string m_play_rec, m_cap_rec;
    snd_pcm_t* m_cap = nullptr;
    snd_pcm_t* m_play = nullptr;
};

// Reads the looped capture PCM until `stop`, then a little more.
class reader {
public:
    explicit reader(snd_pcm_t* pcm, unsigned frame_bytes) : m_pcm(pcm), m_fb(frame_bytes)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~reader() { finish(); }
    int finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_error;
    }

private:
    void run()
    {
        std::vector<uint8_t> buf(4800 * m_fb);
        while (!m_stop) {
            const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, buf.data(), 4800);
            if (n == -EAGAIN) {
                snd_pcm_wait(m_pcm, 20);
                continue;
            }
            if (n < 0) {
                m_error = static_cast<int>(n);
                return;
            }
        }
        // What the capture holds by the stop is read too: a reader the
        // machine kept waiting would otherwise miss the last frames aired
        // before it, which the capture did hear. Caught up once nothing is
        // left; the cable runs on, so the bound only guards a fault.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        snd_pcm_sframes_t n;
        while ((n = snd_pcm_readi(m_pcm, buf.data(), 4800)) > 0 && std::chrono::steady_clock::now() < until) {}
        if (n < 0 && n != -EAGAIN)
            m_error = static_cast<int>(n);
    }
    snd_pcm_t* m_pcm;
    unsigned m_fb;
    std::atomic<bool> m_stop{false};
    int m_error = 0;
    std::thread m_thread;
};

struct cable_case {
    const char* name;
    pcm_format play, cap;
};

TEST_F(AlsaCable, CaptureHearsEveryAiredFrameOnceAtItsBoardFrame)
{
    const cable_case cases[] = {
        {"S32 stereo to S32 stereo", {SND_PCM_FORMAT_S32_LE, 2}, {SND_PCM_FORMAT_S32_LE, 2}},
        {"S32 stereo to S16 with four channels", {SND_PCM_FORMAT_S32_LE, 2}, {SND_PCM_FORMAT_S16_LE, 4}},
        {"S16 four channels to S32 stereo", {SND_PCM_FORMAT_S16_LE, 4}, {SND_PCM_FORMAT_S32_LE, 2}},
    };
    for (const cable_case& k : cases) {
        SCOPED_TRACE(k.name);
        std::remove(m_play_rec.c_str());
        std::remove(m_cap_rec.c_str());
        ASSERT_NO_FATAL_FAILURE(open_cable(k.play, k.cap, 2000000));
        snd_pcm_t* cap = m_cap;
        snd_pcm_t* play = m_play;
        ASSERT_EQ(snd_pcm_start(cap), 0);
        reader r(cap, k.cap.bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A third of a second written before the start, so that it airs
        // without a gap on a loaded machine.
        write_words(play, k.play, 0, 16000);
        ASSERT_EQ(snd_pcm_start(play), 0);
        drain(play);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        snd_pcm_close(play);
        EXPECT_EQ(r.finish(), 0);
        snd_pcm_close(cap);
        check(k.play, k.cap, 16000, false);
    }
}

TEST_F(AlsaCable, AnUnderrunIsSilenceAndLaterFramesKeepTheirBoardFrames)
{
    const pcm_format f{SND_PCM_FORMAT_S32_LE, 2};
    ASSERT_NO_FATAL_FAILURE(open_cable(f, f, 2000000));
    snd_pcm_t* cap = m_cap;
    snd_pcm_t* play = m_play;
    ASSERT_EQ(snd_pcm_start(cap), 0);
    reader r(cap, f.bytes());
    write_words(play, f, 0, 4800);
    ASSERT_EQ(snd_pcm_start(play), 0);
    // 100 ms written, then nothing for 300 ms: the device plays silence and
    // keeps running; the next frames air where the stream then stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_words(play, f, 4800, 4800);
    drain(play);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Frames written but dropped before they aired never reach the cable.
    write_words(play, f, 9600, 48000);
    snd_pcm_drop(play);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    snd_pcm_close(play);
    EXPECT_EQ(r.finish(), 0);
    snd_pcm_close(cap);
    // The recording of the dropped write holds what aired of it before the
    // drop; the capture heard exactly the recorded frames.
    const recorded p = read_pcm(m_play_rec, f.bytes());
    uint64_t aired = 0;
    for (const auto& run : p.runs)
        aired += run.second;
    EXPECT_GE(aired, 9600u);
    EXPECT_LT(aired, 9600u + 48000u);
    check(f, f, aired, true);
}

TEST_F(AlsaCable, ALateReaderGetsItsOverrun)
{
    const pcm_format f{SND_PCM_FORMAT_S32_LE, 2};
    ASSERT_NO_FATAL_FAILURE(open_cable(f, f, 100000));
    snd_pcm_t* cap = m_cap;
    snd_pcm_t* play = m_play;
    write_words(play, f, 0, 24000);
    ASSERT_EQ(snd_pcm_start(play), 0);
    ASSERT_EQ(snd_pcm_start(cap), 0);
    std::vector<int32_t> buf(2 * 480);
    // Not read for longer than its 100 ms buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(snd_pcm_readi(cap, buf.data(), 480), -EPIPE);
    EXPECT_EQ(snd_pcm_state(cap), SND_PCM_STATE_XRUN);
    // Prepared again, it hears the playback on the wire. More is written
    // now, since on a loaded machine the first half second may have aired
    // before the capture starts again.
    ASSERT_EQ(snd_pcm_prepare(cap), 0);
    ASSERT_EQ(snd_pcm_start(cap), 0);
    write_words(play, f, 24000, 24000);
    int32_t heard = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heard == 0 && std::chrono::steady_clock::now() < until) {
        const snd_pcm_sframes_t n = snd_pcm_readi(cap, buf.data(), 480);
        if (n == -EAGAIN) {
            snd_pcm_wait(cap, 20);
            continue;
        }
        ASSERT_GT(n, 0) << snd_strerror(static_cast<int>(n));
        for (snd_pcm_sframes_t i = 0; i < n && heard == 0; ++i)
            heard = buf[2 * static_cast<size_t>(i)];
    }
    EXPECT_NE(heard, 0) << "the cable carries nothing after the overrun";
    EXPECT_EQ(heard & 0xFF, 0x10);
    snd_pcm_close(play);
    snd_pcm_close(cap);
}

}  // namespace
