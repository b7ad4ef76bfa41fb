#pragma once
// The participant texts a badge template is filled with, and the placeholder keys that name them.
//
// A placeholder is "{{ key }}" with a key of ASCII letters, "_" and "."; keys are compared after
// `normalizeKey` (lower case, "." and "_" dropped), so {{ nome_participante }}, {{Nome}} and
// {{NOME.PARTICIPANTE}} all mean the name. Keys without an alias have no value and no kind.
//
// Thread-safety: plain values and pure functions; the shared pattern is compiled once and only read.

#include <string>
#include <string_view>

#include "label/zpl_pattern.h"

namespace label {

// What a placeholder stands for.
enum class FieldKind { kNone, kQR, kName, kJob, kCompany, kCategory };

// Lower-cased ASCII key with every "." and "_" removed.
std::string normalizeKey(std::string_view key);
// The kind of a placeholder key (normalised here), kNone for unknown keys.
FieldKind KindOfKey(std::string_view key);

// The five values a template is filled with (also used, as TemplateValues, to measure
// the fields before rendering).
struct Fields {
  std::string Name;
  std::string Company;
  std::string JobTitle;
  std::string Category;
  std::string QR;

  // The value of a kind; empty for kNone.
  const std::string& of(FieldKind kind) const;
  // The value a placeholder key stands for (empty for keys without an alias).
  const std::string& lookup(std::string_view key) const { return of(KindOfKey(key)); }
};

// "\{\{\s*([A-Za-z_.]+)\s*\}\}", compiled once; capture 1 is the key.
const Pattern& placeholderRe();

}  // namespace label
