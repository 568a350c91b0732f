#include "tests/emulator/harness/vtemu_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/emulator/vtemu.h"

namespace vtemu {
namespace harness {
namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// ------------------------------------------------------------ configuration

board_config& board_config::node(const std::string& path, kind k)
{
    m_nodes.push_back("[node " + path + "]\nkind = " + kind_name(k) + "\n");
    return *this;
}

board_config& board_config::set(const std::string& key, const std::string& value)
{
    const std::string line = key + " = " + value + "\n";
    if (m_nodes.empty())
        m_board += line;
    else
        m_nodes.back() += line;
    return *this;
}

board_config& board_config::set(const std::string& key, long long value)
{
    return set(key, std::to_string(value));
}

board_config& board_config::at_slot(uint64_t slot, const std::string& key, const std::string& value)
{
    return set("at", std::to_string(slot) + ", " + key + " = " + value);
}

board_config& board_config::at_ms(uint64_t ms, const std::string& key, const std::string& value)
{
    return set("at", std::to_string(ms) + "ms, " + key + " = " + value);
}

board_config& board_config::log(const std::string& file)
{
    m_board += "log = " + file + "\n";
    return *this;
}

board_config& board_config::drift_ppm(long long ppm)
{
    m_board += "drift_ppm = " + std::to_string(ppm) + "\n";
    return *this;
}

board_config& board_config::slowdown(long long times)
{
    m_board += "slowdown = " + std::to_string(times) + "\n";
    return *this;
}

std::string board_config::text() const
{
    std::string t = m_board;
    for (const auto& n : m_nodes)
        t += n;
    return t;
}

bool board_config::valid(std::string* error) const
{
    config cfg;
    std::string e;
    const bool ok = parse_config(text(), cfg, e);
    if (error)
        *error = e;
    return ok;
}

std::string board_config::write(const temp_dir& dir, const std::string& name) const
{
    const std::string path = dir.file(name);
    std::ofstream(path) << text();
    return path;
}

bool board_config::load(const temp_dir& dir, const std::string& name) const
{
    const std::string path = write(dir, name);
    setenv(VT_EMULATOR_CONFIG_ENV, path.c_str(), 1);
    return vtemu_reload() >= 0;
}

// ------------------------------------------------------------ records

std::vector<record> played(const std::vector<record>& all)
{
    std::vector<record> out;
    for (const auto& r : all)
        if (r.header.buffer >= 0)
            out.push_back(r);
    return out;
}

std::vector<record> repeated(const std::vector<record>& all)
{
    return flagged(all, record_repeat);
}

std::vector<record> flagged(const std::vector<record>& all, uint32_t flags)
{
    std::vector<record> out;
    for (const auto& r : all)
        if ((r.header.flags & flags) == flags)
            out.push_back(r);
    return out;
}

// ------------------------------------------------------------ processes

std::string emulator_library()
{
    return VT_HARNESS_EMULATOR_LIB;
}
std::string alsa_plugin_library()
{
    return VT_HARNESS_ALSA_PLUGIN;
}
std::string alsa_test_config()
{
    return VT_HARNESS_ALSA_CONFIG;
}

std::map<std::string, std::string> emulator_env(const std::string& config_file, bool preload,
                                                const std::string& plugin_path)
{
    std::map<std::string, std::string> env;
    env[VT_EMULATOR_CONFIG_ENV] = config_file;
    if (preload) {
        env["LD_PRELOAD"] = emulator_library();
        // A sanitizer-built emulator or plug-in needs its runtimes loaded first;
        // the programs it runs in are not ours, so their leaks are not looked for.
        const std::string runtimes = VT_HARNESS_SANITIZER_RUNTIMES;
        if (!runtimes.empty()) {
            env["LD_PRELOAD"] = runtimes + ":" + env["LD_PRELOAD"];
            env["ASAN_OPTIONS"] = "detect_leaks=0";
        }
    }
    env["ALSA_CONFIG_PATH"] = alsa_test_config();
    env["VT_ALSA_PLUGIN"] = alsa_plugin_library();
    if (!plugin_path.empty())
        env["GST_PLUGIN_PATH"] = plugin_path;
    return env;
}

command_result run_command(const std::string& command, const std::map<std::string, std::string>& env,
                           std::chrono::milliseconds timeout, std::chrono::milliseconds grace)
{
    command_result result;
    temp_dir dir("vtemu-run");
    const std::string out = dir.file("output");
    const auto start = clock_type::now();
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        setpgid(0, 0);
        // Plain system calls only between fork and exec.
        const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    int status = 0;
    bool done = false;
    clock_type::time_point interrupted{};
    bool killed = false;
    while (!done) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            done = true;
            break;
        }
        const auto now = clock_type::now();
        if (!result.timed_out && now - start >= timeout) {
            result.timed_out = true;
            interrupted = now;
            kill(-pid, SIGINT);
        } else if (result.timed_out && !killed && now - interrupted >= grace) {
            killed = true;
            kill(-pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.seconds = since(start);
    if (result.timed_out)
        result.after_interrupt = since(interrupted);
    result.exit_code = WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1;
    result.output = slurp(out);
    return result;
}

// ------------------------------------------------------------ pipelines

// End-of-stream to each source element, not through the pipeline: the
// pipeline's send_event holds its state lock while a live source waits for
// its streaming thread, and that thread may wait in a prerolled sink for the
// very PLAYING the pipeline cannot then reach (GStreamer deadlocks there
// when the first picture comes late). A source's own lock does not stop the
// sinks going to PLAYING.
static void send_eos_to_sources(GstElement* pipeline)
{
    GstIterator* it = gst_bin_iterate_sources(GST_BIN(pipeline));
    const auto send = [](const GValue* item, gpointer) {
        gst_element_send_event(GST_ELEMENT(g_value_get_object(item)), gst_event_new_eos());
    };
    // The walk starts again if the bin changed meanwhile; a source ignores a
    // second end-of-stream.
    while (gst_iterator_foreach(it, send, nullptr) == GST_ITERATOR_RESYNC)
        gst_iterator_resync(it);
    gst_iterator_free(it);
}

pipeline_result run_pipeline(const std::string& description, std::chrono::milliseconds timeout, bool eos_at_timeout,
                             std::chrono::milliseconds grace)
{
    pipeline_result result;
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    if (!pipeline || err) {
        result.message = err ? err->message : "no pipeline";
        if (err)
            g_error_free(err);
        if (pipeline)
            gst_object_unref(pipeline);
        return result;
    }
    result.launched = true;
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto start = clock_type::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    bool eos_sent = false;
    for (;;) {
        const auto elapsed = clock_type::now() - start;
        if (!result.timed_out && elapsed >= timeout) {
            result.timed_out = true;
            if (!eos_at_timeout)
                break;
            send_eos_to_sources(pipeline);
            eos_sent = true;
        }
        if (result.timed_out && (!eos_sent || elapsed >= timeout + grace))
            break;
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!msg)
            continue;
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
            result.eos = true;
        } else {
            GError* e = nullptr;
            gst_message_parse_error(msg, &e, nullptr);
            result.error = true;
            result.message = e ? e->message : "error";
            if (e)
                g_error_free(e);
        }
        gst_message_unref(msg);
        break;
    }
    result.seconds = since(start);
    const auto stop = clock_type::now();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    result.to_null = since(stop);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return result;
}

}  // namespace harness
}  // namespace vtemu
