#pragma once
// From the manifest's wire form to the store's: the participant record and the cursor sent back.
//
// Thread-safety: pure functions.

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/manifest_page.h"
#include "db/records.h"

namespace cloud {

// The local record of a manifest participant of event `eventID` (the participant's own
// `event_id` is not used). Custom fields absent, empty or null become "{}"; without a `phone` the
// first non-blank text among the custom fields "phone", "telefone", "celular", "whatsapp",
// "mobile" is the phone, trimmed. The participant's texts are moved out.
db::ParticipantRecord ToRecord(std::string_view eventID, ManifestParticipant&& p);

// A stored cursor moved back by `overlap`, in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ, ready for the
// query; "" when `stored` is empty or is not an RFC 3339 time (which makes the pull a full one).
std::string CursorForQuery(std::string_view stored, std::chrono::nanoseconds overlap);

}  // namespace cloud
