#pragma once
// Fills a badge template's placeholders with a participant's values.
//
// Values are cleaned of control characters and written hex-escaped under a field-hex command, so
// "^", "~", "\" and non-ASCII bytes in a value print as text and can never start a command. The
// payload is switched to UTF-8 (^CI28), which the printer needs to decode the escaped bytes.
//
// Badge composition, in this order (ComposeTemplateBadge does all of it):
//   1. GuardTemplate(template, values, fonts)   fit the fields to this participant
//   2. Render(guarded, values)                   fill in the values
//   3. Validate(rendered)                        on failure redo 1-2 with kDefaultTemplate
//   4. ApplyZPLMedia(rendered, label)            always last
//
// Thread-safety: pure functions; shared patterns are compiled once and only read.

#include <string>
#include <string_view>

#include "label/zpl_fields.h"

namespace label {

// The template with its placeholders replaced; a blank template means kDefaultTemplate. Never fails.
std::string Render(std::string_view tpl, const Fields& f);

// Every character-set command becomes ^CI28; without one, "\n^CI28" goes right after the first
// ^XA; a text without ^XA is returned unchanged.
std::string EnsureUTF8(std::string_view z);

// A value made printable: U+FFFD and control characters become spaces, white space runs collapse
// to one space, the ends are trimmed; over 80 characters it keeps 77, trimmed, plus "...".
std::string sanitize(std::string_view s);
// The same clean-up without the cut: a shortened QR text would encode other data.
std::string sanitizeQR(std::string_view s);

// Each byte outside 0x20-0x7D, and "\", "^", "~" and the indicator itself, as the indicator
// followed by two upper-case hex digits.
std::string escapeFH(std::string_view s, char indicator);
// Only the indicator byte escaped (as indicator + its own hex code); other bytes copied.
std::string escapeStatic(std::string_view s, char indicator);

}  // namespace label
