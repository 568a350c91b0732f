#pragma once
// The test mux of the parser benchmarks: a 4 s clip of noisy 720x576 MPEG-2
// video (about 100 Mbit/s) and MP2 audio written by ffmpeg, looped and mapped
// into a number of programs for about 1 GB in all. Made at run time in /tmp
// (never kept in the repository) and reused while it is there.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ts_mux {

constexpr std::size_t kTargetBytes = std::size_t(1) << 30;

inline std::string path(int programs)
{
    return "/tmp/vt_tsparse_bench_" + std::to_string(programs) + "p.ts";
}

inline std::size_t file_size(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

inline bool run(const std::string& cmd)
{
    std::fprintf(stderr, "ts_mux: %s\n", cmd.c_str());
    return std::system(cmd.c_str()) == 0;
}

// The mux of `programs` programs, made when missing; false when ffmpeg failed.
inline bool make(int programs)
{
    const std::string out = path(programs);
    if (file_size(out) > kTargetBytes * 9 / 10)
        return true;
    const std::string base = "/tmp/vt_tsparse_bench_base.ts";
    if (file_size(base) < (10u << 20) &&
        !run("ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i "
             "\"testsrc2=size=720x576:rate=25,noise=alls=60:allf=t\" -f lavfi -i sine=frequency=440:sample_rate=48000 "
             "-map 0:v -map 1:a -c:v mpeg2video -q:v 2 -c:a mp2 -b:a 192k -t 4 -f mpegts " +
             base + ".part && mv " + base + ".part " + base))
        return false;
    const double perProgramPerSecond = static_cast<double>(file_size(base)) / 4.0;
    const double seconds = static_cast<double>(kTargetBytes) / (perProgramPerSecond * programs);
    const int loops = static_cast<int>(seconds / 4.0) + 1;
    std::string cmd =
        "ffmpeg -nostdin -y -hide_banner -loglevel error -stream_loop " + std::to_string(loops) + " -i " + base;
    for (int i = 0; i < programs; ++i)
        cmd += " -map 0:v -map 0:a";
    cmd += " -c copy";
    if (programs > 1)
        for (int i = 0; i < programs; ++i)
            cmd += " -program program_num=" + std::to_string(i + 1) + ":st=" + std::to_string(2 * i) +
                   ":st=" + std::to_string(2 * i + 1);
    // Short service names: ffmpeg writes one SDT section of at most 1 KB.
    if (programs > 1)
        for (int i = 0; i < programs; ++i)
            cmd += " -metadata:p:" + std::to_string(i) + " service_name=s -metadata:p:" + std::to_string(i) +
                   " service_provider=p";
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", seconds);
    cmd += std::string(" -t ") + t + " -f mpegts " + out + ".part && mv " + out + ".part " + out;
    return run(cmd);
}

}  // namespace ts_mux
