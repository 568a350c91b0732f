// Clients nobody here wrote, run against the emulator through LD_PRELOAD:
// v4l2-ctl lists, configures and streams the nodes; gst-inspect-1.0 scans
// plug-ins exactly as without the library. Preloading is left out of the
// sanitizer build (the sanitizer runtime must come first there).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "emu_fixture.h"
#include "tests/emulator/vtemu_content.h"
#include "tests/emulator/vtemu_modes.h"
#include "tests/emulator/vtemu_wire.h"

namespace {

#if defined(VT_EMULATOR_NO_PRELOAD)
constexpr bool preload_works = false;
#else
constexpr bool preload_works = true;
#endif

bool have(const char* tool)
{
    const std::string cmd = std::string("command -v ") + tool + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Preloaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!preload_works)
            GTEST_SKIP() << "LD_PRELOAD proofs do not run in the sanitizer build";
        if (!have("v4l2-ctl"))
            GTEST_SKIP() << "v4l2-ctl (v4l-utils) is not installed";
        m_dir = emutest::temp_dir();
    }

    void write_config(const std::string& text)
    {
        m_config = m_dir + "/proof.conf";
        std::ofstream(m_config) << text;
    }

    // Runs a command with the emulator preloaded; returns its exit status and
    // fills its standard output and error.
    int run(const std::string& command, std::string& out)
    {
        const std::string file = m_dir + "/proof.out";
        const std::string cmd = "env " VT_EMULATOR_CONFIG_ENV "=" + m_config + " LD_PRELOAD=" VT_EMULATOR_LIB " " +
                                command + " > " + file + " 2>&1";
        const int r = std::system(cmd.c_str());
        out = slurp(file);
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }

    std::string m_dir;
    std::string m_config;
};

TEST_F(Preloaded, V4l2CtlListsEveryNodeKindWithItsFormat)
{
    write_config("[node /dev/vtemu-p0]\nkind = sdi-out\n[node /dev/vtemu-p1]\nkind = sdi-out-mplane\n"
                 "[node /dev/vtemu-p2]\nkind = sdi-in\n[node /dev/vtemu-p3]\nkind = sdi-in-mplane\n"
                 "[node /dev/vtemu-p4]\nkind = asi-in\n[node /dev/vtemu-p5]\nkind = asi-out\n"
                 "[node /dev/vbi-p6]\nkind = sdi-in-vbi\nvideo = /dev/vtemu-p2\n");
    struct c {
        const char* path;
        const char* format;
        const char* caps;
    } cases[] = {
        {"/dev/vtemu-p0", "'UYVY'", "Video Output"},     {"/dev/vtemu-p1", "'VTC8'", "Video Output Multiplanar"},
        {"/dev/vtemu-p2", "'UYVY'", "Video Capture"},    {"/dev/vtemu-p3", "'VTC8'", "Video Capture Multiplanar"},
        {"/dev/vtemu-p4", "'MPEG'", "Video Capture"},    {"/dev/vtemu-p5", "'VTRA'", "Video Output"},
        {"/dev/vbi-p6", "Sampling Rate", "VBI Capture"},
    };
    for (const auto& k : cases) {
        std::string out;
        ASSERT_EQ(run(std::string("v4l2-ctl -d ") + k.path + " --all", out), 0) << out;
        EXPECT_NE(out.find("Driver name      : vtemu"), std::string::npos) << out;
        EXPECT_NE(out.find(k.format), std::string::npos) << k.path << "\n" << out;
        EXPECT_NE(out.find(k.caps), std::string::npos) << k.path << "\n" << out;
    }
}

TEST_F(Preloaded, V4l2CtlSetsAndReadsDvTimings)
{
    write_config("[node /dev/vtemu-p0]\nkind = sdi-out\nmode = 2\n");
    struct c {
        int index;
        const char* expect;
    } cases[] = {{4, "Active width: 1920"},
                 {13, "framerate is reduced by 1/1.001"},
                 {0, "Active height: 576"},
                 {14, "Active width: 3840"}};
    for (const auto& k : cases) {
        std::string out;
        const std::string cmd =
            "v4l2-ctl -d /dev/vtemu-p0 --set-dv-bt-timings index=" + std::to_string(k.index) + " --get-dv-timings";
        ASSERT_EQ(run(cmd, out), 0) << out;
        EXPECT_NE(out.find(k.expect), std::string::npos) << out;
    }
}

TEST_F(Preloaded, V4l2CtlCapturesNumberedFramesFromAnInput)
{
    write_config("[node /dev/vtemu-p2]\nkind = sdi-in\nmode = 0\n");
    const std::string file = m_dir + "/capture.uyvy";
    std::string out;
    ASSERT_EQ(run("v4l2-ctl -d /dev/vtemu-p2 --stream-mmap=8 --stream-count=12 --stream-to=" + file, out), 0) << out;
    const std::string data = slurp(file);
    const size_t frame = 720 * 576 * 2;
    ASSERT_EQ(data.size(), 12 * frame);
    // Frames carry their board sequence from 1; a slow writer may lose some,
    // never reorder them. Row 1 (the second field's first line) is marked too.
    uint32_t last = 0;
    for (size_t i = 0; i < 12; ++i) {
        const auto* pic = reinterpret_cast<const uint8_t*>(data.data()) + i * frame;
        uint32_t top = 0, bottom = 0;
        ASSERT_TRUE(vtemu::read_marker(pic, 720, top)) << i;
        ASSERT_TRUE(vtemu::read_marker(pic + 1440, 720, bottom)) << i;
        EXPECT_EQ(top & 1u, 0u) << i;
        EXPECT_EQ(bottom, top | 1u) << i;
        if (i == 0)
            EXPECT_EQ(top >> 1, 1u);
        else
            EXPECT_GT(top >> 1, last) << i;
        last = top >> 1;
    }
}

TEST_F(Preloaded, V4l2CtlPlaysToAnOutputAndTheRecorderShowsTheModesRate)
{
    const std::string rec = m_dir + "/play.rec";
    std::remove(rec.c_str());
    write_config("[node /dev/vtemu-p0]\nkind = sdi-out\nmode = 12\nrecord = " + rec + "\n");
    // Five frames, each marked with its number, played in a loop.
    const size_t frame = 1920 * 1080 * 2;
    std::string frames(5 * frame, '\0');
    for (uint32_t i = 0; i < 5; ++i) {
        auto* row = reinterpret_cast<uint8_t*>(&frames[i * frame]);
        vtemu::draw_marker(row, 1920, 100 + i);
    }
    const std::string src = m_dir + "/frames.uyvy";
    std::ofstream(src, std::ios::binary) << frames;
    std::string out;
    ASSERT_EQ(
        run("v4l2-ctl -d /dev/vtemu-p0 --stream-out-mmap=3 --stream-count=15 --stream-loop --stream-from=" + src, out),
        0)
        << out;
    const auto records = vtemu::read_records(rec);
    std::vector<const vtemu::record*> played;
    for (const auto& r : records)
        if (r.header.buffer >= 0)
            played.push_back(&r);
    ASSERT_GE(played.size(), 12u);
    // Played in order, one per period of 29.97 Hz (1001/30000 s: the exact
    // tick times, no measured interval).
    const vtemu::period p = vtemu::frame_period(vtemu::mode_timings(12).bt);
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_TRUE(played[i]->header.flags & vtemu::record_marker) << i;
        EXPECT_EQ(played[i]->header.marker, 100 + i % 5) << i;
        if (i > 0) {
            const uint64_t slots = played[i]->header.slot - played[i - 1]->header.slot;
            const uint64_t dt = played[i]->header.time_ns - played[i - 1]->header.time_ns;
            EXPECT_NEAR(static_cast<double>(dt), static_cast<double>(slots * p.num) / static_cast<double>(p.den), 1.0)
                << i;
        }
    }
    EXPECT_NEAR(1e9 * static_cast<double>(p.den) / static_cast<double>(p.num), 30000.0 / 1001.0, 1e-9);
}

TEST_F(Preloaded, GstInspectScansPluginsAsWithoutTheLibrary)
{
    if (!have("gst-inspect-1.0"))
        GTEST_SKIP() << "gst-inspect-1.0 is not installed";
    write_config("[node /dev/vtemu-p0]\nkind = sdi-out\n");
    // Fresh registries, so each run scans every plug-in itself.
    const std::string plain = "env GST_REGISTRY=" + m_dir + "/reg-plain.bin gst-inspect-1.0";
    const std::string loaded = "GST_REGISTRY=" + m_dir + "/reg-loaded.bin gst-inspect-1.0";
    std::remove((m_dir + "/reg-plain.bin").c_str());
    std::remove((m_dir + "/reg-loaded.bin").c_str());
    for (const std::string args : {"", " coreelements", " videotestsrc"}) {
        const std::string file = m_dir + "/plain.out";
        const int r = std::system((plain + args + " > " + file + " 2>&1").c_str());
        const std::string expected = slurp(file);
        std::string out;
        EXPECT_EQ(run(loaded + args, out), WIFEXITED(r) ? WEXITSTATUS(r) : -1) << args;
        EXPECT_EQ(out, expected) << args;
    }
}

TEST_F(Preloaded, GstreamerV4l2ElementsCaptureAndPlayThroughTheEmulator)
{
    if (!have("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const std::string rec = m_dir + "/v4l2sink.rec";
    std::remove(rec.c_str());
    write_config("[node /dev/vtemu-p2]\nkind = sdi-in\nmode = 11\n[node /dev/vtemu-p0]\nkind = sdi-out\nmode = 11\n"
                 "max_buffers = 4\nrecord = " +
                 rec + "\n");
    std::string out;
    // v4l2src hands a duplicate of the node's descriptor to its buffer pool.
    ASSERT_EQ(run("gst-launch-1.0 v4l2src device=/dev/vtemu-p2 num-buffers=10 ! fakesink", out), 0) << out;
    EXPECT_NE(out.find("Got EOS"), std::string::npos) << out;
    ASSERT_EQ(
        run("gst-launch-1.0 videotestsrc num-buffers=10 ! "
            "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1 ! v4l2sink sync=false device=/dev/vtemu-p0",
            out),
        0)
        << out;
    size_t played = 0;
    for (const auto& r : vtemu::read_records(rec))
        if (r.header.buffer >= 0) {
            ++played;
            EXPECT_EQ(r.header.width, 1920u);
        }
    // Unsynchronised, the sink waits for played buffers once its (at most 4)
    // buffers are queued; only the last ones may not air before it stops.
    EXPECT_GE(played, 6u);
}

TEST_F(Preloaded, OrdinaryToolsSeeOrdinaryFiles)
{
    write_config("[node /dev/vtemu-p0]\nkind = sdi-out\n");
    const std::string file = m_dir + "/ordinary.txt";
    std::ofstream(file) << "just a file\n";
    std::string out;
    ASSERT_EQ(run("cat " + file, out), 0);
    EXPECT_EQ(out, "just a file\n");
    ASSERT_EQ(run("stat -c %F " + file, out), 0);
    EXPECT_EQ(out, "regular file\n");
}

}  // namespace
