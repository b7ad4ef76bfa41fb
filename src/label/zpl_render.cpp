#include "label/zpl_render.h"

#include "common/text.h"
#include "label/default_template.h"
#include "label/zpl_pattern.h"

namespace label {
namespace {

// Largest number of characters a printed value keeps.
constexpr size_t kMaxValueRunes = 80;
constexpr size_t kCutRunes = 77;

const Pattern& fieldRe() {
  // Optional field-hex command with its optional indicator byte, then the field data up to the
  // next "^".
  static const Pattern re(R"((\^FH[^\^]?)?\^FD([^\^]*))", {"^FH", "^FD"});
  return re;
}

const Pattern& ciRe() {
  static const Pattern re(R"(\^CI\d+)", {"^CI"});
  return re;
}

// U+FFFD and control characters as spaces, white space collapsed and trimmed. Returns the text
// and, through `runes`, its number of code points.
std::string cleanValue(std::string_view s, size_t& runes) {
  std::string out;
  out.reserve(s.size());
  runes = 0;
  bool pendingSpace = false;
  for (size_t p = 0; p < s.size();) {
    size_t start = p;
    char32_t r = common::DecodeRune(s, p);
    if (r == 0xFFFD || common::IsControl(r) || common::IsSpace(r)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) {
      out.push_back(' ');
      ++runes;
    }
    pendingSpace = false;
    out.append(s.substr(start, p - start));
    ++runes;
  }
  return out;
}

void appendHex(std::string& out, char indicator, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back(indicator);
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

}  // namespace

std::string sanitizeQR(std::string_view s) {
  size_t runes = 0;
  return cleanValue(s, runes);
}

std::string sanitize(std::string_view s) {
  size_t runes = 0;
  std::string out = cleanValue(s, runes);
  if (runes <= kMaxValueRunes) return out;
  size_t p = 0;
  for (size_t i = 0; i < kCutRunes; ++i) common::DecodeRune(out, p);
  out.resize(p);
  out.resize(common::TrimSpace(out).size());  // leading space is impossible: only the tail goes
  out += "...";
  return out;
}

std::string escapeFH(std::string_view s, char indicator) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    bool plain = (b >= 0x20 && b <= 0x5B) || b == 0x5D || (b >= 0x5F && b <= 0x7D);
    if (plain && c != indicator) {
      out.push_back(c);
    } else {
      appendHex(out, indicator, b);
    }
  }
  return out;
}

std::string escapeStatic(std::string_view s, char indicator) {
  if (s.find(indicator) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 4);
  for (char c : s) {
    if (c == indicator) {
      appendHex(out, indicator, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EnsureUTF8(std::string_view z) {
  std::string out(z);
  if (ciRe().ReplaceAll(out, "^CI28") > 0) return out;
  size_t xa = out.find("^XA");
  if (xa != std::string::npos) out.insert(xa + 3, "\n^CI28");
  return out;
}

namespace {

// The field data rebuilt with escaped values. Static text is escaped only when the field had no
// field-hex command of its own: under the designer's own ^FH it is already written in hex form,
// and escaping it again would print the escape codes literally.
void appendRenderedData(std::string& out, std::string_view data, const Fields& values,
                        char indicator, bool ownFH) {
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < data.size() && placeholderRe().Find(data, pos, m, 2)) {
    size_t start = OffsetIn(data, m[0]);
    std::string_view stat = data.substr(pos, start - pos);
    out += ownFH ? std::string(stat) : escapeStatic(stat, indicator);
    out += escapeFH(values.lookup(View(m[1])), indicator);
    pos = start + m[0].size();
  }
  std::string_view tail = data.substr(pos);
  out += ownFH ? std::string(tail) : escapeStatic(tail, indicator);
}

}  // namespace

std::string Render(std::string_view tpl, const Fields& f) {
  std::string src = EnsureUTF8(common::TrimSpace(tpl).empty() ? kDefaultTemplate : tpl);
  Fields values{sanitize(f.Name), sanitize(f.Company), sanitize(f.JobTitle), sanitize(f.Category),
                sanitizeQR(f.QR)};

  std::string out;
  out.reserve(src.size() + 256);
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos < src.size() && fieldRe().Find(src, pos, m, 3)) {
    size_t start = OffsetIn(src, m[0]);
    std::string_view whole = View(m[0]);
    std::string_view data = View(m[2]);
    out.append(src, pos, start - pos);
    pos = start + whole.size();
    if (data.find("{{") == std::string_view::npos) {
      out += whole;
      continue;
    }
    std::string_view fh = View(m[1]);  // "", "^FH" or "^FH" + indicator
    char indicator = fh.size() == 4 ? fh[3] : '_';
    out += "^FH";
    out.push_back(indicator);
    out += "^FD";
    appendRenderedData(out, data, values, indicator, !fh.empty());
  }
  out.append(src, pos, std::string::npos);
  return out;
}

}  // namespace label
