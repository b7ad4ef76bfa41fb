#include "label/label_badge.h"

#include "common/text.h"
#include "label/label_media.h"
#include "label/default_template.h"
#include "label/zpl_render.h"
#include "label/zpl_validate.h"

namespace label {

std::string RenderTemplateBadge(std::string_view tpl, const TemplateValues& values, FontScales fonts) {
  // The renderer would swap a blank template for the default one after the guard has run, leaving
  // the default badge unfitted and deaf to the operator's font sizes.
  if (common::TrimSpace(tpl).empty()) tpl = kDefaultTemplate;
  std::string rendered = Render(GuardTemplate(tpl, values, fonts), values);
  if (Validate(rendered)) return rendered;
  return Render(GuardTemplate(kDefaultTemplate, values, fonts), values);
}

std::string ComposeTemplateBadge(std::string_view tpl, const TemplateValues& values, LabelConfig label) {
  FontScales fonts = label.Fonts;
  return ApplyZPLMedia(RenderTemplateBadge(tpl, values, fonts), std::move(label));
}

}  // namespace label
