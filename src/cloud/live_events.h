#pragma once
// The payloads of the cloud's live events that the agent reads (the `data` line's JSON):
//   participant_deleted  {"event_id", "participant_id"}
//   kiosk_config_updated {"event_id", "kiosk_config": <any JSON, kept as written>}
//   checkin_created      {"event_id", "endpoint_id"}: the kiosk endpoint that made the check-in
// Other members are ignored. The decoders are total: text that is not a JSON object (or null),
// or a named member of the wrong type, is an error; JSON null counts as absent.

#include <string>
#include <string_view>

#include "common/error.h"

namespace cloud {

struct ParticipantDeleted {
  std::string EventID;
  std::string ParticipantID;
};

struct KioskConfigUpdated {
  std::string EventID;
  std::string KioskConfig;  // the value's own bytes; "" when absent, "null" when null
};

struct CheckinCreated {
  std::string EventID;
  std::string EndpointID;
};

common::Result<ParticipantDeleted> DecodeParticipantDeleted(std::string_view data);
common::Result<KioskConfigUpdated> DecodeKioskConfigUpdated(std::string_view data);
common::Result<CheckinCreated> DecodeCheckinCreated(std::string_view data);

}  // namespace cloud
