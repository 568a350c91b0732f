#include "vt_kr_capture/vt_scte104_text.h"

namespace {

// Every field is a small unsigned integer; uint8_t must not print as a char.
std::string num(unsigned long v)
{
    return std::to_string(v);
}

const char* operation_name(uint16_t opID)
{
    switch (opID) {
    case 0x0104:
        return " klvanc_time_signal_request_data ";
    case 0x0108:
        return " klvanc_insert_descriptor_request_data ";
    case 0x0109:
        return " klvanc_dtmf_descriptor_request_data ";
    case 0x010A:
        return " klvanc_avail_descriptor_request_data ";
    case 0x010B:
        return " klvanc_segmentation_descriptor_request_data ";
    case 0x010C:
        return " klvanc_proprietary_command_request_data ";
    case 0x010F:
        return " klvanc_tier_data ";
    case 0x0110:
        return " klvanc_time_descriptor_data ";
    default:
        return "unknown message ";
    }
}

}  // namespace

std::string timestamp_to_text(const mpegcore::scte104_timestamp_t& timestamp)
{
    std::string s = "time_type=" + num(timestamp.time_type) + ", ";
    switch (timestamp.time_type) {
    case 1:
        s += num(timestamp.time.utc.UTC_seconds) + ":" + num(timestamp.time.utc.UTC_microseconds);
        break;
    case 2:
        s += num(timestamp.time.vitc.hours) + ":" + num(timestamp.time.vitc.minutes) + ":" +
             num(timestamp.time.vitc.seconds) + ":" + num(timestamp.time.vitc.frames);
        break;
    case 3:
        s += num(timestamp.time.gpi.GPI_number) + ":" + num(timestamp.time.gpi.GPI_edge);
        break;
    default:
        s += "Unknown timestamp";
        break;
    }
    return s;
}

std::string mom_to_text(unsigned int lineNr, const mpegcore::scte104_multiple_operation_message& mom)
{
    std::string s = "SCTE-104: [line=" + num(lineNr) + "], ";
    if (mom.timestamp.time_type != 0)
        s += "[timestamp=" + timestamp_to_text(mom.timestamp) + "], ";
    s += "[num_ops=" + num(mom.num_ops) + "], ";
    for (const auto& op : mom.opIDs) {
        if (!op)
            continue;
        if (op->opID != mpegcore::scte104_opID::splice_request) {
            s += operation_name(op->opID);
            continue;
        }
        // An operation claiming the splice request id is always read into
        // that class; anything else holding the id is shown by name only.
        const auto* sr = dynamic_cast<const mpegcore::scte104_splice_request_data*>(op.get());
        if (!sr) {
            s += "unknown message ";
            continue;
        }
        s += " splice_request_data ";
        s += "splice_insert_type=" + num(sr->splice_insert_type);
        s += ", splice_event_id=" + num(sr->splice_event_id);
        s += ", unique_program_id=" + num(sr->unique_program_id);
        s += ", pre_roll_time=" + num(sr->pre_roll_time);
        s += ", brk_duration=" + num(sr->break_duration);
        s += ", avail_num=" + num(sr->avail_num);
        s += ", avails_expected=" + num(sr->avails_expected);
        s += ", auto_return_flag=" + num(sr->auto_return_flag);
    }
    return s;
}
