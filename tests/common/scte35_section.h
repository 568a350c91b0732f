#pragma once
// A SCTE-35 splice_insert made by GStreamer's MPEG-TS library (an oracle
// independent of ours), as the elements take it: a pointer field of 0, then
// the section.
#include <gst/mpegts/mpegts.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vttest {

inline std::vector<std::uint8_t> splice_insert_section(std::uint32_t event_id, std::uint64_t splice_time)
{
    gst_mpegts_initialize();
    GstMpegtsSCTESIT* sit = gst_mpegts_scte_splice_out_new(event_id, splice_time, 30 * GST_SECOND);
    GstMpegtsSection* section = gst_mpegts_section_from_scte_sit(sit, 500);
    gsize size = 0;
    guint8* data = gst_mpegts_section_packetize(section, &size);
    std::vector<std::uint8_t> out(size + 1, 0);
    std::memcpy(out.data() + 1, data, size);
    gst_mpegts_section_unref(section);
    return out;
}

}  // namespace vttest
