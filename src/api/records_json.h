#pragma once
// The JSON forms of the store's records as the local API answers them.

#include <optional>

#include <nlohmann/json.hpp>

#include "db/records.h"

namespace api {

// RFC 3339 with up to nine fraction digits; an absent time is the zero time (year 1).
std::string TimeJSON(const std::optional<common::Time>& t);
nlohmann::json ParticipantJSON(const db::ParticipantRecord& p);
nlohmann::json JobJSON(const db::PrintJob& j);
nlohmann::json JobJSON(const std::optional<db::PrintJob>& j);  // null when absent
// The nine counts under their JSON names.
nlohmann::json StatsJSON(const db::Stats& s);
// Local time to the second with its zone: "2024-05-01T09:30:00-03:00", or "...Z" in UTC.
std::string LocalTimeJSON(common::Time t);

}  // namespace api
