// The harness that element tests share: folders that go away, a builder of
// configurations the emulator accepts, and a runner that stops what hangs.
#include <sys/stat.h>

#include <fstream>

#include "emu_fixture.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(Harness, TemporaryFolderGoesWithEverythingInIt)
{
    std::string path;
    {
        vtemu::harness::temp_dir dir("vtemu-harness");
        path = dir.path();
        ASSERT_TRUE(exists(path));
        ::mkdir(dir.file("sub").c_str(), 0700);
        std::ofstream(dir.file("sub/deep.bin")) << std::string(4096, 'x');
        std::ofstream(dir.file("top.txt")) << "x";
    }
    EXPECT_FALSE(exists(path));
}

TEST(Harness, BuilderWritesWhatTheParserReads)
{
    vtemu::harness::board_config cfg;
    cfg.drift_ppm(-30);
    cfg.slowdown(3);
    cfg.node("/dev/vtemu-h0", vtemu::kind::sdi_out_mplane).mode(11).record("/tmp/none.rec").at_slot(5, "stalled", "1");
    cfg.node("/dev/vtemu-h1", vtemu::kind::sdi_in_vbi).video("/dev/vtemu-h0").at_ms(100, "signal", "ENOLINK");
    vtemu::config parsed;
    std::string error;
    ASSERT_TRUE(vtemu::parse_config(cfg.text(), parsed, error)) << error << "\n" << cfg.text();
    EXPECT_EQ(parsed.drift_ppm, -30);
    EXPECT_EQ(parsed.slowdown, 3);
    ASSERT_EQ(parsed.nodes.size(), 2u);
    EXPECT_EQ(parsed.nodes[0].mode, 11);
    ASSERT_EQ(parsed.nodes[0].schedule.size(), 1u);
    EXPECT_FALSE(parsed.nodes[0].schedule[0].by_time);
    ASSERT_EQ(parsed.nodes[1].schedule.size(), 1u);
    EXPECT_TRUE(parsed.nodes[1].schedule[0].by_time);
    EXPECT_EQ(parsed.nodes[1].schedule[0].when, 100u);
    vtemu::harness::board_config bad;
    bad.node("/dev/vtemu-h0", vtemu::kind::sdi_in).mode(20);
    EXPECT_FALSE(bad.valid(&error));
    EXPECT_NE(error.find("'mode'"), std::string::npos);
}

TEST(Harness, CommandRunnerInterruptsAndReports)
{
    struct c {
        const char* command;
        int timeout_ms;
        bool timed_out;
        int exit_code;
        const char* says;
    } cases[] = {
        {"echo hello; exit 3", 5000, false, 3, "hello"},
        {"trap 'echo stopping; exit 0' INT; while true; do sleep 0.05; done", 300, true, 0, "stopping"},
        {"trap '' INT; sleep 30", 300, true, -1, ""},  // ignores the interrupt: killed after the grace
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        const auto r =
            vtemu::harness::run_command(k.command, {{"VT_HARNESS_PROBE", "1"}}, std::chrono::milliseconds(k.timeout_ms),
                                        std::chrono::milliseconds(500));
        EXPECT_EQ(r.timed_out, k.timed_out);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.output;
        EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
        EXPECT_LT(r.seconds, 20.0);
    }
}

}  // namespace
