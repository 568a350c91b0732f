#pragma once
// Loads a board configuration into the emulator linked into a benchmark
// program: the text goes into a file in a folder of the program's own
// (removed with it at exit), which VT_EMULATOR_CONFIG then names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/emulator/vtemu.h"

namespace vtbench {

inline bool load_board_config(const std::string& text)
{
    struct folder {
        std::string dir, file;
        folder()
        {
            char tmpl[] = "/tmp/vt-bench-board-XXXXXX";
            if (const char* d = mkdtemp(tmpl)) {
                dir = d;
                file = dir + "/board.conf";
            }
        }
        ~folder()
        {
            if (dir.empty())
                return;
            std::remove(file.c_str());
            rmdir(dir.c_str());
        }
    };
    static folder where;
    if (where.dir.empty())
        return false;
    FILE* f = std::fopen(where.file.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written)
        return false;
    setenv(VT_EMULATOR_CONFIG_ENV, where.file.c_str(), 1);
    return vtemu_reload() >= 0;
}

}  // namespace vtbench
