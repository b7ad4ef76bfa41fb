/*
 * Refits a ZPL payload to the configured label and gives it one set of media commands. fitZPL
 * compares the payload's ^PW/^LL with the label's dots, rescales through scaleZPL when they
 * differ, and writes the label's size and a centring ^LH after the first ^XA. ApplyZPLMedia runs
 * fitZPL, strips the payload's own media commands and inserts the configuration's. The compiled
 * patterns live in one shared function-local static.
 */
#include "label/label_media.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include "label/zpl_pattern.h"

#include "label/label_units.h"

namespace label {
namespace {

// ^MT and ^MN match only upper-case command letters, so a lower-case ^mtd survives removal; pw, ll
// and lh capture the numbers fitZPL reads.
struct MediaPatterns {
  Pattern mt{R"(\^MT[DTdt])", {"^MT"}};
  Pattern mn{R"(\^MN[A-Za-z]?(?:,-?\d*)?)", {"^MN"}};
  Pattern sd{R"(~SD\d{1,2})", {"~SD"}};
  Pattern place{R"(\^(?:LS|LT)-?\d+|\^PO[NIni])", {"^LS", "^LT", "^PO"}};
  Pattern pw{R"(\^PW(\d+))", {"^PW"}};
  Pattern ll{R"(\^LL(\d+))", {"^LL"}};
  Pattern lh{R"(\^LH(-?\d+)(?:,(-?\d+))?)", {"^LH"}};
};

const MediaPatterns& mediaPatterns() {
  static const MediaPatterns p;
  return p;
}

void removeAll(std::string& z, const Pattern& re) { re.ReplaceAll(z, ""); }

// The whole view must be a base-10 int64; trailing text or overflow makes it fail rather than
// clamp.
bool parseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  // A leading "+" is accepted, as by the usual decimal parsers; "+-5" is not a number.
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return false;
  }
  const char* b = s.data();
  auto [ptr, ec] = std::from_chars(b, s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// The number captured by the first match of a one-capture pattern; 0 when none or unparsable.
int64_t firstNumber(std::string_view z, const Pattern& re) {
  re2::StringPiece m[2];
  if (!re.Find(z, m, 2)) return 0;
  int64_t v = 0;
  return parseInt64(View(m[1]), v) ? v : 0;
}

int64_t roundMul(int64_t n, double s) { return roundHalfAway64(static_cast<double>(n) * s); }

// Parameter positions that hold dots, per two-letter command.
struct SizeArgs {
  std::string_view name;
  std::array<int, 3> pos;
  int count;
};
// ^FB scales parameters 0, 2 and 4, and ^B3 scales only parameter 2; pos slots past count are zero
// and never read. Commands not listed, such as ^FD, are copied, so field data is never scaled.
constexpr std::array<SizeArgs, 17> kSizeArgs{{
    {"FO", {0, 1}, 2}, {"FT", {0, 1}, 2}, {"FB", {0, 2, 4}, 3}, {"GB", {0, 1, 2}, 3}, {"GC", {0, 1}, 2},
    {"GE", {0, 1, 2}, 3}, {"GD", {0, 1, 2}, 3}, {"CF", {1, 2}, 2}, {"BY", {0, 2}, 2}, {"BC", {1}, 1},
    {"BE", {1}, 1}, {"B8", {1}, 1}, {"BU", {1}, 1}, {"BA", {1}, 1}, {"B7", {1}, 1}, {"BX", {1}, 1},
    {"B3", {2}, 1},
}};

const SizeArgs* sizeArgsOf(std::string_view name) {
  for (const auto& row : kSizeArgs) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string_view trimSpaces(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool listed(const SizeArgs* sizes, size_t idx) {
  for (int k = 0; k < sizes->count; ++k) {
    if (static_cast<size_t>(sizes->pos[k]) == idx) return true;
  }
  return false;
}

// Parameter idx of command `name`, scaled as its kind requires, appended to out.
void appendParam(std::string& out, std::string_view name, const SizeArgs* sizes, size_t idx, std::string_view p,
                 double s) {
  int64_t n = 0;
  // ^A has a one-letter name, so parameter 0 is the font and orientation ("0N" in ^A0N,30,28) and
  // is kept; the numbers after it scale with a minimum of 1.
  if (name == "A") {
    out += idx >= 1 ? scaleArg(p, s, 1) : std::string(p);
  } else if (name == "BQ") {  // magnification
    // At scale 3, 10 becomes 30 and is clamped to 10, and " 3 " becomes 9 without its padding; 0
    // is kept.
    if (idx == 2 && parseInt64(trimSpaces(p), n) && n > 0) {
      out += std::to_string(clampInt(saturateInt(roundMul(n, s)), 1, 10));
    } else {
      out += p;
    }
  } else if (!listed(sizes, idx)) {
    out += p;
  } else if (name == "BY" && idx == 0) {  // module width, kept within what printers accept
    std::string v = scaleArg(p, s, 1);
    out += parseInt64(trimSpaces(v), n) ? std::to_string(clampInt(saturateInt(n), 1, 10)) : v;
  } else {
    out += scaleArg(p, s, 1);
  }
}

// One command segment (the text after a "^") scaled, appended to out.
void scaleCommand(std::string& out, std::string_view seg, double s) {
  size_t bodyEnd = seg.find_last_not_of(" \t\r\n");
  std::string_view body = bodyEnd == std::string_view::npos ? std::string_view{} : seg.substr(0, bodyEnd + 1);
  std::string_view tail = seg.substr(body.size());
  // Segments shorter than a two-letter name, other than a bare ^A, are copied as written.
  if (body.size() < 2 && body != "A") {
    out += seg;
    return;
  }
  std::string_view name = body[0] == 'A' ? body.substr(0, 1) : body.substr(0, 2);
  const SizeArgs* sizes = name == "A" ? nullptr : sizeArgsOf(name);
  if (name != "A" && name != "BQ" && sizes == nullptr) {
    out += seg;
    return;
  }
  std::string_view params = body.substr(name.size());
  out += name;
  size_t start = 0;
  for (size_t idx = 0;; ++idx) {
    size_t comma = params.find(',', start);
    if (idx > 0) out.push_back(',');
    appendParam(out, name, sizes, idx, params.substr(start, comma == std::string_view::npos ? comma : comma - start), s);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  out += tail;
}

}  // namespace

// With min 1: "2" at 0.2 is 0.4, which rounds to 0 and is raised to 1; "-1" at 0.2 gives 0,
// because the minimum applies only to positive input; " 0" keeps its space.
std::string scaleArg(std::string_view a, double s, int min) {
  int64_t n = 0;
  if (!parseInt64(trimSpaces(a), n) || n == 0) return std::string(a);
  int64_t v = roundMul(n, s);
  if (n > 0 && v < min) v = min;
  return std::to_string(v);
}

std::string scaleZPL(std::string_view z, double s) {
  std::string out;
  out.reserve(z.size() + z.size() / 16);
  size_t caret = z.find('^');
  // Text before the first caret, or all of it when there is none, is copied as it stands.
  out += z.substr(0, caret);
  while (caret != std::string_view::npos) {
    size_t next = z.find('^', caret + 1);
    std::string_view seg = z.substr(caret + 1, next == std::string_view::npos ? std::string_view::npos : next - caret - 1);
    out.push_back('^');
    scaleCommand(out, seg, s);
    caret = next;
  }
  return out;
}

std::string fitZPL(std::string_view z, LabelConfig c) {
  if (c.KeepModelSize || !(c.WidthMM > 0) || !(c.HeightMM > 0)) return std::string(z);
  auto [W, H] = c.Dots();
  if (W <= 0 || H <= 0) return std::string(z);
  const MediaPatterns& re = mediaPatterns();
  int64_t pw = firstNumber(z, re.pw);
  int64_t ll = firstNumber(z, re.ll);
  int dy = c.zplOffsetYDots();
  int64_t Hc = c.contentHeight(H, dy);
  int64_t L = c.pageLengthDots(H);

  auto off = [](int64_t a, int64_t b) { return a > b ? a - b : b - a; };
  // Resize when the width is off by 2 or more dots, or the length is off by 2 or more from both H
  // and L; ^PW800^LL383 on the default label keeps scale 1.
  bool resize = off(pw, W) >= 2 || (off(ll, H) >= 2 && off(ll, L) >= 2);
  // A downward offset leaves only Hc dots, so a taller design shrinks even when its size matches.
  if (c.OffsetYMM > 0 && ll > Hc + 1) resize = true;

  std::string out(z);
  double scale = 1;
  int64_t hx = 0, hy = 0;
  if (resize && pw > 0 && ll > 0) {
    double sw = static_cast<double>(W) / static_cast<double>(pw);
    double sh = static_cast<double>(Hc) / static_cast<double>(ll);
    // The smaller ratio keeps the aspect. Default label with an 812x406 design: W 799, Hc 384,
    // scale 384/406; ox = (799 - 768)/2 = 15.5, rounded to 16, and oy 0; the design's ^LH10,5 then
    // gives hx 16 + 9 = 25 and hy 5.
    scale = sw < sh ? sw : sh;
    int64_t ox = roundHalfAway64((static_cast<double>(W) - static_cast<double>(pw) * scale) * 0.5);
    int64_t oy = roundHalfAway64((static_cast<double>(Hc) - static_cast<double>(ll) * scale) * 0.5);
    int64_t lx = 0, ly = 0;
    re2::StringPiece m[3];
    if (re.lh.Find(z, m, 3)) {
      if (!parseInt64(View(m[1]), lx)) lx = 0;
      if (!parseInt64(View(m[2]), ly)) ly = 0;
    }
    hx = saturateInt(ox) + static_cast<int64_t>(saturateInt(roundMul(lx, scale)));
    hy = saturateInt(oy) + static_cast<int64_t>(saturateInt(roundMul(ly, scale)));
    out = scaleZPL(out, scale);
  }
  removeAll(out, re.pw);
  removeAll(out, re.ll);
  // At scale 1 the payload's own ^LH stays; otherwise it is replaced by the centred home.
  if (scale != 1) removeAll(out, re.lh);
  std::string head = fmt::format("^PW{}^LL{}", W, L);
  if (scale != 1) head += fmt::format("^LH{},{}", saturateInt(hx), saturateInt(hy));
  size_t xa = out.find("^XA");
  if (xa != std::string::npos) out.insert(xa + 3, head);
  return out;
}

std::string ApplyZPLMedia(std::string_view z, LabelConfig c) {
  const MediaPatterns& re = mediaPatterns();
  // fitZPL runs first, so its ^PW/^LL sit right after ^XA and the insert below lands before them.
  std::string out = fitZPL(z, c);
  std::string_view mediaType = c.Transfer() ? "^MTT" : "^MTD";
  removeAll(out, re.mt);
  removeAll(out, re.mn);
  if (c.Darkness > 0) removeAll(out, re.sd);

  std::string placement;
  if (c.hasPlacement()) {
    int dx = MMToDots(c.OffsetXMM, c.DPI);
    // The sign is flipped: a 2 mm offset at the default DPI gives 16 dots and ^LS-16.
    if (dx != 0) placement += fmt::format("^LS{}", -static_cast<int64_t>(dx));
    if (int dyDots = c.zplOffsetYDots(); dyDots != 0) placement += fmt::format("^LT{}", dyDots);
    if (c.Rotate180) placement += "^POI";
  }
  // The payload's placement is dropped only when something replaces it; an offset that rounds to 0
  // dots keeps the payload's ^LS and ^PO.
  if (!placement.empty()) removeAll(out, re.place);

  size_t xa = out.find("^XA");
  if (xa == std::string::npos) return out;
  std::string_view tracking = c.MediaType == "mark" ? "^MNM" : c.MediaType == "continuous" ? "^MNN" : "^MNY";
  std::string insert;
  insert.reserve(8 + placement.size());
  insert += mediaType;
  insert += tracking;
  insert += placement;
  out.insert(xa + 3, insert);
  // This is inserted at xa after the later insert, so xa is still valid; darkness 5 is written as
  // ~SD05.
  if (c.Darkness > 0) out.insert(xa, fmt::format("~SD{:02d}", c.Darkness));
  return out;
}

}  // namespace label
