#pragma once
// The cloud's answer to a print-order poll: {"data": {"jobs": [{id, kind, participant_id,
// participant_name, zpl}, ...]}}, other members ignored.
//
// The decoder is total: any text gives a list or an error. JSON null counts as absent (no data, no
// jobs, an empty member); a member of another type, or text that is not JSON, is an error.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace cloud {

// One order as received.
struct PulledJob {
  std::string ID;
  std::string Kind;
  std::string ParticipantID;
  std::string ParticipantName;
  std::string ZPL;
};

common::Result<std::vector<PulledJob>> DecodePulledJobs(std::string_view body);

}  // namespace cloud
