#include "printer/label_badge.h"

#include "common/text.h"
#include "printer/label_media.h"
#include "zpl/default_template.h"
#include "zpl/render.h"
#include "zpl/validate.h"

namespace printer {

std::string RenderTemplateBadge(std::string_view tpl, const TemplateValues& values, FontScales fonts) {
  // The renderer would swap a blank template for the default one after the guard has run, leaving
  // the default badge unfitted and deaf to the operator's font sizes.
  if (common::TrimSpace(tpl).empty()) tpl = zpl::kDefaultTemplate;
  std::string rendered = zpl::Render(GuardTemplate(tpl, values, fonts), values);
  if (zpl::Validate(rendered)) return rendered;
  return zpl::Render(GuardTemplate(zpl::kDefaultTemplate, values, fonts), values);
}

std::string ComposeTemplateBadge(std::string_view tpl, const TemplateValues& values, LabelConfig label) {
  FontScales fonts = label.Fonts;
  return ApplyZPLMedia(RenderTemplateBadge(tpl, values, fonts), std::move(label));
}

}  // namespace printer
