#pragma once
// A ZPL badge from a badge template, in one call: the template path of the badge builder.
//
// Thread-safety: pure function.

#include <string>
#include <string_view>

#include "label/label_config.h"
#include "label/template_guard.h"

namespace label {

// GuardTemplate (with label.Fonts) + Render, then Validate; when validation fails the
// same two steps on kDefaultTemplate (not validated again); then ApplyZPLMedia(…, label).
// A blank template is replaced by the default template before the guard, so that font scales and
// long-name fitting also apply to the default badge. Never fails.
std::string ComposeTemplateBadge(std::string_view tpl, const TemplateValues& values, LabelConfig label);

// The same without ApplyZPLMedia (the guarded, rendered and validated-or-fallback payload).
std::string RenderTemplateBadge(std::string_view tpl, const TemplateValues& values, FontScales fonts);

}  // namespace label
