// Whole-process comparison of this parser with the libdvbpsi loop, the bare
// header scan, GStreamer's tsparse and ffmpeg's stream copy, on one file.
//
//   tsparser_compare [--file F.ts] [--programs N]... [--runs 5] [--chunk 65536] [--no-peers]
//                    [--also NAME=PROGRAM]...
//
// --also times another build of vt_tsparse_file (an older one, say) in the
// same rounds.
// Without --file, the 1 GB mux of each --programs count (6 by default) is
// made by ffmpeg in /tmp when missing.
//
// How it is fair: every program is a process of its own reading the same
// file, from the page cache (read once before timing), with read() in the
// same chunks (tsparse through filesrc blocksize; ffmpeg with its own I/O
// buffer, the one thing not set here). Each is rated by the CPU time the
// kernel accounts to it (user plus system, wait4), not by wall time, so a
// loaded machine costs each the same; the runs are interleaved round by round
// so that drift in load falls on all alike, and the median of the runs is
// taken. The parser, the libdvbpsi loop and the scan print what they did
// (ts_work.h); the driver checks that the parser and the loop gathered the
// same PES units with the same bytes and found the same continuity errors,
// and says so beside the figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ts_mux.h"

extern char** environ;

namespace {

struct Program {
    Program(std::string n, std::vector<std::string> a, bool o) : name(std::move(n)), argv(std::move(a)), own(o) {}
    std::string name;
    std::vector<std::string> argv;
    bool own;  // prints a ts_work line
    std::vector<double> cpu, user, sys;
    std::string work;  // the last work line printed
    bool failed = false;
};

std::string self_dir()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

bool on_path(const char* tool)
{
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

void warm(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {}
    close(fd);
}

// Runs one program with stdout to `out`; false when it could not run or failed.
bool time_one(Program& p, const std::string& out)
{
    std::vector<char*> argv;
    for (auto& a : p.argv)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    const double user = use.ru_utime.tv_sec + use.ru_utime.tv_usec * 1e-6;
    const double sys = use.ru_stime.tv_sec + use.ru_stime.tv_usec * 1e-6;
    p.user.push_back(user);
    p.sys.push_back(sys);
    p.cpu.push_back(user + sys);
    if (p.own) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.find("pes_units") != std::string::npos)
                p.work = line.substr(line.find(':') + 1);
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value of `key` in a work line.
unsigned long long field(const std::string& work, const std::string& key)
{
    std::istringstream in(work);
    std::string k;
    unsigned long long v = 0;
    while (in >> k >> v)
        if (k == key)
            return v;
    return 0;
}

void compare(const std::string& file, int runs, std::size_t chunk, bool peers,
             const std::vector<std::pair<std::string, std::string>>& also)
{
    const std::string dir = self_dir();
    const std::string c = std::to_string(chunk);
    std::vector<Program> progs;
    progs.emplace_back(Program{"vt parser", {dir + "/vt_tsparse_file", file, c}, true});
    progs.emplace_back(Program{"libdvbpsi loop", {dir + "/dvbpsi_tsparse_file", file, c}, true});
    progs.emplace_back(Program{"header scan", {dir + "/ts_header_scan", file, c}, true});
    progs.emplace_back(Program{"vt, no unit reader", {dir + "/vt_tsparse_file", file, c, "packets"}, true});
    for (const auto& a : also)
        progs.emplace_back(Program{a.first, {a.second, file, c}, true});
    if (peers && on_path("gst-launch-1.0"))
        progs.emplace_back(Program{"gst tsparse",
                                   {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "blocksize=" + c, "!",
                                    "tsparse", "!", "fakesink", "sync=false"},
                                   false});
    if (peers && on_path("ffmpeg"))
        progs.emplace_back(
            Program{"ffmpeg -c copy",
                    // Probing far enough to find every program's audio parameters.
                    {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-probesize", "100M",
                     "-analyzeduration", "20M", "-i", file, "-map", "0", "-c", "copy", "-f", "null", "-"},
                    false});

    warm(file);
    const std::string out = "/tmp/tsparser_compare_" + std::to_string(getpid()) + ".out";
    for (int r = 0; r < runs; ++r)
        for (Program& p : progs)
            if (!p.failed && !time_one(p, out)) {
                std::fprintf(stderr, "tsparser_compare: %s failed\n", p.name.c_str());
                p.failed = true;
            }
    unlink(out.c_str());

    const double mb = static_cast<double>(ts_mux::file_size(file)) / 1e6;
    const double vt = median(progs[0].cpu);
    std::printf("\n%s (%.0f MB, chunks of %zu bytes, median of %d runs, CPU = user + system)\n", file.c_str(), mb,
                chunk, runs);
    std::printf("%-20s %9s %9s %9s %11s %14s\n", "program", "CPU s", "user s", "sys s", "MB/CPU-s", "CPU / vt CPU");
    for (const Program& p : progs) {
        if (p.failed || p.cpu.empty())
            continue;
        const double cpu = median(p.cpu);
        std::printf("%-20s %9.3f %9.3f %9.3f %11.0f %13.2fx\n", p.name.c_str(), cpu, median(p.user), median(p.sys),
                    cpu > 0 ? mb / cpu : 0.0, vt > 0 ? cpu / vt : 0.0);
    }
    const std::string& a = progs[0].work;
    const std::string& b = progs[1].work;
    bool same = !a.empty() && !b.empty();
    for (const char* key : {"packets", "cc_errors", "pes_units", "pes_bytes", "pes_fold"})
        same = same && field(a, key) == field(b, key);
    std::printf("vt parser:%s\nlibdvbpsi loop:%s\nsame PES units, bytes and continuity errors: %s\n", a.c_str(),
                b.c_str(), same ? "yes" : "NO");
    const double scan = median(progs[2].cpu);
    const double dv = median(progs[1].cpu);
    if (vt > 0 && scan > 0 && dv > 0)
        std::printf("libdvbpsi loop / vt parser: %.2fx   vt parser / header scan: %.2fx\n", dv / vt, vt / scan);
    const double packets = median(progs[3].cpu);
    if (packets > 0 && scan > 0)
        std::printf("vt parser without a unit reader (as the ASI elements run it) / header scan: %.2fx\n",
                    packets / scan);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string file;
    std::vector<int> programs;
    int runs = 5;
    std::size_t chunk = 65536;
    bool peers = true;
    std::vector<std::pair<std::string, std::string>> also;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--file" && i + 1 < argc)
            file = argv[++i];
        else if (a == "--programs" && i + 1 < argc)
            programs.push_back(std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--chunk" && i + 1 < argc)
            chunk = std::max<std::size_t>(188, std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--no-peers")
            peers = false;
        else if (a == "--also" && i + 1 < argc && std::strchr(argv[i + 1], '='))
            also.emplace_back(std::string(argv[i + 1], std::strchr(argv[i + 1], '=')),
                              std::strchr(argv[i + 1], '=') + 1),
                ++i;
        else {
            std::fprintf(stderr,
                         "usage: %s [--file F.ts] [--programs N]... [--runs 5] [--chunk 65536] [--no-peers] "
                         "[--also NAME=PROGRAM]...\n",
                         argv[0]);
            return 2;
        }
    }
    if (!file.empty()) {
        compare(file, runs, chunk, peers, also);
        return 0;
    }
    if (programs.empty())
        programs.push_back(6);
    for (int n : programs) {
        if (n < 1 || !ts_mux::make(n)) {
            std::fprintf(stderr, "tsparser_compare: no mux of %d programs\n", n);
            return 1;
        }
        compare(ts_mux::path(n), runs, chunk, peers, also);
    }
    return 0;
}
