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

// Configuration key of the cloud's clock at the last successful manifest pull, as received (see
// CursorForQuery). Emptied with the cursors when the kiosk is paired again.
inline constexpr std::string_view kServerTimeKey = "manifest_server_time";

// The local record of a manifest participant of event `eventID` (the participant's own
// `event_id` is not used). Custom fields absent, empty or null become "{}"; without a `phone` the
// first non-blank text among the custom fields "phone", "telefone", "celular", "whatsapp",
// "mobile" is the phone, trimmed. The participant's texts are moved out.
db::ParticipantRecord ToRecord(std::string_view eventID, ManifestParticipant&& p);

// A stored cursor ready for the query: the later of `stored` and `server_time` (the cloud's clock
// at the last successful pull; ignored when empty or unreadable), moved back by `overlap`, in UTC
// as YYYY-MM-DDTHH:MM:SS.mmmZ. "" when `stored` is empty or is not an RFC 3339 time (which makes
// the pull a full one).
//
// Counted back from the cloud's clock, the overlap re-reads only the changes of its last minutes;
// counted back from the newest change alone, an event that stopped changing would come whole with
// every pull for as long as nothing changes (a list imported at once).
std::string CursorForQuery(std::string_view stored, std::string_view server_time, std::chrono::nanoseconds overlap);

}  // namespace cloud
