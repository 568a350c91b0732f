#include "mpegcore/SectionRouter.h"

#include <algorithm>

namespace mpegcore {

void CSectionRouter::add(std::uint16_t pid, std::uint8_t first, std::uint8_t last, handler h, bool fixed)
{
    m_entries.push_back(entry{pid, first, last, fixed, std::move(h)});
}

void CSectionRouter::clear_dynamic()
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const entry& e) { return !e.fixed; }),
                    m_entries.end());
}

const CSectionRouter::handler* CSectionRouter::find(std::uint16_t pid, std::uint8_t table_id) const
{
    for (const entry& e : m_entries)
        if (e.pid == pid && table_id >= e.first && table_id <= e.last)
            return &e.h;
    return nullptr;
}

bool CSectionRouter::routes(std::uint16_t pid) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [pid](const entry& e) { return e.pid == pid; });
}

}  // namespace mpegcore
