#pragma once
// The board for the ASI playout tests: an emulator configuration written to a
// temporary folder that the fixture removes again, and the recorder's ASI
// symbol stream read back as packets.
#include <gtest/gtest.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/emulator/vtemu.h"
#include "tests/emulator/vtemu_wire.h"

namespace asitest {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// A temporary folder for one test, removed with everything in it. In memory
// where the machine has it: the recorder writes 675 KB for every buffer the
// board plays, from the thread that is playing.
class temp_folder {
public:
    temp_folder()
    {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/vt-asi-play-XXXXXX";
            if (const char* d = mkdtemp(&tmpl[0])) {
                m_path = d;
                break;
            }
        }
    }
    ~temp_folder()
    {
        if (!m_path.empty())
            nftw(m_path.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes the configuration and makes the emulator read it.
inline void load_board(const temp_folder& dir, const std::string& text)
{
    const std::string path = dir.path() + "/board.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    setenv(VT_EMULATOR_CONFIG_ENV, path.c_str(), 1);
    ASSERT_GE(vtemu_reload(), 0) << "a node is still open";
}

using vtemu::played_buffer;
using vtemu::read_played;

// A packet found on the wire at its absolute symbol position, counted over
// the played buffers from the first one.
struct wire_packet {
    std::uint64_t symbol = 0;
    std::vector<std::uint8_t> bytes;
};

// The 188-byte packets of the runs, joined across buffer boundaries. `bad`
// counts symbols that are neither data nor idle, `broken` runs that are no
// whole packet.
inline std::vector<wire_packet> wire_packets(const std::vector<played_buffer>& played, std::uint64_t symbols_per_buffer,
                                             std::size_t& bad, std::size_t& broken)
{
    broken = 0;
    std::vector<wire_packet> packets;
    for (auto& r : vtemu::decode_asi_buffers(played, symbols_per_buffer, bad)) {
        if (r.bytes.size() == 188 && r.bytes[0] == 0x47)
            packets.push_back({r.first_symbol, std::move(r.bytes)});
        else
            ++broken;
    }
    return packets;
}

}  // namespace asitest
