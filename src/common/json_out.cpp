#include "common/json_out.h"

namespace common {

std::string EncodeJSON(const nlohmann::json& v) {
  std::string raw;
  try {
    raw = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
  std::string out;
  out.reserve(raw.size() + 16);
  // "<", ">" and "&" never occur outside strings in JSON text, so replacing them everywhere
  // escapes exactly the ones inside strings.
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace common
