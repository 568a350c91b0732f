// The capture element's SCTE-104 log line for arbitrary messages: either a
// multiple operation message read from the input's bytes, or one built
// straight from them (any time type, any operation id on any operation
// class, empty slots), as an automation system or a damaged line may hand
// them over. Input: the line number, a mode byte (bit 0: build), then the
// message bytes or the build description.
//
// Reaches: mom_to_text, timestamp_to_text.
//
// Checks: the line reads back: its prefix and line number, the time stamp
// (type and each number of its fields), num_ops, and for each operation
// either a known name or the splice request's fields with their values;
// nothing else is in the line, and every character is printable.
#include "vt_kr_capture/vt_scte104_text.h"
#include "tests/fuzz/fixups.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace mpegcore;

namespace {

using fuzzfix::check;

// A cursor over the text that takes expected pieces and decimal numbers.
struct Text {
    const std::string& s;
    std::size_t at = 0;

    bool take(const std::string& piece)
    {
        if (s.compare(at, piece.size(), piece) != 0)
            return false;
        at += piece.size();
        return true;
    }
    // A decimal number, no sign, no leading zero unless it is 0.
    bool number(unsigned long long& v)
    {
        const std::size_t from = at;
        v = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - from < 20)
            v = v * 10 + unsigned(s[at++] - '0');
        return at > from && (s[from] != '0' || at == from + 1);
    }
    bool field(const std::string& name, unsigned long long want)
    {
        unsigned long long v;
        return take(name) && number(v) && v == want;
    }
};

void check_timestamp(const scte104_timestamp_t& ts)
{
    const std::string s = timestamp_to_text(ts);
    Text t{s};
    check(t.field("time_type=", ts.time_type) && t.take(", "));
    switch (ts.time_type) {
    case 1:
        check(t.field("", ts.time.utc.UTC_seconds) && t.field(":", ts.time.utc.UTC_microseconds));
        break;
    case 2:
        check(t.field("", ts.time.vitc.hours) && t.field(":", ts.time.vitc.minutes) &&
              t.field(":", ts.time.vitc.seconds) && t.field(":", ts.time.vitc.frames));
        break;
    case 3:
        check(t.field("", ts.time.gpi.GPI_number) && t.field(":", ts.time.gpi.GPI_edge));
        break;
    default:
        check(t.take("Unknown timestamp"));
        break;
    }
    check(t.at == s.size());
}

const char* const kNames[] = {
    " klvanc_time_signal_request_data ",
    " klvanc_insert_descriptor_request_data ",
    " klvanc_dtmf_descriptor_request_data ",
    " klvanc_avail_descriptor_request_data ",
    " klvanc_segmentation_descriptor_request_data ",
    " klvanc_proprietary_command_request_data ",
    " klvanc_tier_data ",
    " klvanc_time_descriptor_data ",
    "unknown message ",
};

void check_line(unsigned line, const scte104_multiple_operation_message& m)
{
    const std::string s = mom_to_text(line, m);
    for (char c : s)
        check(c >= 0x20 && c < 0x7F);
    Text t{s};
    check(t.field("SCTE-104: [line=", line) && t.take("], "));
    if (m.timestamp.time_type != 0) {
        check_timestamp(m.timestamp);
        check(t.take("[timestamp=" + timestamp_to_text(m.timestamp) + "], "));
    }
    check(t.field("[num_ops=", m.num_ops) && t.take("], "));
    for (const auto& op : m.opIDs) {
        if (!op)
            continue;
        const auto* sr = dynamic_cast<const scte104_splice_request_data*>(op.get());
        if (sr && op->opID == scte104_opID::splice_request) {
            check(t.field(" splice_request_data splice_insert_type=", sr->splice_insert_type) &&
                  t.field(", splice_event_id=", sr->splice_event_id) &&
                  t.field(", unique_program_id=", sr->unique_program_id) &&
                  t.field(", pre_roll_time=", sr->pre_roll_time) && t.field(", brk_duration=", sr->break_duration) &&
                  t.field(", avail_num=", sr->avail_num) && t.field(", avails_expected=", sr->avails_expected) &&
                  t.field(", auto_return_flag=", sr->auto_return_flag));
            continue;
        }
        bool named = false;
        for (const char* name : kNames)
            named = named || t.take(name);
        check(named);
    }
    check(t.at == s.size());
}

// Reads n bytes big-endian from the description, zeros past its end.
struct Bytes {
    const std::uint8_t* p;
    std::size_t n, at = 0;
    std::uint64_t get(int k)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < k; ++i)
            v = v << 8 | (at < n ? p[at++] : 0);
        return v;
    }
};

// A message built from the description: time type and its six bytes, then
// per operation a class selector, an id and the splice request's fields.
void build(unsigned line, const std::uint8_t* data, std::size_t size)
{
    Bytes b{data, size};
    scte104_multiple_operation_message m;
    m.timestamp.time_type = static_cast<std::uint8_t>(b.get(1));
    m.timestamp.time.utc.UTC_seconds = static_cast<std::uint32_t>(b.get(4));
    m.timestamp.time.utc.UTC_microseconds = static_cast<std::uint16_t>(b.get(2));
    m.num_ops = static_cast<std::uint8_t>(b.get(1));
    while (b.at < b.n && m.opIDs.size() < 300) {
        const unsigned kind = static_cast<unsigned>(b.get(1)) % 8;
        const auto id = static_cast<std::uint16_t>(b.get(2));
        std::shared_ptr<scte104_multiple_message_t> op;
        switch (kind) {
        case 0: {
            auto sr = std::make_shared<scte104_splice_request_data>();
            sr->splice_insert_type = static_cast<std::uint8_t>(b.get(1));
            sr->splice_event_id = static_cast<std::uint32_t>(b.get(4));
            sr->unique_program_id = static_cast<std::uint16_t>(b.get(2));
            sr->pre_roll_time = static_cast<std::uint16_t>(b.get(2));
            sr->break_duration = static_cast<std::uint16_t>(b.get(2));
            sr->avail_num = static_cast<std::uint8_t>(b.get(1));
            sr->avails_expected = static_cast<std::uint8_t>(b.get(1));
            sr->auto_return_flag = static_cast<std::uint8_t>(b.get(1));
            op = sr;
            break;
        }
        case 1:
            op = std::make_shared<scte104_time_signal_request_data>();
            break;
        case 2:
            op = std::make_shared<scte104_insert_DTMF_descriptor_request_data>();
            break;
        case 3:
            op = std::make_shared<scte104_insert_avail_descriptor_request_data>();
            break;
        case 4:
            op = std::make_shared<scte104_insert_segmentation_descriptor_request_data>();
            break;
        case 5:
            op = std::make_shared<scte104_insert_time_descriptor>();
            break;
        default:
            break;  // an empty slot
        }
        if (op)
            op->opID = id;
        m.opIDs.push_back(op);
    }
    check_line(line, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Line numbers up to the largest an unsigned int holds.
    const unsigned line = data[0] == 0xFF ? 0xFFFFFFFFu : data[0] * 7u;
    const bool built = data[1] & 1;
    data += 2;
    size -= 2;
    if (built) {
        build(line, data, size);
        return 0;
    }
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    for (std::size_t i = 0; i < size; ++i)
        copy[i] = data[i];
    scte104_multiple_operation_message m;
    if (m.read(copy.get(), size))
        check_line(line, m);
    return 0;
}
