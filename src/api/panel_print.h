#pragma once
// The label settings the web panel pushes inside the kiosk configuration (`behavior.print`), and
// the roll key that tells the printer's roll changed.
//
// Thread-safety: pure functions, apart from ApplyPanelPrint's one read and one write of the store.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "db/store.h"
#include "label/label_config.h"

namespace api {

// The panel's print settings object (mode, width_mm, height_mm, dpi, media_type, print_method,
// darkness, offset_x_mm, offset_y_mm, rotate_180, fields) as label settings: a dpi of 0 becomes
// 203, an empty media type "gap"; no font scales, model size not kept. Not validated. Fails on a
// member of the wrong type or a value that is no object.
common::Result<label::LabelConfig> PanelPrintFromJSON(const nlohmann::json& print);

// The valid print settings of a kiosk configuration document; none when the text is no JSON, has
// no `behavior.print` (or it is null), or its settings fail validation.
std::optional<label::LabelConfig> ParsePanelPrint(std::string_view kioskConfig);

// Stores the document's print settings under `totem_print` (empty text when it has none) unless
// the stored text is the same. True when it changed. A failed save is logged, and still answers
// true: the new settings were meant to apply.
bool ApplyPanelPrint(db::LocalStore& store, std::string_view kioskConfig);

// "50.0/gap/203/v2": height with one decimal, media type, dpi. Width and print method stay out.
std::string RollKey(const label::LabelConfig& c);

}  // namespace api
