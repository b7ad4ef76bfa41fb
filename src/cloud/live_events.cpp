/*
 * Decodes live-event payloads with simdjson's on-demand parser. EachMember first validates the
 * whole text, then walks the root object's members and hands each one to a callback. Decode wraps
 * that walk into a Result of the payload struct. Each public decoder's callback fills its own keys
 * through Text (string or null) or Raw (the value's bytes as written) and ignores every other key.
 * The first member that fails stops the walk, and its error becomes the result.
 */
#include "cloud/live_events.h"

#include <simdjson.h>

#include <fmt/format.h>

#include "cloud/manifest_page.h"

namespace cloud {
namespace {

namespace od = simdjson::ondemand;

// Calls `member(key, value)` for every member of the root object; a root of null has none.
template <class F>
common::Status EachMember(std::string_view data, F&& member) {
  // The on-demand parser skips what it is not asked for: the text is checked whole first.
  if (!IsValidJSON(data)) return common::Fail("dados do evento não são JSON");
  // padded_string copies the input into a buffer with the padding that simdjson requires past the
  // end of the data.
  simdjson::padded_string padded(data);
  // One parser per thread is reused across calls; the document and the values read from it refer
  // to this parser and to padded, so they must not outlive the call.
  thread_local od::parser parser;
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return common::Fail(simdjson::error_message(e));
  bool null = false;
  // A null root succeeds without calling member, so the payload keeps its defaults: "null" decodes
  // to empty fields.
  if (auto e = doc.is_null().get(null); !e && null) return {};
  od::object obj;
  if (auto e = doc.get_object().get(obj)) return common::Fail("dados do evento não são um objeto");
  for (auto field : obj) {
    std::string_view key;
    od::value v;
    if (field.unescaped_key().get(key) || field.value().get(v)) return common::Fail("membro ilegível");
    if (auto st = member(key, v); !st) return st;
  }
  return {};
}

common::Status Text(od::value v, std::string_view key, std::string& out) {
  bool null = false;
  // Null leaves out untouched, so a null member reads the same as an absent one.
  if (auto e = v.is_null().get(null); !e && null) return {};
  std::string_view s;
  // A number, boolean, array or object here is an error that names the key.
  if (v.get_string().get(s)) return common::Failf("campo {} não é texto", key);
  out.assign(s);
  return {};
}

// The value's bytes as written, without the white space that follows it.
common::Status Raw(od::value v, std::string& out) {
  od::json_type type;
  if (v.type().get(type)) return common::Fail("valor ilegível");
  std::string_view raw;
  simdjson::error_code e = simdjson::SUCCESS;
  // Objects and arrays need raw_json to get their whole text; a scalar's raw_json_token may
  // include the white space after it, which is why the trim below is needed.
  if (type == od::json_type::object) {
    od::object o;
    e = v.get_object().get(o);
    if (!e) e = o.raw_json().get(raw);
  } else if (type == od::json_type::array) {
    od::array a;
    e = v.get_array().get(a);
    if (!e) e = a.raw_json().get(raw);
  } else {
    raw = v.raw_json_token();
  }
  if (e) return common::Fail(simdjson::error_message(e));
  // Example: for the payload {"kiosk_config":7 } the raw token is "7 " and the trim leaves "7"; an
  // array written as [1] followed by a space gives "[1]".
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  out.assign(raw);
  return {};
}

// A payload of type T, each member of the root handed to `member(out, key, value)`.
template <class T, class F>
common::Result<T> Decode(std::string_view data, F&& member) {
  T out;
  auto st = EachMember(data, [&](std::string_view key, od::value v) { return member(out, key, v); });
  if (!st) return std::unexpected(st.error());
  return out;
}

}  // namespace

common::Result<ParticipantDeleted> DecodeParticipantDeleted(std::string_view data) {
  return Decode<ParticipantDeleted>(data, [](ParticipantDeleted& p, std::string_view key, od::value v) -> common::Status {
    if (key == "event_id") return Text(v, key, p.EventID);
    if (key == "participant_id") return Text(v, key, p.ParticipantID);
    return {};
  });
}

common::Result<KioskConfigUpdated> DecodeKioskConfigUpdated(std::string_view data) {
  return Decode<KioskConfigUpdated>(data, [](KioskConfigUpdated& k, std::string_view key, od::value v) -> common::Status {
    if (key == "event_id") return Text(v, key, k.EventID);
    if (key == "kiosk_config") return Raw(v, k.KioskConfig);
    return {};
  });
}

common::Result<CheckinCreated> DecodeCheckinCreated(std::string_view data) {
  return Decode<CheckinCreated>(data, [](CheckinCreated& c, std::string_view key, od::value v) -> common::Status {
    if (key == "event_id") return Text(v, key, c.EventID);
    if (key == "endpoint_id") return Text(v, key, c.EndpointID);
    return {};
  });
}

}  // namespace cloud
