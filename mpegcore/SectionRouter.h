#pragma once
// Where the parser's PSI/SI sections go: a table keyed by PID and table_id
// (a range of them) whose entries are the handlers that parse a section into
// its table and hand it on. The fixed PIDs' entries stay; those the PAT
// brings (its PMTs) are replaced when the PAT changes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mpegcore {

class CSectionRouter {
public:
    using handler = std::function<void(std::uint8_t* section, std::size_t size)>;

    // Sections of table_id first..last on `pid` go to `h`; a fixed entry
    // stays through clear_dynamic.
    void add(std::uint16_t pid, std::uint8_t first, std::uint8_t last, handler h, bool fixed = true);
    // Drops every entry that was not added as fixed.
    void clear_dynamic();
    // The handler of a section of `table_id` on `pid`; null when none.
    const handler* find(std::uint16_t pid, std::uint8_t table_id) const;
    // True when some entry takes sections of `pid`.
    bool routes(std::uint16_t pid) const;

private:
    struct entry {
        std::uint16_t pid;
        std::uint8_t first;
        std::uint8_t last;
        bool fixed;
        handler h;
    };
    std::vector<entry> m_entries;
};

}  // namespace mpegcore
