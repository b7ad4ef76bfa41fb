#include "cloud/known_pops.h"

#include "cloud/node_identity.h"
#include "common/json_out.h"
#include "common/json_read.h"
#include "common/timefmt.h"
#include "db/store.h"

namespace cloud {
namespace {

// The stored list's entries; anything but an array of objects with text members gives nothing.
std::vector<PoP> DecodePoPList(const std::string& text) {
  auto j = common::ParseJSONOrDiscarded(text);
  if (!j.is_array()) return {};
  std::vector<PoP> out;
  for (const auto& e : j) {
    if (!e.is_object()) return {};
    PoP p;
    for (auto [key, field] : {std::pair{"url", &p.url}, std::pair{"pop_id", &p.pop_id},
                              std::pair{"public_key", &p.public_key}, std::pair{"name", &p.name},
                              std::pair{"region", &p.region}}) {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) continue;
      if (!it->is_string()) return {};
      *field = it->get<std::string>();
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::vector<PoP> AddKnownPoPs(const std::vector<PoP>& list) {
  auto valid = PoPsFromList(list);
  if (valid.empty()) return valid;
  auto known = KnownPoPs();
  known.insert(known.end(), valid.begin(), valid.end());  // a later entry replaces an earlier one
  SetKnownPoPs(known);
  return valid;
}

std::vector<PoP> LoadKnownPoPs(db::LocalStore& store) {
  auto text = store.GetConfig("pop_list");
  if (!text) return {};
  return AddKnownPoPs(DecodePoPList(*text));
}

bool SavePoPList(db::LocalStore& store) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : KnownPoPs()) list.push_back(p);
  // A node name that is not UTF-8 is stored with U+FFFD instead of losing the whole list.
  (void)store.SaveConfig("pop_list", common::EncodeJSON(list));
  return true;
}

void SaveKnownPoPs(db::LocalStore& store) {
  if (!SavePoPList(store)) return;
  (void)store.SaveConfig("node_checked_at", common::LocalRFC3339(std::time(nullptr)));
}

}  // namespace cloud
