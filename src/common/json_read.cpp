/*
 * Reads untrusted JSON without throwing. ParseJSON first runs a non-recursive bracket count
 * against kMaxJsonDepth, then nlohmann's non-throwing parse. JsonFields wraps one object, and each
 * typed getter goes through Typed, which returns the member when its type matches and otherwise
 * records only the first mismatch and yields a default.
 */
#include "common/json_read.h"


#include <fmt/format.h>

namespace common {
namespace {

// Portuguese type names used inside the failure text.
std::string_view TypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "booleano";
    case nlohmann::json::value_t::string: return "texto";
    case nlohmann::json::value_t::array: return "lista";
    case nlohmann::json::value_t::object: return "objeto";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "número";
    default: return "valor desconhecido";
  }
}

}  // namespace

const nlohmann::json* JsonMember(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  // A null member is treated exactly like an absent one.
  if (it == v.end() || it->is_null()) return nullptr;
  return &*it;
}

bool WithinJsonDepth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json ParseJSONOrDiscarded(std::string_view text) {
  // The depth check runs first, so a tree deeper than kMaxJsonDepth is never built.
  if (!WithinJsonDepth(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  // Passing false for allow_exceptions makes parse return a discarded value instead of throwing.
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

std::optional<nlohmann::json> ParseJSON(std::string_view text) {
  auto j = ParseJSONOrDiscarded(text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

JsonFields::JsonFields(const nlohmann::json& obj, std::string_view where) : obj_(obj), where_(where) {
  if (!obj.is_object() && !obj.is_null()) {
    // A null object is accepted and every getter then returns its default; e.g. a number with
    // where "cfg" gives "campo cfg com tipo inesperado (esperado objeto, veio número)".
    failure_ = Error(fmt::format("{} com tipo inesperado (esperado objeto, veio {})",
                                 where_.empty() ? std::string("documento") : "campo " + where_, TypeName(obj)));
  }
}

const nlohmann::json* JsonFields::Typed(std::string_view key, bool (*is)(const nlohmann::json&),
                                        std::string_view want) {
  const nlohmann::json* m = JsonMember(obj_, key);
  if (m == nullptr || is(*m)) return m;
  // Only the first mismatch is kept; later bad reads still return defaults without overwriting it.
  if (!failure_) {
    std::string name = where_.empty() ? std::string(key) : fmt::format("{}.{}", where_, key);
    failure_ = Error(fmt::format("campo {} com tipo inesperado (esperado {}, veio {})", name, want, TypeName(*m)));
  }
  return nullptr;
}

std::string JsonFields::Text(std::string_view key) {
  const auto* m = Typed(key, [](const nlohmann::json& v) { return v.is_string(); }, "texto");
  return m ? m->get_ref<const std::string&>() : std::string();
}

bool JsonFields::Bool(std::string_view key) {
  const auto* m = Typed(key, [](const nlohmann::json& v) { return v.is_boolean(); }, "booleano");
  return m ? m->get<bool>() : false;
}

const nlohmann::json* JsonFields::Object(std::string_view key) {
  return Typed(key, [](const nlohmann::json& v) { return v.is_object(); }, "objeto");
}

const nlohmann::json* JsonFields::Array(std::string_view key) {
  return Typed(key, [](const nlohmann::json& v) { return v.is_array(); }, "lista");
}

}  // namespace common
