#pragma once
// One frame's VBI lines as a device hands them to the VANC writers: the
// first field's lines, then the second field's, one stride apart. Writers
// mark the lines they fill; the device blanks the others.
#include <cstddef>
#include <cstdint>

constexpr std::size_t MAX_VBI_LINES = 1024;

struct vt_vbi_data {
    bool m_bValid = false;
    std::uint8_t* m_pData = nullptr;
    std::size_t m_nSize = 0;
    std::size_t m_nStride = 0;
    std::size_t m_nLines[2] = {0, 0};
    bool m_bUsed[2][MAX_VBI_LINES] = {};

    // The line's memory, marked used; null for an invalid view, a field other
    // than 0 or 1, or a line the view does not hold (whole line inside the
    // view's bytes).
    std::uint8_t* get_line(int field, std::size_t line)
    {
        if (!m_bValid || m_pData == nullptr || field < 0 || field > 1 || line >= m_nLines[field] ||
            line >= MAX_VBI_LINES)
            return nullptr;
        const std::size_t row = field == 0 ? line : m_nLines[0] + line;
        if (m_nStride == 0 || row >= m_nSize / m_nStride)
            return nullptr;
        m_bUsed[field][line] = true;
        return m_pData + row * m_nStride;
    }
};
