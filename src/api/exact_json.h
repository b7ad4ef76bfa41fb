#pragma once
// JSON documents the kiosk stores (its configuration, the event map) passed through the API
// without changing their numbers: a generic tree would turn 1.10 into 1.1 and a 25-digit id into a
// rounded double. Numbers that are not exact 64-bit integers stay as the text they came as.
//
// A "raw" node is a JSON value kept as its JSON text; `EncodeAnswer` writes it as it is, and
// everything else as `common::EncodeJSON` does (sorted members, "<", ">", "&" escaped, invalid
// UTF-8 replaced).
//
// Thread-safety: pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace api {

// A node that encodes as `json_text` (which must be valid, compact JSON).
nlohmann::json RawJSON(std::string json_text);
bool IsRaw(const nlohmann::json& v);

// Parses `text` (one JSON value, surrounding white space allowed); every number that is not an
// exact 64-bit integer becomes a raw node holding its original text. None when malformed or nested
// deeper than `common::kMaxJsonDepth`.
std::optional<nlohmann::json> ParseExact(std::string_view text);

// `EncodeJSON` for trees that may hold raw nodes.
std::string EncodeAnswer(const nlohmann::json& v);

// Valid JSON text without insignificant white space, "<", ">" and "&" inside strings escaped, and
// invalid UTF-8 replaced by U+FFFD; every other byte as it was. `text` must be valid JSON.
std::string CompactJSON(std::string_view text);

// The members of a JSON object text as (decoded name, raw value text), in order (repeated names
// repeated). None when `text` is not a JSON object, or nests deeper than `common::kMaxJsonDepth`.
std::optional<std::vector<std::pair<std::string, std::string_view>>> ObjectMembers(std::string_view text);

}  // namespace api
