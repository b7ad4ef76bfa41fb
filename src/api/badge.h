#pragma once
// The one way a participant's badge payload is made (check-in, reprint, remote print orders).

#include <string>
#include <string_view>

#include "db/records.h"
#include "db/store.h"
#include "label/label_config.h"

namespace api {

// The badge texts of a participant: name, company, job title, category and QR text, plus city
// and seat from the custom fields when they are JSON strings.
label::BadgeFields badgeFieldsOf(const db::ParticipantRecord& p);

// The payload for `p`: the sticker composer in sticker mode, the EPL2 composer for an EPL
// printer, else the ZPL template of the participant's category (or the stored default, or the
// built-in one) fitted to the label. Never fails.
std::string BuildBadge(db::LocalStore& store, const db::ParticipantRecord& p, std::string_view language,
                       const label::LabelConfig& label);

}  // namespace api
