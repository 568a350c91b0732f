#pragma once
// Helpers of the ASI capture tests: GStreamer set up once with the element
// registered in-process, emulator configurations in a private temporary
// folder, and transport stream builders.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/vtemu.h"

extern "C" void gst_plugin_vtasicapture_register(void);

namespace asitest {

using Bytes = std::vector<std::uint8_t>;

inline void init_gst()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_plugin_vtasicapture_register();
    });
}

// A folder of this process's own, removed with the object.
class temp_dir {
public:
    temp_dir()
    {
        char tmpl[] = "/tmp/vt_asi_cap_XXXXXX";
        const char* d = mkdtemp(tmpl);
        m_path = d ? d : "";
    }
    ~temp_dir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void write_file(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// Writes the emulator configuration and makes the emulator read it.
inline void load_emulator(const temp_dir& dir, const std::string& text)
{
    const std::string path = dir.file("board.conf");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    setenv(VT_EMULATOR_CONFIG_ENV, path.c_str(), 1);
    ASSERT_GE(vtemu_reload(), 0) << "an emulated node is still open";
}

// The ASI bit rate that fills every 20 ms block with exactly `packets`
// packets of 188 bytes.
inline std::uint64_t bitrate_for(unsigned packets)
{
    return static_cast<std::uint64_t>(packets) * 188u * 8u * 50u;
}

// One 188-byte packet: header, optional adaptation field, payload filler.
struct packet_spec {
    std::uint16_t pid = 0x100;
    std::uint8_t cc = 0;
    std::uint8_t afc = 1;        // 1 payload only, 2 adaptation only, 3 both
    bool discontinuity = false;  // discontinuity_indicator in the adaptation field
    bool pusi = false;
    std::uint8_t fill = 0xA5;
};

inline Bytes make_packet(const packet_spec& s)
{
    Bytes p(188, s.fill);
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((s.pusi ? 0x40 : 0) | ((s.pid >> 8) & 0x1F));
    p[2] = static_cast<std::uint8_t>(s.pid & 0xFF);
    const std::uint8_t afc = s.discontinuity && s.afc == 1 ? 3 : s.afc;
    p[3] = static_cast<std::uint8_t>((afc << 4) | (s.cc & 0x0F));
    if (afc & 2) {
        // Adaptation-only: the field fills the packet; else a short one.
        p[4] = afc == 2 ? 183 : 1;
        p[5] = s.discontinuity ? 0x80 : 0x00;
        for (std::size_t i = 6; i < 5u + p[4]; ++i)
            p[i] = 0xFF;
    }
    return p;
}

inline void append(Bytes& out, const Bytes& b)
{
    out.insert(out.end(), b.begin(), b.end());
}

// Bytes that never hold the sync byte, so no lock can start inside them.
inline Bytes garbage(std::size_t n, std::uint32_t seed = 12345)
{
    Bytes g(n);
    for (auto& b : g) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
        if (b == 0x47)
            b = 0x46;
    }
    return g;
}

// 188-byte packets made 204-byte ones: 16 bytes of (pretend) parity after each.
inline Bytes to_204(const Bytes& ts188, std::uint32_t seed = 777)
{
    Bytes out;
    out.reserve(ts188.size() / 188 * 204);
    for (std::size_t at = 0; at + 188 <= ts188.size(); at += 188) {
        out.insert(out.end(), ts188.begin() + static_cast<std::ptrdiff_t>(at),
                   ts188.begin() + static_cast<std::ptrdiff_t>(at + 188));
        append(out, garbage(16, seed + static_cast<std::uint32_t>(at)));
    }
    return out;
}

// Third-party data beside the checkout (read in place); a checkout kept
// elsewhere names the folder in VT_SHARED_DATA_DIR.
inline std::string shared_data_file(const std::string& rel)
{
    const std::string beside = std::string(VT_SHARED_DATA_DIR) + "/" + rel;
    if (std::filesystem::exists(beside))
        return beside;
    const char* dir = std::getenv("VT_SHARED_DATA_DIR");
    return dir ? std::string(dir) + "/" + rel : beside;
}

// Polls `done` until it holds or the time-out passes (generous: the
// machine is shared).
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace asitest
