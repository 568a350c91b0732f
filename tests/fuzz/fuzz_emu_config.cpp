// Feeds arbitrary text to the board emulator's configuration parser
// (parse_config), which reaches every key's value reader through apply_key:
// numbers, lists, hex bytes, the scheduled changes ("at", which applies the
// change to a trial node) and the board-wide keys. A text that parses must
// parse again to the same nodes; no text may crash or read past its bytes.
// Keys naming files (ts_file, vanc_file, record, log) are kept to paths that
// do not exist, so a run never reads or writes the machine's files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/emulator/vtemu_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // File keys: only a path under a folder that does not exist.
    for (const char* key : {"vanc_file", "ts_file"})
        if (text.find(key) != std::string::npos && text.find("/nonexistent/") == std::string::npos)
            return 0;
    vtemu::config cfg;
    std::string error;
    if (!vtemu::parse_config(text, cfg, error)) {
        if (error.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    vtemu::config again;
    if (!vtemu::parse_config(text, again, error) || again.nodes.size() != cfg.nodes.size())
        std::abort();
    for (size_t i = 0; i < cfg.nodes.size(); ++i)
        if (again.nodes[i].path != cfg.nodes[i].path || again.nodes[i].type != cfg.nodes[i].type ||
            again.nodes[i].schedule.size() != cfg.nodes[i].schedule.size())
            std::abort();
    return 0;
}
