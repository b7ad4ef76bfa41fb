// Linux stand-in: the registry is the JSON file $QUILLORA_SIM_ROOT/registry.json:
//   {"HKLM": {"<key path, lower case>": {"path": "<as created>", "values": {"<Name>": {"type":
//   "REG_SZ"|"REG_DWORD", "data": ...}}}}, "HKCU": ..., "HKU": ...}

#include <functional>

#include "common/text.h"
#include "platform/registry.h"
#include "platform/sim_files.h"
#include "platform/win_code.h"

namespace platform {
namespace {

using nlohmann::json;

// The hive's top-level member name in the JSON document; a value outside the three cases falls
// back to HKLM.
const char* HiveName(Hive h) {
  switch (h) {
    case Hive::kLocalMachine: return "HKLM";
    case Hive::kCurrentUser: return "HKCU";
    case Hive::kUsers: return "HKU";
  }
  return "HKLM";
}

// Lower-cases and trims backslashes at both ends, so "\\Software\\Foo\\" and "software\\foo" give
// the same id "software\\foo"; inner doubled backslashes stay.
std::string KeyId(std::string_view path) {
  std::string p = common::AsciiLower(path);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  while (!p.empty() && p.front() == '\\') p.erase(p.begin());
  return p;
}

std::string RegFile() { return SimPath("registry.json"); }

// The error returned for a missing key or value, carrying the same code the Windows implementation
// gets from the system.
common::Error NotFound() { return CodeError(kErrFileNotFound, "O sistema não pode encontrar o arquivo especificado."); }

// The value name as stored (matched ignoring case), or nullopt.
std::optional<std::string> FindValue(const json& values, std::string_view name) {
  // A linear scan in member order; the first name equal when ignoring ASCII case wins.
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (common::EqualFoldAscii(it.key(), name)) return it.key();
  }
  return std::nullopt;
}

// Runs `fn` on an existing key of the hive (code 2 when the key is missing, or when `fn` finds
// nothing to change and returns false); the file is rewritten after a change.
common::Status EditKey(Hive hive, std::string_view path, const std::function<bool(json& h, const std::string& id)>& fn) {
  bool missing = false;
  // `missing` is set inside the callback and read after it, since the callback's return only tells
  // UpdateJSONFile whether anything changed.
  auto st = UpdateJSONFile(RegFile(), json::object(), [&](json& doc) {
    // operator[] adds a null member for an absent hive, which then fails is_object and counts as
    // missing.
    auto& h = doc[HiveName(hive)];
    auto id = KeyId(path);
    // Short-circuit order means `fn` runs only on a key entry that exists and is an object.
    missing = !h.is_object() || !h.contains(id) || !h[id].is_object() || !fn(h, id);
    return !missing;
  });
  if (!st) return st;
  if (missing) return common::Fail(NotFound());
  return {};
}

common::Status SetValue(Hive hive, std::string_view path, std::string_view name, json value) {
  return EditKey(hive, path, [&](json& h, const std::string& id) {
    // operator[] creates "values" when absent; a member of another shape is replaced by an empty
    // object.
    auto& values = h[id]["values"];
    if (!values.is_object()) values = json::object();
    // The old spelling is erased first so one entry remains under the new spelling: setting
    // "version" after "Version" leaves only "version".
    if (auto old = FindValue(values, name)) values.erase(*old);
    values[std::string(name)] = std::move(value);
    return true;
  });
}

}  // namespace

common::Status RegCreateKey(Hive hive, std::string_view path) {
  return UpdateJSONFile(RegFile(), json::object(), [&](json& doc) {
    auto& h = doc[HiveName(hive)];
    if (!h.is_object()) h = json::object();
    // Every parent exists too, as on Windows (an entry of the wrong shape is made again).
    std::string id = KeyId(path), orig(path);
    bool changed = false;
    // Visits each backslash-ended prefix: "software\\foo\\bar" gives "software", "software\\foo",
    // "software\\foo\\bar". An empty id yields only an empty prefix, which is skipped, so only the
    // hive object may be made.
    for (size_t pos = 0; pos <= id.size();) {
      size_t end = id.find('\\', pos);
      if (end == std::string::npos) end = id.size();
      std::string prefix = id.substr(0, end);
      if (!prefix.empty() && (!h.contains(prefix) || !h[prefix].is_object())) {
        // "path" keeps the caller's spelling of that prefix, which RegSubKeys later reports as the
        // sub-key name.
        h[prefix] = {{"path", orig.substr(0, std::min(orig.size(), end))}, {"values", json::object()}};
        changed = true;
      }
      pos = end + 1;
    }
    // Returning false for an existing, well-formed chain reports that nothing changed.
    return changed;
  });
}

common::Status RegSetString(Hive hive, std::string_view path, std::string_view name, std::string_view value) {
  return SetValue(hive, path, name, {{"type", "REG_SZ"}, {"data", std::string(value)}});
}

common::Status RegSetNumber(Hive hive, std::string_view path, std::string_view name, uint32_t value) {
  return SetValue(hive, path, name, {{"type", "REG_DWORD"}, {"data", value}});
}

common::Result<RegValue> RegGetValue(Hive hive, std::string_view path, std::string_view name) {
  // Read only: unlike the setters, nothing is written back.
  auto doc = ReadJSONFile(RegFile(), json::object());
  if (!doc) return common::Fail(doc.error());
  auto id = KeyId(path);
  auto h = doc->find(HiveName(hive));
  if (h == doc->end() || !h->is_object() || !h->contains(id) || !(*h)[id].is_object()) return common::Fail(NotFound());
  const auto& key = (*h)[id];
  auto values = key.find("values");
  auto found = values != key.end() && values->is_object() ? FindValue(*values, name) : std::nullopt;
  if (!found) return common::Fail(NotFound());
  const auto& v = (*values)[*found];
  RegValue out;
  auto data = v.is_object() ? v.find("data") : v.end();
  // A value entry with no "data" member gives a default RegValue rather than an error.
  if (data == v.end()) return out;
  // A number counts only when unsigned and within 32 bits: 4294967296 fails the test and, not
  // being a string, also leaves `out` default.
  if (TextOf(v, "type") == "REG_DWORD" && data->is_number_unsigned() && data->get<uint64_t>() <= UINT32_MAX) {
    out.isNumber = true;
    out.number = data->get<uint32_t>();
  } else if (data->is_string()) {
    out.text = data->get<std::string>();
  }
  return out;
}

common::Status RegDeleteValue(Hive hive, std::string_view path, std::string_view name) {
  return EditKey(hive, path, [&](json& h, const std::string& id) {
    auto& values = h[id]["values"];
    if (!values.is_object()) return false;
    auto found = FindValue(values, name);
    if (!found) return false;
    values.erase(*found);
    return true;
  });
}

common::Status RegDeleteTree(Hive hive, std::string_view path) {
  return EditKey(hive, path, [&](json& h, const std::string& id) {
    std::vector<std::string> gone;
    for (auto it = h.begin(); it != h.end(); ++it) {
      // The appended backslash keeps "software\\foo" from also removing "software\\foobar".
      if (it.key() == id || common::StartsWith(it.key(), id + "\\")) gone.push_back(it.key());
    }
    for (const auto& k : gone) h.erase(k);
    return true;
  });
}

common::Result<std::vector<std::string>> RegSubKeys(Hive hive, std::string_view path) {
  auto doc = ReadJSONFile(RegFile(), json::object());
  if (!doc) return common::Fail(doc.error());
  std::vector<std::string> out;
  auto h = doc->find(HiveName(hive));
  // A missing hive, like a missing key, yields an empty list rather than an error.
  if (h == doc->end() || !h->is_object()) return out;
  auto id = KeyId(path);
  std::string prefix = id.empty() ? "" : id + "\\";
  for (auto it = h->begin(); it != h->end(); ++it) {
    // With an empty id the prefix is "" and every top-level key matches; the equality check drops
    // the key itself.
    if (!common::StartsWith(it.key(), prefix) || it.key() == id) continue;
    std::string rest = it.key().substr(prefix.size());
    // Only direct children: for id "software", "software\\foo\\bar" leaves "foo\\bar" and is
    // skipped.
    if (rest.find('\\') != std::string::npos) continue;
    // The last component of the stored "path" gives the original case; without one the lower-case
    // id part is used.
    std::string orig = TextOf(*it, "path", rest);
    auto slash = orig.rfind('\\');
    out.push_back(slash == std::string::npos ? orig : orig.substr(slash + 1));
  }
  return out;
}

}  // namespace platform
