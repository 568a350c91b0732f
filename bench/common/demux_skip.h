#pragma once
// The peer of a repeated-section skip: what GStreamer's and ffmpeg's
// demuxers do before they parse a section again. A section with the syntax
// indicator set is skipped when its table_id, table_id_extension,
// version_number and section_number are those of the last one taken (GStreamer
// keeps a seen-section map per subtable; ffmpeg a version per filter); the
// CRC is checked only for sections taken.
#include <cstddef>
#include <cstdint>

namespace vtbench {

class demux_skip {
public:
    // True when the section is a repeat to skip; otherwise remembers it.
    bool repeated(const std::uint8_t* s, std::size_t size)
    {
        if (size < 8 || !(s[1] & 0x80))
            return false;
        const std::uint32_t key =
            std::uint32_t(s[0]) << 24 | std::uint32_t(s[3]) << 16 | std::uint32_t(s[4]) << 8 | s[6];
        const std::uint8_t version = (s[5] >> 1) & 0x1F;
        if (m_valid && key == m_key && version == m_version)
            return true;
        m_valid = true;
        m_key = key;
        m_version = version;
        return false;
    }

private:
    bool m_valid = false;
    std::uint32_t m_key = 0;
    std::uint8_t m_version = 0;
};

}  // namespace vtbench
