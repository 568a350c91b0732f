#pragma once
// Event information section (EN 300 468, PID 0x0012: table_id 0x4E/0x4F
// present/following, 0x50-0x5F and 0x60-0x6F schedule).
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "mpegcore/BaseMpegTable.h"
#include "mpegcore/dvb_time.h"
#include "mpegcore/vtdescriptorlist.h"

namespace VTSDK {
// printf of one unsigned 64-bit value into a string; throws
// std::runtime_error("Error during formatting.") when the formatter fails.
std::string string_format(const std::string& format, std::uint64_t value);
}  // namespace VTSDK

namespace mpegcore {

// One event of the event loop, and the DVB time conversions.
class CEventInfo {
public:
    std::uint16_t event_id = 0;
    std::uint64_t start_time = 0;  // 40 bits: MJD + BCD hh mm ss (UTC); all ones is undefined
    std::uint32_t duration = 0;    // 24 bits: BCD hh mm ss; all ones is undefined
    std::uint8_t running_status = 0;
    std::uint8_t free_CA_mode = 0;
    // Writing sets it from the list.
    std::uint16_t descriptors_loop_length = 0;
    VTDescriptorList descriptors{e_ts_desc_type};

    CEventInfo() = default;
    virtual ~CEventInfo() = default;

    // False when the fixed fields are not all there or the descriptor loop
    // runs past the reader.
    bool read(ts_reader& reader);
    // Writes the event with descriptors_loop_length set from the list; false
    // when the writer runs out of room or the list is too long to describe.
    bool write(ts_writer& writer);
    void copyTo(CEventInfo* target) const;

    bool is_start_time_undefined() const { return is_undefined_dvb_time(start_time); }
    bool is_duration_undefined() const { return is_undefined_dvb_duration(duration); }

    static std::uint32_t time_to_duration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds)
    {
        return dvb_time_to_duration(hours, minutes, seconds);
    }
    static std::uint32_t sec_to_duration(std::uint32_t seconds) { return dvb_sec_to_duration(seconds); }
    // Seconds of a duration; -1 when undefined.
    static std::int64_t duration_to_sec(std::uint32_t d) { return dvb_duration_to_sec(d); }
    // kUndefinedDvbTime for a time outside the 16-bit MJD range.
    static std::uint64_t time_t_to_start_time(std::time_t t) { return dvb_time_t_to_start_time(t); }
    // -1 for the undefined time.
    static std::time_t start_time_to_time_t(std::uint64_t v) { return dvb_start_time_to_time_t(v); }
};

class CEIT : public CBaseMpegTable {
public:
    std::uint16_t service_id = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t version_number = 0;
    std::uint8_t current_next_indicator = 0;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
    std::uint16_t transport_stream_id = 0;
    std::uint16_t original_network_id = 0;
    std::uint8_t segment_last_section_number = 0;
    std::uint8_t last_table_id = 0;
    std::list<std::shared_ptr<CEventInfo>> eventInfo;
    std::uint32_t CRC = 0;

    // Five bytes up to last_section_number, six up to last_table_id, four of CRC.
    static constexpr std::uint16_t kMinSectionLength = 15;

    CEIT(unsigned char* buffer, std::size_t size);
    ~CEIT() override;

    void Clear() override;
    // False for an incomplete or short section, a bad CRC, or an event whose
    // descriptor loop runs past the section. Appends to eventInfo.
    bool read(ts_reader& reader) override;
    // Writes the whole section, CRC included, from the writer's position;
    // false when it does not fit or cannot be described.
    bool write(ts_writer& writer) override;
    // The same section in the table's own buffer; false (used size 0) when it
    // does not fit.
    bool RenderTable();
    void copyTo(CEIT* target) const;

    std::uint16_t calc_section_length() override;

private:
    bool describable() const;
};

template <>
struct table_capacity<CEIT> {
    static constexpr std::size_t value = 4096;
};

}  // namespace mpegcore
