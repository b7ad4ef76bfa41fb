#pragma once
// The sticker printed in sticker mode: laid out from the label size with the name, company, job
// title, place, a category band and a QR code; and the fixed sample texts of previews and sample
// prints.
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

#include "label/label_config.h"

namespace label {

// BuildEPLBadge when language is exactly "EPL", else BuildZPLSticker.
std::string BuildBadgeSticker(const LabelConfig& cfg, std::string_view language, const BadgeFields& f);

// The ZPL sticker, after ApplyZPLMedia. The configured fields decide which texts appear. Texts
// cannot add commands: "^" and "~" print as spaces, "\" as "/". Never fails.
std::string BuildZPLSticker(const LabelConfig& cfg, BadgeFields f);

// Beatriz Amaral, Empresa Exemplo, Diretora, Palestrante, QR "QL-AMOSTRA", São Paulo, seat A-12.
BadgeFields SampleBadgeFields();

}  // namespace label
