#pragma once
// The one JSON encoder for text that came from outside (participants, printers, the cloud, devices):
// it never throws, whatever bytes the values hold.

#include <string>

#include <nlohmann/json.hpp>

namespace common {

// Compact JSON with object members in ascending key order, "<", ">" and "&" inside strings as
// \u003c, \u003e, \u0026, and every invalid UTF-8 byte replaced by U+FFFD. Never throws.
std::string EncodeJSON(const nlohmann::json& v);
// The same with object members in the order they were inserted (bodies whose order is part of
// their documented form).
std::string EncodeJSON(const nlohmann::ordered_json& v);

}  // namespace common
