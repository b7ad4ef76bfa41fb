#pragma once
// Text helpers shared by every area: Unicode-aware trimming and case mapping (utf8proc, never the
// C locale), splitting, and the quoting forms used by the system's messages.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// Full Unicode upper / lower case (invalid UTF-8 bytes are kept as they are).
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// ASCII-only lower case (for keys, hosts, schemes).
std::string AsciiLower(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Decodes one code point at `pos`, advancing it; invalid bytes give U+FFFD and advance by one.
char32_t DecodeRune(std::string_view s, size_t& pos);
void AppendRune(std::string& out, char32_t r);
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);   // Unicode decimal digit (Nd)
bool IsSpace(char32_t r);
bool IsControl(char32_t r);
// Number of code points.
size_t RuneCount(std::string_view s);
// Valid UTF-8 with every invalid byte replaced by U+FFFD.
std::string ValidUTF8(std::string_view s);

std::vector<std::string> Split(std::string_view s, std::string_view sep);
// The words of s: the runs between Unicode white space, none empty.
std::vector<std::string> Words(std::string_view s);
// Splits at commas, semicolons, line feeds and blanks; entries trimmed, empty ones dropped.
std::vector<std::string> SplitCSV(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// A double-quoted text with Go's escapes (\" \\ \n \t \xNN, \u for non-printable runes).
std::string Quote(std::string_view s);
// A path or another text a person typed, for a person to read: in quotes as `Quote` writes it,
// except that its backslashes stay as typed ("C:\ProgramData\Quillora", never doubled).
std::string QuotePath(std::string_view s);
// What `Quote` writes between its quotes for the first bytes of s, at most `limit` bytes long and
// never splitting a rune or an escape; `used` is the number of bytes of s it covers.
std::string QuoteBody(std::string_view s, size_t limit, size_t& used);
// Appends `raw` (one rune as DecodeRune read it, `r`) as `Quote` writes it: itself when printable,
// else its escape; an invalid byte as \xNN.
void AppendEscapedRune(std::string& out, std::string_view raw, char32_t r);
// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrint(char32_t r);
// "[a b c]": a list in its plain printed form.
std::string FormatList(const std::vector<std::string>& items);
// "1.5s", "250ms", "2m0s": a duration in its short printed form.
std::string FormatDuration(std::chrono::nanoseconds d);

// Lower-case hexadecimal of bytes.
std::string HexLower(std::string_view bytes);

}  // namespace common
