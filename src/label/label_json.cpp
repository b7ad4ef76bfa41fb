/*
 * Converts LabelConfig, FontScales, LabelPreset and MediaDetected to ordered JSON and reads the
 * first two back. Writers emit members in a fixed order and drop zero-valued optional ones;
 * readers look up each known member, let absent or null keep the zero value, ignore unknown
 * members and stop at the first member of the wrong type. The templated readers serve both
 * nlohmann::json and ordered_json, and the text parsers report any malformed input as "JSON
 * malformado".
 */
#include "label/label_json.h"

#include "common/json_read.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace label {
namespace {

using ojson = nlohmann::ordered_json;

// Whole numbers as integers (100, not 100.0), others as they are.
ojson number(double v) {
  // The 9e15 bound keeps the cast well inside int64; e.g. 100.0 writes 100, while 89.5, infinities
  // and NaN stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<int64_t>(v);
  return v;
}

// Compact output that keeps non-ASCII text such as "×" as UTF-8 and replaces invalid UTF-8 instead
// of throwing.
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

common::Error wrongType(std::string_view key, std::string_view what) {
  return common::Error(fmt::format("o campo \"{}\" deve ser {}", key, what));
}

// Member readers: absent or null keep the zero value.
template <class J, class T, class IsType>
common::Status readAs(const J& obj, std::string_view key, T& out, IsType isType, std::string_view what) {
  auto it = obj.find(key);
  // Absent or null returns success and leaves out untouched, so the caller's zero value stays.
  if (it == obj.end() || it->is_null()) return {};
  if (!isType(*it)) return common::Fail(wrongType(key, what));
  out = it->template get<T>();
  return {};
}

template <class J>
common::Status readNumber(const J& obj, std::string_view key, double& out) {
  return readAs(obj, key, out, [](const J& v) { return v.is_number(); }, "um número");
}

template <class J>
common::Status readString(const J& obj, std::string_view key, std::string& out) {
  return readAs(obj, key, out, [](const J& v) { return v.is_string(); }, "um texto");
}

template <class J>
common::Status readBool(const J& obj, std::string_view key, bool& out) {
  return readAs(obj, key, out, [](const J& v) { return v.is_boolean(); }, "verdadeiro ou falso");
}

template <class J>
common::Status readInt(const J& obj, std::string_view key, int& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // Both int limits are exact in a double, so the range test below compares without rounding.
  constexpr double kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  double v = 0;
  if (it->is_number_unsigned()) {
    uint64_t u = it->template get<uint64_t>();
    // Unsigned values above INT_MAX become kMax + 1 so the range check rejects them; e.g.
    // 3000000000 fails.
    v = u > uint64_t{std::numeric_limits<int>::max()} ? kMax + 1 : static_cast<double>(u);
  } else if (it->is_number()) {
    v = it->template get<double>();  // exact for every int64 in the int range
  } else {
    return common::Fail(wrongType(key, "um número inteiro"));
  }
  // A fractional value such as 203.5 fails the trunc test, while 300.0 passes and is stored as
  // 300.
  if (v != std::trunc(v) || v > kMax || v < kMin) return common::Fail(wrongType(key, "um número inteiro"));
  out = static_cast<int>(v);
  return {};
}

template <class J>
common::Status readFields(const J& obj, std::optional<std::vector<std::string>>& out) {
  auto it = obj.find("fields");
  if (it == obj.end() || it->is_null()) return {};
  // A non-array or any non-string element fails the whole member, and out is assigned only after
  // every element is read, so a failure leaves Fields unchanged.
  if (!it->is_array()) return common::Fail(wrongType("fields", "uma lista de textos"));
  std::vector<std::string> keys;
  for (const auto& e : *it) {
    if (!e.is_string()) return common::Fail(wrongType("fields", "uma lista de textos"));
    keys.push_back(e.template get<std::string>());
  }
  out = std::move(keys);
  return {};
}

template <class J>
common::Result<FontScales> fontsFrom(const J& j) {
  FontScales f;
  // A null fonts value gives all zeros; any other non-object fails.
  if (j.is_null()) return f;
  if (!j.is_object()) return common::Fail(common::Error("os tamanhos de letra devem ser um objeto"));
  // Each member is read into its field through the pointer; the first bad one ends the read.
  for (auto [key, dst] : {std::pair<std::string_view, int*>{"name", &f.Name}, {"company", &f.Company},
                          {"job_title", &f.JobTitle}, {"category", &f.Category}, {"place", &f.Place}}) {
    if (auto st = readInt(j, key, *dst); !st) return std::unexpected(st.error());
  }
  return f;
}

template <class J>
common::Result<LabelConfig> configFrom(const J& j) {
  LabelConfig c;
  // A null document gives a zero-valued LabelConfig, not DefaultLabelConfig.
  if (j.is_null()) return c;
  if (!j.is_object()) return common::Fail(common::Error("a configuração de etiqueta deve ser um objeto"));
  common::Status st;
  // Members are read in this order, so with several bad members the earliest one here is the one
  // reported.
  if (st = readNumber(j, "width_mm", c.WidthMM); !st) return std::unexpected(st.error());
  if (st = readNumber(j, "height_mm", c.HeightMM); !st) return std::unexpected(st.error());
  if (st = readInt(j, "dpi", c.DPI); !st) return std::unexpected(st.error());
  if (st = readString(j, "media_type", c.MediaType); !st) return std::unexpected(st.error());
  if (st = readString(j, "print_method", c.PrintMethod); !st) return std::unexpected(st.error());
  if (st = readInt(j, "darkness", c.Darkness); !st) return std::unexpected(st.error());
  if (st = readString(j, "mode", c.Mode); !st) return std::unexpected(st.error());
  if (st = readNumber(j, "offset_x_mm", c.OffsetXMM); !st) return std::unexpected(st.error());
  if (st = readNumber(j, "offset_y_mm", c.OffsetYMM); !st) return std::unexpected(st.error());
  if (st = readBool(j, "rotate_180", c.Rotate180); !st) return std::unexpected(st.error());
  if (st = readFields(j, c.Fields); !st) return std::unexpected(st.error());
  // A null fonts member still reaches fontsFrom, which returns zeros for it.
  if (auto it = j.find("fonts"); it != j.end()) {
    auto fonts = fontsFrom(*it);
    if (!fonts) return std::unexpected(fonts.error());
    c.Fonts = *fonts;
  }
  return c;
}

template <class T, class F>
common::Result<T> parseText(std::string_view text, F from) {
  auto j = common::ParseJSONOrDiscarded(text);
  // Malformed text gets one fixed message; no parse position is reported.
  if (j.is_discarded()) return common::Fail(common::Error("JSON malformado"));
  return from(j);
}

}  // namespace

ojson ToJSON(const FontScales& f) {
  // Zero scales are omitted, so all-zero scales write "{}".
  ojson j = ojson::object();
  if (f.Name != 0) j["name"] = f.Name;
  if (f.Company != 0) j["company"] = f.Company;
  if (f.JobTitle != 0) j["job_title"] = f.JobTitle;
  if (f.Category != 0) j["category"] = f.Category;
  if (f.Place != 0) j["place"] = f.Place;
  return j;
}

ojson ToJSON(const LabelConfig& c) {
  ojson j = ojson::object();
  j["width_mm"] = number(c.WidthMM);
  j["height_mm"] = number(c.HeightMM);
  j["dpi"] = c.DPI;
  j["media_type"] = c.MediaType;
  if (!c.PrintMethod.empty()) j["print_method"] = c.PrintMethod;
  if (c.Darkness != 0) j["darkness"] = c.Darkness;
  if (!c.Mode.empty()) j["mode"] = c.Mode;
  if (c.OffsetXMM != 0) j["offset_x_mm"] = number(c.OffsetXMM);
  if (c.OffsetYMM != 0) j["offset_y_mm"] = number(c.OffsetYMM);
  if (c.Rotate180) j["rotate_180"] = true;
  // An empty Fields is omitted like an absent one, so it reads back as absent (the default set)
  // rather than empty.
  if (c.Fields && !c.Fields->empty()) j["fields"] = *c.Fields;
  // fonts is always written, even as {}; KeepModelSize is never written.
  j["fonts"] = ToJSON(c.Fonts);
  return j;
}

ojson ToJSON(const LabelPreset& p) {
  return ojson{{"name", p.Name}, {"width_mm", number(p.WidthMM)}, {"height_mm", number(p.HeightMM)}};
}

ojson ToJSON(const MediaDetected& d) {
  return ojson{{"known", d.Known},
               {"length_dots", d.LengthDots},
               {"length_mm", number(d.LengthMM)},
               {"dpi_assumed", d.DPIAssumed},
               {"thermal_transfer", d.ThermalTransfer}};
}

// Compact text of ToJSON, members in insertion order.
std::string JSONText(const LabelConfig& c) { return dump(ToJSON(c)); }
std::string JSONText(const FontScales& f) { return dump(ToJSON(f)); }

common::Result<LabelConfig> LabelConfigFromJSON(const nlohmann::json& j) { return configFrom(j); }
common::Result<LabelConfig> LabelConfigFromJSON(const ojson& j) { return configFrom(j); }
common::Result<LabelConfig> ParseLabelConfig(std::string_view text) {
  // The text is parsed into nlohmann::json; the readers look members up by key, so their order in
  // the text does not matter.
  return parseText<LabelConfig>(text, [](const nlohmann::json& j) { return configFrom(j); });
}

common::Result<FontScales> FontScalesFromJSON(const nlohmann::json& j) { return fontsFrom(j); }
common::Result<FontScales> FontScalesFromJSON(const ojson& j) { return fontsFrom(j); }
common::Result<FontScales> ParseFontScales(std::string_view text) {
  return parseText<FontScales>(text, [](const nlohmann::json& j) { return fontsFrom(j); });
}

}  // namespace label
