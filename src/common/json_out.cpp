#include "common/json_out.h"

namespace common {

namespace {

template <class J>
std::string Encode(const J& v) {
  std::string raw;
  try {
    raw = v.dump(-1, ' ', false, J::error_handler_t::replace);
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

}  // namespace

std::string EncodeJSON(const nlohmann::json& v) { return Encode(v); }
std::string EncodeJSON(const nlohmann::ordered_json& v) { return Encode(v); }

}  // namespace common
