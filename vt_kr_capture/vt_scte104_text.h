#pragma once
// The graph-log line written for each SCTE-104 multiple operation message
// found in the input's ancillary data.
#include "mpegcore/scte/scte104.h"

#include <string>

std::string mom_to_text(unsigned int lineNr, const mpegcore::scte104_multiple_operation_message& mom);
std::string timestamp_to_text(const mpegcore::scte104_timestamp_t& timestamp);
