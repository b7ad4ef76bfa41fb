/*
 * Turns the panel's `behavior.print` object into label settings by copying only the listed
 * members, then filling a default DPI and media type. ParsePanelPrint finds that object in a kiosk
 * configuration text and keeps it only if it validates. ApplyPanelPrint stores its JSON text under
 * `totem_print` when it differs from what is stored. RollKey condenses the settings that identify
 * a roll.
 */
#include "api/panel_print.h"

#include <fmt/format.h>

#include "common/json_read.h"
#include "common/log.h"
#include "label/label_json.h"
#include "label/label_units.h"

namespace api {

namespace {

constexpr const char* kPanelMembers[] = {"mode",         "width_mm",    "height_mm",   "dpi",
                                         "media_type",   "print_method", "darkness",   "offset_x_mm",
                                         "offset_y_mm",  "rotate_180",  "fields"};

}  // namespace

common::Result<label::LabelConfig> PanelPrintFromJSON(const nlohmann::json& print) {
  if (!print.is_object()) return common::Fail("os ajustes de impressão devem ser um objeto");
  // Only the panel's members: anything else the panel sends (fonts included) is not ours to read.
  nlohmann::json only = nlohmann::json::object();
  for (const char* k : kPanelMembers)
    if (auto it = print.find(k); it != print.end()) only[k] = *it;
  auto c = label::LabelConfigFromJSON(only);
  if (!c) return c;
  // Fonts and KeepModelSize are reset after parsing, so whatever LabelConfigFromJSON gives them
  // never applies to panel settings.
  c->Fonts = {};
  c->KeepModelSize = false;
  if (c->DPI == 0) c->DPI = label::kDefaultDPI;
  if (c->MediaType.empty()) c->MediaType = "gap";
  return c;
}

std::optional<label::LabelConfig> ParsePanelPrint(std::string_view kioskConfig) {
  auto doc = common::ParseJSONOrDiscarded(kioskConfig);
  if (!doc.is_object()) return std::nullopt;
  auto behavior = doc.find("behavior");
  if (behavior == doc.end() || !behavior->is_object()) return std::nullopt;
  auto print = behavior->find("print");
  if (print == behavior->end() || print->is_null()) return std::nullopt;
  auto c = PanelPrintFromJSON(*print);
  if (!c || !c->Validate()) return std::nullopt;
  return *c;
}

bool ApplyPanelPrint(db::LocalStore& store, std::string_view kioskConfig) {
  auto c = ParsePanelPrint(kioskConfig);
  const std::string value = c ? label::JSONText(*c) : std::string{};
  // A missing stored value compares as empty text. A document without print settings, on a store
  // that has none, writes nothing and returns false.
  if (value == store.GetConfig("totem_print").value_or("")) return false;
  if (auto saved = store.SaveConfig("totem_print", value); !saved)
    common::Logf("[Etiqueta] ⚠️ não foi possível gravar totem_print: {}", saved.error());
  return true;
}

std::string RollKey(const label::LabelConfig& c) {
  // Example: height 50 mm, gap media and 203 dpi give "50.0/gap/203/v2". Heights that round to the
  // same tenth give the same key.
  return fmt::format("{:.1f}/{}/{}/v2", c.HeightMM, c.MediaType, c.DPI);
}

}  // namespace api
