#pragma once
// Fits the text fields of a ZPL badge template to one participant before rendering: applies the
// operator's font scale per text and shrinks (and if needed boxes) each field so that the real
// text fits the room the template gives it (the template's own ^PW and ^LL, its field block, the
// room left of a QR code).
//
// Thread-safety: pure functions; the patterns are compiled once and only read.

#include <string>
#include <string_view>

#include "label/label_config.h"
#include "label/zpl_fields.h"

namespace label {

// The five participant texts the fields are measured with; the renderer fills the template with
// the same record (Fields).
using TemplateValues = Fields;

// The template with adjusted font (^A) and block (^FB) commands. Fields that are rotated, QR
// codes, without a known placeholder kind or with a blank text are left as written; a template
// without "^FS" comes back unchanged. Never fails.
std::string GuardTemplate(std::string_view tpl, const TemplateValues& v, FontScales fonts);

// "qr", "name", "job", "company", "category" or "" for a placeholder key.
std::string_view tgKind(std::string_view key);
// The font factor for a kind: that scale's factor for name, company, job and category, else 1.
double of(const FontScales& fonts, FieldKind kind);

}  // namespace label
