/*
 * Resolves placeholder keys to participant fields: KindOfKey normalises a key and scans a fixed
 * alias table, Fields::of returns the member for that kind, and placeholderRe supplies the shared
 * "{{ key }}" pattern.
 */
#include "label/zpl_fields.h"

#include <array>
#include <utility>

namespace label {

std::string normalizeKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '.' || c == '_') continue;
    // Only ASCII letters are lowered and other bytes pass unchanged, so "Nome_Participante"
    // becomes "nomeparticipante".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

FieldKind KindOfKey(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, FieldKind>, 13> kAliases{{
      {"qr", FieldKind::kQR},
      {"qrcode", FieldKind::kQR},
      {"qrdata", FieldKind::kQR},
      {"name", FieldKind::kName},
      {"nome", FieldKind::kName},
      {"nomeparticipante", FieldKind::kName},
      {"cargo", FieldKind::kJob},
      {"jobtitle", FieldKind::kJob},
      {"company", FieldKind::kCompany},
      {"empresa", FieldKind::kCompany},
      {"category", FieldKind::kCategory},
      {"categoria", FieldKind::kCategory},
      {"categoriaparticipante", FieldKind::kCategory},
  }};
  std::string norm = normalizeKey(key);
  for (const auto& [alias, kind] : kAliases) {
    if (norm == alias) return kind;
  }
  return FieldKind::kNone;
}

const std::string& Fields::of(FieldKind kind) const {
  // A static empty string, so kNone or any other value can still get a reference back.
  static const std::string kEmpty;
  switch (kind) {
    case FieldKind::kQR: return QR;
    case FieldKind::kName: return Name;
    case FieldKind::kJob: return JobTitle;
    case FieldKind::kCompany: return Company;
    case FieldKind::kCategory: return Category;
    case FieldKind::kNone: break;
  }
  return kEmpty;
}

const Pattern& placeholderRe() {
  // The pattern is built with "{{" as its start text, so searches only try matches at each "{{".
  static const Pattern re(R"(\{\{\s*([A-Za-z_.]+)\s*\}\})", {"{{"});
  return re;
}

}  // namespace label
