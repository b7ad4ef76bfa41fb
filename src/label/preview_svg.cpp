/*
 * Implements the preview's drawing surface and the small text parsers its ZPL and EPL2 readers
 * share. Each Canvas drawing call appends one SVG element to items_ in call order, so later items
 * paint over earlier ones; svg() wraps items_ in a header sized to the canvas, with a rounded clip
 * and a white background. PreviewSVGSize picks the reader by language and lets it draw on and
 * resize a canvas of the given size, then returns the image together with the final size.
 */
#include "label/preview_svg.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "label/preview_canvas.h"

namespace label {

namespace preview {
namespace {

// Text content of an SVG element: valid UTF-8, no character XML forbids, the five special
// characters as entities.
void appendEscaped(std::string& out, std::string_view s) {
  for (size_t p = 0; p < s.size();) {
    // p advances past the decoded sequence.
    char32_t r = common::DecodeRune(s, p);  // an invalid byte comes back as U+FFFD
    // XML 1.0 allows no other control character and neither U+FFFE nor U+FFFF, so these become
    // spaces: _01 in an ^FH field shows as a space.
    if ((r < 0x20 && r != '\t' && r != '\n' && r != '\r') || r == 0xFFFE || r == 0xFFFF) r = ' ';
    switch (r) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: common::AppendRune(out, r);
    }
  }
}

}  // namespace

// E.g. "a,,b," gives a, empty, b and empty: every comma adds exactly one part.
std::vector<std::string_view> splitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

int64_t truncSat(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 − 1 is not a double; the literal rounds to 2^63, so this catches every value the cast
  // could not hold.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void Canvas::fillRect(int64_t x, int64_t y, int64_t width, int64_t height, std::string_view colour) {
  fmt::format_to(std::back_inserter(items_), "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>", x, y,
                 width, height, colour);
}

void Canvas::strokeRect(int64_t x, int64_t y, int64_t width, int64_t height, int64_t strokeWidth) {
  fmt::format_to(std::back_inserter(items_),
                 "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#000\" stroke-width=\"{}\"/>",
                 x, y, width, height, strokeWidth);
}

void Canvas::text(int64_t x, int64_t y, int64_t size, const TextStyle& style, int64_t length, std::string_view s) {
  fmt::format_to(std::back_inserter(items_),
                 "<text x=\"{}\" y=\"{}\" font-size=\"{}\" font-family=\"{}\" font-weight=\"700\" fill=\"{}\"", x, y, size,
                 style.family, style.white ? "#fff" : "#000");
  // Without a positive length, the text keeps the font's natural width.
  if (length > 0) {
    fmt::format_to(std::back_inserter(items_), " textLength=\"{}\" lengthAdjust=\"spacingAndGlyphs\"", length);
  }
  items_ += " xml:space=\"preserve\">";
  appendEscaped(items_, s);
  items_ += "</text>";
}

void Canvas::qr(int64_t x, int64_t y, int64_t module, std::string_view data, QrLevel level) {
  if (data.empty() || module <= 0) return;
  auto m = EncodeQR(data, level);
  if (!m) return;
  items_ += "<path fill=\"#000\" d=\"";
  for (int r = 0; r < m->size; ++r) {
    for (int c = 0; c < m->size; ++c) {
      if (!m->dark(c, r)) continue;
      // Each dark module is one closed square subpath in a single path element; dark takes the
      // column first, then the row.
      fmt::format_to(std::back_inserter(items_), "M{} {}h{}v{}h-{}z", x + module * c, y + module * r, module, module, module);
    }
  }
  items_ += "\"/>";
}

std::string Canvas::svg() const {
  // Only the image is raised to 1; w_ and h_, which PreviewSVGSize returns, keep their raw values.
  const int W = w_ < 1 ? 1 : w_, H = h_ < 1 ? 1 : h_;
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\">"
      "<defs><clipPath id=\"lbl\"><rect width=\"{0}\" height=\"{1}\" rx=\"14\"/></clipPath></defs>"
      "<g clip-path=\"url(#lbl)\"><rect width=\"{0}\" height=\"{1}\" fill=\"#fff\"/>",
      W, H);
  // 10 covers the closing tags, so the appends need no reallocation.
  out.reserve(out.size() + items_.size() + 10);
  out += items_;
  out += "</g></svg>";
  return out;
}

}  // namespace preview

PreviewResult PreviewSVGSize(std::string_view payload, std::string_view language, int w, int h) {
  preview::Canvas c(w, h);
  // Any language other than EPL in some ASCII case, the empty one included, is read as ZPL.
  if (common::EqualFoldAscii(language, "EPL")) {
    preview::readEPL(c, payload);
  } else {
    preview::readZPL(c, payload);
  }
  return {c.svg(), c.w(), c.h()};
}

std::string PreviewSVG(std::string_view payload, std::string_view language, int w, int h) {
  return PreviewSVGSize(payload, language, w, h).svg;
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// An escape needs two characters after it: "ab_4" stays as is, a non-hex pair such as "_G1" is
// copied unchanged, and "_4a" gives J, since both cases of hex digit count.
std::string decodeFH(std::string_view s, char c) {
  if (c == 0) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c && i + 2 < s.size()) {
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string eplQuoted(std::string_view line) {
  size_t q = line.find('"');
  if (q == std::string_view::npos) return {};
  std::string out;
  for (size_t i = q + 1; i < line.size(); ++i) {
    char ch = line[i];
    // Stops at the closing quote; without one, the text runs to the line end.
    if (ch == '"') break;
    if (ch == '\\') {
      // A backslash at the very end is dropped.
      if (i + 1 < line.size()) out.push_back(line[++i]);
      continue;
    }
    out.push_back(ch);
  }
  return out;
}

int atoiDef(std::string_view s, int def) {
  s = common::TrimSpace(s);
  if (s.empty()) return def;
  int v = 0;
  // Overflow, trailing characters and a leading + make from_chars fail or stop short, giving def.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return def;
  return v;
}

}  // namespace label
