#pragma once
// Small helpers shared by the test suites.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace vttest {

// "47 40 00 1a" or "4740001a" -> bytes; whitespace and ':' are ignored.
inline std::vector<std::uint8_t> hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':')
            continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            throw std::invalid_argument("bad hex digit in fixture");
        if (hi < 0)
            hi = v;
        else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd number of hex digits in fixture");
    return out;
}

inline std::string to_hex(const std::uint8_t* p, std::size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const std::vector<std::uint8_t>& v)
{
    return to_hex(v.data(), v.size());
}

inline std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A transport stream written by the ffmpeg command line from four lavfi
// sources (inputs 0 and 2 test pictures of `size`, 1 and 3 sine tones);
// `args` maps and encodes them. Empty when ffmpeg fails.
inline std::vector<std::uint8_t> make_ffmpeg_ts(const std::string& args, const std::string& size, double seconds)
{
    char dir[] = "/tmp/vt_ffmpeg_ts_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string out = std::string(dir) + "/out.ts";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error"
                            " -f lavfi -i testsrc=size=" +
                            size +
                            ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
                            " -f lavfi -i testsrc2=size=" +
                            size + ":rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 " + args + " -t " +
                            std::to_string(seconds) + " -f mpegts " + out;
    std::vector<std::uint8_t> ts;
    if (std::system(cmd.c_str()) == 0)
        ts = read_file(out);
    std::remove(out.c_str());
    rmdir(dir);
    return ts;
}

// Directory of third-party data kept beside the repository (read in place).
inline std::string shared_data(const std::string& rel)
{
    return std::string(VT_SHARED_DATA_DIR) + "/" + rel;
}

}  // namespace vttest
