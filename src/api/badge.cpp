/*
 * Makes badge payloads and reads the label settings that shape them. BuildBadge picks the sticker,
 * EPL2 or ZPL template composer; the ZPL path takes its template from stored configuration by
 * category. The Server methods gather the label configuration, font scales and the active USB
 * printer's language into a BadgeContext, which reprintPayload hands to BuildBadge.
 */
#include "api/badge.h"

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "cloud/templates.h"
#include "common/json_read.h"
#include "label/epl_badge.h"
#include "label/label_badge.h"
#include "label/label_json.h"
#include "label/zpl_sticker.h"

namespace api {

namespace {

std::string ConfigOrEmpty(db::LocalStore& store, std::string_view key) {
  // A missing key reads as empty text.
  auto v = store.GetConfig(key);
  return v ? *v : std::string{};
}

// The text member `key` of a JSON object text; "" when the text is no object or the member no text.
std::string TextMember(std::string_view object_text, std::string_view key) {
  if (object_text.empty()) return {};
  // Text that does not parse yields a non-object, and so "".
  auto j = common::ParseJSONOrDiscarded(object_text);
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The stored template for the category, else the stored default template (possibly empty).
std::string TemplateFor(db::LocalStore& store, std::string_view category) {
  // "templates" holds a JSON object keyed by normalized category; a missing or non-text entry
  // falls back to "zpl_template", which may also be empty.
  std::string tpl = TextMember(ConfigOrEmpty(store, "templates"), cloud::NormalizeCategory(category));
  return tpl.empty() ? ConfigOrEmpty(store, "zpl_template") : tpl;
}

}  // namespace

label::BadgeFields badgeFieldsOf(const db::ParticipantRecord& p) {
  label::BadgeFields f;
  f.Name = p.Name;
  f.Company = p.Company;
  f.JobTitle = p.JobTitle;
  f.Category = p.Category;
  f.QR = p.QRCode;
  // City and seat come from the custom-fields JSON; the ZPL template path below does not carry
  // them.
  f.City = TextMember(p.CustomFields, "city");
  f.Seat = TextMember(p.CustomFields, "seat");
  return f;
}

std::string BuildBadge(db::LocalStore& store, const db::ParticipantRecord& p, std::string_view language,
                       const label::LabelConfig& label) {
  // Sticker mode wins over the printer language; the EPL test is an exact, case-sensitive match on
  // "EPL".
  if (label.Sticker()) return label::BuildBadgeSticker(label, language, badgeFieldsOf(p));
  if (language == "EPL") return label::BuildEPLBadge(label, badgeFieldsOf(p));
  label::TemplateValues values;
  values.Name = p.Name;
  values.Company = p.Company;
  values.JobTitle = p.JobTitle;
  values.Category = p.Category;
  values.QR = p.QRCode;
  return label::ComposeTemplateBadge(TemplateFor(store, p.Category), values, label);
}

// ---- the label in force ----

label::FontScales Server::labelFonts() {
  std::string text = config("label_fonts");
  if (text.empty()) return {};
  auto f = label::ParseFontScales(text);
  // An unparsable or invalid setting gives default scales rather than an error.
  if (!f || !f->Validate()) return {};
  return *f;
}

std::optional<label::LabelConfig> Server::loadConfigLabel(std::string_view key) {
  std::string text = config(key);
  if (text.empty()) return std::nullopt;
  auto c = label::ParseLabelConfig(text);
  if (!c || !c->Validate()) return std::nullopt;
  return *c;
}

std::optional<label::LabelConfig> Server::loadLabelConfig() {
  // "totem_print", which managedByPanel also tests, takes precedence over "label_config"; an
  // invalid one falls through to the next.
  auto c = loadConfigLabel("totem_print");
  if (!c) c = loadConfigLabel("label_config");
  // Fonts always come from label_fonts, replacing any held in the stored config.
  if (c) c->Fonts = labelFonts();
  return c;
}

Server::BadgeContext Server::badgeContext() {
  BadgeContext ctx;
  ctx.language = "ZPL";
  // ZPL unless an active USB printer reports another language.
  if (auto usb = activeUSB()) ctx.language = usb->language;
  if (auto c = loadLabelConfig()) {
    ctx.label = *c;
  } else {
    ctx.label = label::DefaultLabelConfig();
    ctx.label.KeepModelSize = true;  // no settings stored: the template keeps its own size
    ctx.label.Fonts = labelFonts();
  }
  return ctx;
}

std::string Server::reprintPayload(const db::ParticipantRecord& p) {
  auto ctx = badgeContext();
  // Dereferences d_.Store, so a store must be set before a reprint.
  return BuildBadge(*d_.Store, p, ctx.language, ctx.label);
}

}  // namespace api
