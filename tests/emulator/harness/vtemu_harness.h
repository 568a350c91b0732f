// Test harness for programs that run against the board emulator (target
// vt_emulator_harness; link it with vt_emulator and vt_emulator_wire):
//
//   vtemu::harness::temp_dir dir;                        // removed with its files
//   vtemu::harness::board_config cfg;
//   cfg.node("/dev/video100", vtemu::kind::sdi_out_mplane).mode(2).record(dir.file("out.rec"));
//   cfg.node("/dev/video200", vtemu::kind::sdi_in).mode(11).set("stall_after", 25);
//   ASSERT_TRUE(cfg.load(dir));                          // this process (linked emulator)
//   auto r = vtemu::harness::run_pipeline("v4l2src device=/dev/video200 ! fakesink", 2000ms);
//   auto played = vtemu::harness::played(vtemu::read_records(dir.file("out.rec")));
//
// gst-launch-1.0 and other programs run with the preloaded library through
// run_command(), which stops them after a time-out.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/emulator/vtemu_config.h"
#include "tests/emulator/vtemu_wire.h"

namespace vtemu {
namespace harness {

// Removes a folder and everything in it; true when it is gone. (Inline, as
// temp_dir: a program that links only the emulator can use both.)
inline bool remove_tree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(dir);
        }
        return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
}

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes.
class temp_dir {
public:
    explicit temp_dir(const std::string& prefix = "vtemu")
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        const char* made = mkdtemp(&tmpl[0]);
        m_path = made ? made : "";
    }
    ~temp_dir()
    {
        if (!m_path.empty())
            remove_tree(m_path);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A configuration file of the emulator, built node by node. Keys are the
// ones listed in vtemu.h; the typed setters cover the common ones.
class board_config {
public:
    // Starts a node; the setters that follow apply to it.
    board_config& node(const std::string& path, kind k);
    board_config& set(const std::string& key, const std::string& value);
    board_config& set(const std::string& key, long long value);
    board_config& mode(int m) { return set("mode", m); }
    board_config& video(const std::string& path) { return set("video", path); }
    board_config& clock(const std::string& name) { return set("clock", name); }
    board_config& record(const std::string& file) { return set("record", file); }
    board_config& record_picture(bool full = true) { return set("record_picture", full ? "full" : "none"); }
    board_config& record_input(bool on = true) { return set("record_input", on ? 1 : 0); }
    board_config& max_buffers(unsigned n) { return set("max_buffers", static_cast<long long>(n)); }
    board_config& signal(const std::string& state) { return set("signal", state); }
    // A change at a slot (from 1) or at a time since stream on.
    board_config& at_slot(uint64_t slot, const std::string& key, const std::string& value);
    board_config& at_ms(uint64_t ms, const std::string& key, const std::string& value);
    // Board-wide keys.
    board_config& log(const std::string& file);
    board_config& drift_ppm(long long ppm);
    // The board clock (pacing, counters, the paced ALSA device) runs `times`
    // slower than CLOCK_MONOTONIC: a slot of 20 ms lasts 20 x times ms. Gives
    // a client under a loaded machine or a sanitizer the time of a fast one.
    board_config& slowdown(long long times);

    std::string text() const;
    // Checks the text with the emulator's own parser; the error when it fails.
    bool valid(std::string* error = nullptr) const;
    // Writes the file into `dir` and returns its path.
    std::string write(const temp_dir& dir, const std::string& name = "board.conf") const;
    // Writes the file, points VT_EMULATOR_CONFIG at it and reloads the
    // emulator linked into this program; false while a node is still open.
    bool load(const temp_dir& dir, const std::string& name = "board.conf") const;

private:
    std::string m_board;
    std::vector<std::string> m_nodes;
};

// Records of a recorder file by what they hold.
std::vector<record> played(const std::vector<record>& all);    // fresh buffers
std::vector<record> repeated(const std::vector<record>& all);  // slots without one
std::vector<record> flagged(const std::vector<record>& all, uint32_t flags);

// Runs a shell command with extra environment, its output collected; it is
// interrupted (SIGINT) after `timeout` and killed when it does not end within
// `grace` after that.
struct command_result {
    int exit_code = -1;          // -1: killed or did not exit normally
    bool timed_out = false;      // the time-out interrupted it
    double seconds = 0;          // from start to exit
    double after_interrupt = 0;  // from the interrupt to its exit
    std::string output;          // standard output and error
};
command_result run_command(const std::string& command, const std::map<std::string, std::string>& env,
                           std::chrono::milliseconds timeout,
                           std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

// The environment that runs a program under the emulator: the configuration,
// the preloaded library (when `preload`), the test ALSA configuration and,
// when given, a plug-in path.
std::map<std::string, std::string> emulator_env(const std::string& config_file, bool preload = true,
                                                const std::string& plugin_path = "");

// Path of libvtemu.so, of the paced ALSA plug-in and of the test ALSA
// configuration, as this build made them.
std::string emulator_library();
std::string alsa_plugin_library();
std::string alsa_test_config();

// Runs a GStreamer pipeline in this process: PLAYING until end-of-stream,
// an error or `timeout`; at the time-out end-of-stream is sent to its sources (with
// `eos_at_timeout`) and, after `grace`, the pipeline is stopped anyway.
// The pipeline is then set to NULL and the time that took is measured.
struct pipeline_result {
    bool launched = false;
    bool eos = false;
    bool error = false;
    bool timed_out = false;
    std::string message;  // parse or error text
    double seconds = 0;   // PLAYING to end-of-stream, error or time-out
    double to_null = 0;   // the change to NULL
};
pipeline_result run_pipeline(const std::string& description, std::chrono::milliseconds timeout,
                             bool eos_at_timeout = true,
                             std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

}  // namespace harness
}  // namespace vtemu
