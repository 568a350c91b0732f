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

// One played buffer of the recording.
struct played_buffer {
    std::uint64_t slot = 0;             // tick since stream on, from 1
    bool repeat = false;                // the hardware had no fresh buffer
    std::vector<std::uint8_t> symbols;  // packed 10-bit symbols
};

inline std::vector<played_buffer> read_played(const std::string& record)
{
    std::vector<played_buffer> out;
    for (auto& r : vtemu::read_records(record)) {
        played_buffer b;
        b.slot = r.header.slot;
        b.repeat = (r.header.flags & vtemu::record_repeat) != 0;
        auto it = r.blobs.find(vtemu::blob_type::asi_symbols);
        if (it != r.blobs.end())
            b.symbols = std::move(it->second);
        out.push_back(std::move(b));
    }
    return out;
}

// A packet found on the wire at its absolute symbol position, counted over
// the played buffers from the first one.
struct wire_packet {
    std::uint64_t symbol = 0;
    std::vector<std::uint8_t> bytes;
};

// Joins runs that continue across a buffer boundary (a run ending on the
// last symbol followed by one starting at symbol 0), then keeps the
// 188-byte packets. `bad` counts symbols that are neither data nor idle.
inline std::vector<wire_packet> wire_packets(const std::vector<played_buffer>& played, std::uint64_t symbols_per_buffer,
                                             std::size_t& bad, std::size_t& broken)
{
    std::vector<wire_packet> runs;
    bad = 0;
    broken = 0;
    std::uint64_t first_slot = played.empty() ? 0 : played.front().slot;
    bool open_end = false;
    for (const auto& b : played) {
        const std::uint64_t base = (b.slot - first_slot) * symbols_per_buffer;
        std::size_t nbad = 0;
        auto r = vtemu::decode_asi(b.symbols.data(), b.symbols.size(), nbad);
        bad += nbad;
        bool first = true;
        for (auto& run : r) {
            if (first && open_end && run.first_symbol == 0 && !runs.empty() &&
                runs.back().symbol + runs.back().bytes.size() == base) {
                runs.back().bytes.insert(runs.back().bytes.end(), run.bytes.begin(), run.bytes.end());
            } else {
                runs.push_back({base + run.first_symbol, std::move(run.bytes)});
            }
            first = false;
        }
        open_end = !runs.empty() && runs.back().symbol + runs.back().bytes.size() == base + symbols_per_buffer;
    }
    std::vector<wire_packet> packets;
    for (auto& r : runs) {
        if (r.bytes.size() == 188 && r.bytes[0] == 0x47)
            packets.push_back(std::move(r));
        else
            ++broken;
    }
    return packets;
}

}  // namespace asitest
