#pragma once
// JSON forms of the label records, as stored in the configuration table and sent to the kiosk.
//
// Writing is deterministic (members in declaration order, omitted members left out, whole numbers
// without a fraction), because callers compare stored JSON text byte for byte. Reading follows the
// usual rules of the stored documents: unknown members are ignored, null leaves a member at its
// zero value, a member of the wrong type is an error. `fields` keeps its three states: absent or
// null (the default set), [] (none), a list.
//
// Thread-safety: pure functions. No exception leaves this file.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "label/label_config.h"
#include "label/label_presets.h"

namespace label {

// {"width_mm","height_mm","dpi","media_type","print_method"?,"darkness"?,"mode"?,"offset_x_mm"?,
//  "offset_y_mm"?,"rotate_180"?,"fields"?,"fonts"}; KeepModelSize is never written.
nlohmann::ordered_json ToJSON(const LabelConfig& c);
// {"name"?,"company"?,"job_title"?,"category"?,"place"?}: zero scales left out.
nlohmann::ordered_json ToJSON(const FontScales& f);
nlohmann::ordered_json ToJSON(const LabelPreset& p);
nlohmann::ordered_json ToJSON(const MediaDetected& d);

// Compact JSON text of the record (what is stored under label_config / totem_print / label_fonts).
std::string JSONText(const LabelConfig& c);
std::string JSONText(const FontScales& f);

// Decoding; the error text says which member is wrong ("o campo \"dpi\" deve ser um número inteiro").
common::Result<LabelConfig> LabelConfigFromJSON(const nlohmann::json& j);
common::Result<LabelConfig> LabelConfigFromJSON(const nlohmann::ordered_json& j);
common::Result<LabelConfig> ParseLabelConfig(std::string_view text);
common::Result<FontScales> FontScalesFromJSON(const nlohmann::json& j);
common::Result<FontScales> FontScalesFromJSON(const nlohmann::ordered_json& j);
common::Result<FontScales> ParseFontScales(std::string_view text);

}  // namespace label
