#pragma once
// Total readers of JSON members that came from outside (cloud answers, request bodies, stored
// settings): every read checks the type first and none throws, whatever the document holds.
//
// `JsonFields` reads the members of one decoded object the way a strict decoder would: an absent
// or null member leaves the caller's default, a member of another type fails the whole read (the
// first failure is kept, with the member's name). Callers read everything, then ask `ok()`.
// Thread-safety: none (one per decode).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace common {

// The member `key` of `v`; nullptr when `v` is no object, or the member is absent or null.
const nlohmann::json* JsonMember(const nlohmann::json& v, std::string_view key);

// How deeply arrays and objects from outside may nest. Every decoder of outside JSON (request
// bodies, cloud answers, manifest pages, live events, stored documents) refuses anything deeper, so
// the recursive encoders and walkers that meet a decoded tree never exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 64;

// Whether no array or object in `text` opens more than `kMaxJsonDepth` levels deep (`{}` is one
// level). Reads any text, valid JSON or not, without recursion; brackets inside strings are skipped.
bool WithinJsonDepth(std::string_view text);

// The JSON value of `text`, or nullopt when it is not exactly one valid JSON value or nests
// deeper than `kMaxJsonDepth`.
std::optional<nlohmann::json> ParseJSON(std::string_view text);
// The same as a value: discarded (`is_discarded()`) where `ParseJSON` gives nullopt.
nlohmann::json ParseJSONOrDiscarded(std::string_view text);

class JsonFields {
 public:
  // `obj` must outlive the reader. A value that is neither an object nor null fails at once.
  explicit JsonFields(const nlohmann::json& obj, std::string_view where = "");

  std::string Text(std::string_view key);
  bool Bool(std::string_view key);
  // nullptr when absent or null; a member of another type fails the read.
  const nlohmann::json* Object(std::string_view key);
  const nlohmann::json* Array(std::string_view key);

  bool ok() const { return !failure_; }
  // "campo <where.key> com tipo inesperado (esperado <type>, veio <type>)"; only when !ok().
  const Error& failure() const { return *failure_; }

 private:
  const nlohmann::json* Typed(std::string_view key, bool (*is)(const nlohmann::json&), std::string_view want);

  const nlohmann::json& obj_;
  std::string where_;
  std::optional<Error> failure_;
};

}  // namespace common
