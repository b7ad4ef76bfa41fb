#pragma once
// The shorter printed names a participant may choose for the badge. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.h"

namespace api {

struct NameOption {
  std::string key;   // "first_last" or "first_middle"
  std::string name;
};

// For three words or more: first + last and first + first inner word that is not a particle,
// when such a word exists and the last word is not a particle. Otherwise none.
std::vector<NameOption> printNameOptions(std::string_view full);
// The chosen text with single blanks, when it is the full name or one of its options.
std::optional<std::string> validPrintName(std::string_view full, std::string_view chosen);
// A copy with the chosen name when it is valid and differs; otherwise `p` unchanged.
db::ParticipantRecord withPrintName(const db::ParticipantRecord& p, std::string_view chosen);

}  // namespace api
