// The V4L2 project's own conformance suite, v4l2-compliance -s (package
// v4l-utils), on every node kind under the preloaded emulator. Every test
// passes but the few that ask for what this board's driver does otherwise;
// each is named here with its reason (and in the emulator's README).
#include <regex>
#include <set>
#include <sstream>

#include "emu_fixture.h"

using vtemu::harness::board_config;

namespace {

struct compliance_case {
    const char* name;
    vtemu::kind kind;
    int mode;
    const char* path;  // the node tested; a VBI node follows /dev/video170
    std::set<std::string> excepted;
};

// Interlaced multi-planar nodes carry one field a buffer and number frames:
// both fields of a frame share their sequence, as V4L2 documents for
// V4L2_FIELD_ALTERNATE and as the playout and capture elements count them;
// v4l2-compliance 1.22 wants every field numbered on.
const std::set<std::string> field_sequence = {"MMAP (no poll)", "MMAP (select)", "MMAP (epoll)"};
// A VBI node of an SDI input or output carries the lines of a digital
// timing, not of an analog TV standard: it offers no VIDIOC_G_STD.
const std::set<std::string> no_standard = {"VIDIOC_G_FMT", "VIDIOC_S_FMT"};
// The ASI input reports its signal through VIDIOC_QUERY_DV_TIMINGS, as the
// board's driver does, without offering timings of its own.
const std::set<std::string> asi_signal = {"VIDIOC_ENUM/G/S/QUERY_DV_TIMINGS"};

std::set<std::string> failed_tests(const std::string& output, int& total)
{
    std::set<std::string> failed;
    std::istringstream in(output);
    std::string line;
    const std::regex result(R"(^\s*test (.*): (OK|FAIL).*$)");
    total = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, result))
            continue;
        ++total;
        if (m[2] == "FAIL")
            failed.insert(m[1]);
    }
    return failed;
}

TEST(V4l2Compliance, EveryNodeKindPassesButTheNamedExceptions)
{
    if (std::system("command -v v4l2-compliance > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "v4l2-compliance (v4l-utils) is not installed";
#if defined(VT_EMULATOR_NO_PRELOAD)
    GTEST_SKIP() << "runs with the preloaded library, not in the sanitizer build";
#endif
    const compliance_case cases[] = {
        {"sdi-out interlaced", vtemu::kind::sdi_out, 2, "/dev/video170", {}},
        {"sdi-out-vbi", vtemu::kind::sdi_out_vbi, 11, "/dev/vbi170", no_standard},
        {"sdi-out-mplane progressive", vtemu::kind::sdi_out_mplane, 11, "/dev/video170", {}},
        {"sdi-out-mplane interlaced", vtemu::kind::sdi_out_mplane, 2, "/dev/video170", field_sequence},
        {"sdi-in progressive", vtemu::kind::sdi_in, 11, "/dev/video170", {}},
        {"sdi-in-vbi", vtemu::kind::sdi_in_vbi, 0, "/dev/vbi170", no_standard},
        {"sdi-in-mplane progressive", vtemu::kind::sdi_in_mplane, 6, "/dev/video170", {}},
        {"sdi-in-mplane interlaced", vtemu::kind::sdi_in_mplane, 0, "/dev/video170", field_sequence},
        {"asi-in", vtemu::kind::asi_in, 2, "/dev/video170", asi_signal},
        {"asi-out", vtemu::kind::asi_out, 2, "/dev/video170", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vtemu::harness::temp_dir dir;
        board_config cfg;
        const bool vbi = c.kind == vtemu::kind::sdi_out_vbi || c.kind == vtemu::kind::sdi_in_vbi;
        if (vbi) {
            cfg.node("/dev/video170", c.kind == vtemu::kind::sdi_out_vbi ? vtemu::kind::sdi_out : vtemu::kind::sdi_in)
                .mode(c.mode);
            cfg.node("/dev/vbi170", c.kind).video("/dev/video170");
        } else {
            cfg.node("/dev/video170", c.kind).mode(c.mode);
        }
        const auto r =
            vtemu::harness::run_command(std::string("v4l2-compliance -s -d ") + c.path,
                                        vtemu::harness::emulator_env(cfg.write(dir)), std::chrono::seconds(120));
        ASSERT_FALSE(r.timed_out) << r.output;
        int total = 0;
        const auto failed = failed_tests(r.output, total);
        EXPECT_GT(total, 40) << r.output;  // the streaming tests ran too
        EXPECT_EQ(failed, c.excepted) << r.output;
        EXPECT_EQ(r.exit_code == 0, c.excepted.empty()) << r.output;
    }
}

}  // namespace
