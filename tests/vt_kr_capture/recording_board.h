#pragma once
// The boards of the capture tests that judge by the board's own records:
// both node kinds in one mode, each recording the input frames it
// completes (CLOCK_MONOTONIC times of their ends), its board clock running
// as fast or slow as asked.
#include <cstdlib>
#include <string>

#include "capture_fixture.h"
#include "tests/emulator/harness/vtemu_harness.h"

namespace captest {

// Sets an environment variable for a scope.
struct scoped_env {
    std::string name;
    scoped_env(const char* n, const std::string& value) : name(n) { setenv(n, value.c_str(), 1); }
    ~scoped_env() { unsetenv(name.c_str()); }
};

inline bool load_recording_board(const vtemu::harness::temp_dir& dir, int mode, long long ppm = 0)
{
    vtemu::harness::board_config cfg;
    if (ppm != 0)
        cfg.drift_ppm(ppm);
    cfg.node(kMplaneNode, vtemu::kind::sdi_in_mplane)
        .mode(mode)
        .record(dir.file("mplane.rec"))
        .record_picture(false)
        .record_input();
    cfg.node(kSeparateNode, vtemu::kind::sdi_in)
        .mode(mode)
        .record(dir.file("separate.rec"))
        .record_picture(false)
        .record_input();
    return cfg.load(dir);
}

// The record file of a node of that board.
inline std::string record_of(const vtemu::harness::temp_dir& dir, const char* node)
{
    return dir.file(std::string(node) == kMplaneNode ? "mplane.rec" : "separate.rec");
}

}  // namespace captest
