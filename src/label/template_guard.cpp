/*
 * Rewrites a ZPL badge template so that each text field, filled with one participant's values,
 * fits its room. The template is cut at every ^FS into segments. readField reads each segment's
 * position, font, block and data with the shared patterns, with ^CF defaults carried from segment
 * to segment, and the fields are sorted into texts and QR codes. Each text of a known kind gets a
 * scaled height and a width limit taken from ^PW, its own ^FB and any QR code to its right. It is
 * then shrunk to fit, capped by ^LL, and only its segment is rewritten. The segments are joined
 * again with ^FS, so untouched segments come back byte for byte.
 */
#include "label/template_guard.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include "label/zpl_pattern.h"

#include "common/text.h"
#include "label/label_metrics.h"
#include "label/label_units.h"
#include "label/qr_matrix.h"

namespace label {
namespace {

// Template numbers above this (about 2 km at 203 dpi) are taken as this, which keeps every product
// of the layout arithmetic inside int64.
constexpr int64_t kNumCap = int64_t{1} << 24;
constexpr int64_t kDefaultFont = 30;   // ZPL's font size before any ^CF
constexpr int64_t kMinHeight = 10, kMaxHeight = 400;
constexpr int64_t kMinFitted = 12;     // smallest readable height after fitting
constexpr int64_t kEdgeDots = 8;       // kept clear of the label's right and bottom edge
constexpr int64_t kQRGapDots = 12;     // kept clear left of a QR code
constexpr int64_t kMinLimit = 40;      // narrower room is not worth fitting into

// fo captures O or T, x and y; font captures the font name, orientation, height and width; fb
// captures width, lines, spacing, justification and indent; bq captures the magnification; fd
// captures the data up to the segment's end.
struct Patterns {
  Pattern fo{R"(\^F([OT])(\d+),(\d+))", {"^FO", "^FT"}};
  Pattern font{R"(\^A([0-9A-Z@])([NRIB]?),?(\d*),?(\d*))", {"^A"}};
  Pattern fb{R"(\^FB(\d*),?(\d*),?(-?\d*),?([LCRJ]?),?(\d*))", {"^FB"}};
  Pattern bq{R"(\^BQ[NRIB]?,?\d*,?(\d*))", {"^BQ"}};
  Pattern cf{R"(\^CF[0-9A-Z],?(\d*),?(\d*))", {"^CF"}};
  Pattern pw{R"(\^PW(\d+))", {"^PW"}};
  Pattern ll{R"(\^LL(\d+))", {"^LL"}};
  // The data must reach the end of the segment; a segment whose data has a line feed before ^FS is
  // left as written, as FieldsItMustNotTouch expects.
  Pattern fd{R"(\^FD(.*)$)", {"^FD"}};
};

const Patterns& patterns() {
  // Built once on the first call; C++ initializes a function-local static only once, even when
  // first calls run concurrently.
  static const Patterns p;
  return p;
}

// A decimal number as written (digits only), capped; 0 when empty or unparsable.
int64_t num(re2::StringPiece s) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // An empty piece or trailing characters give 0; a value past int64, such as 23 nines, gives
  // kNumCap.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) {
    return ec == std::errc::result_out_of_range ? kNumCap : 0;
  }
  // 99999999999 parses but exceeds 2^24 and becomes 16777216; from_chars also accepts the leading
  // minus that the ^FB spacing pattern allows.
  return v > kNumCap ? kNumCap : (v < -kNumCap ? -kNumCap : v);
}

// Finds the first match of re in s; m[0] is the whole match.
template <size_t N>
bool find(std::string_view s, const Pattern& re, re2::StringPiece (&m)[N]) {
  return re.Find(s, m, static_cast<int>(N));
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One field of the template (a segment between ^FS).
struct tgField {
  // Index into splitFS's list, used to put the rewritten text back in place.
  size_t seg = 0;
  int64_t x = 0, y = 0;
  bool baseline = false;  // positioned by ^FT: y is the text baseline
  int64_t h = 0, w = 0;
  bool rotated = false;
  std::string text;
  FieldKind kind = FieldKind::kNone;
  bool isQR = false;
  // Magnification times modules per side, in dots.
  int64_t qrSize = 0;
  int64_t fbW = 0;
  int64_t lines = 0;
  int64_t top() const { return baseline ? y - h : y; }
};

// data with each placeholder replaced by the value of its kind; `kind` gets the first kind that
// is neither none nor QR.
std::string fill(std::string_view data, const TemplateValues& v, FieldKind* kind) {
  std::string out;
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < data.size() && placeholderRe().Find(data, pos, m, 2)) {
    size_t start = OffsetIn(data, m[0]);
    out.append(data.substr(pos, start - pos));
    FieldKind k = KindOfKey(View(m[1]));
    // Only the first placeholder of a text kind sets kind, so a QR placeholder ahead of a name
    // placeholder still yields the name kind.
    if (kind != nullptr && *kind == FieldKind::kNone && k != FieldKind::kQR) *kind = k;
    out += v.of(k);
    pos = start + m[0].size();
  }
  out.append(data.substr(pos));
  return out;
}

std::vector<std::string_view> splitFS(std::string_view tpl) {
  std::vector<std::string_view> segs;
  size_t start = 0;
  for (;;) {
    // n occurrences of ^FS give n + 1 pieces, the last being the tail after the final ^FS; joining
    // them with ^FS restores the input.
    size_t fs = tpl.find("^FS", start);
    if (fs == std::string_view::npos) {
      segs.push_back(tpl.substr(start));
      return segs;
    }
    segs.push_back(tpl.substr(start, fs - start));
    start = fs + 3;
  }
}

// First pass over one segment; false when the segment is not a field.
bool readField(std::string_view seg, const TemplateValues& v, int64_t defH, int64_t defW, tgField& f) {
  const Patterns& re = patterns();
  re2::StringPiece fo[4], fd[2];
  // A segment needs both a position and ^FD data; a segment holding only ^CF or ^A is skipped.
  if (!find(seg, re.fo, fo) || !find(seg, re.fd, fd)) return false;
  f.x = num(fo[2]);
  f.y = num(fo[3]);
  f.baseline = fo[1] == "T";
  f.h = defH;
  f.w = defW;
  std::string_view data(fd[1].data(), fd[1].size());
  re2::StringPiece bq[2];
  if (find(seg, re.bq, bq)) {
    int64_t mag = num(bq[1]);
    if (mag == 0) mag = 2;
    size_t comma = data.find(',');
    if (comma != std::string_view::npos && comma < 4) data = data.substr(comma + 1);
    f.isQR = true;
    // A prefix such as "QA," is dropped before measuring at level Q: magnification 4 on a
    // 25-module symbol gives 100 dots. Because qrModules answers 177 for a refused text, such a
    // code still blocks room.
    f.qrSize = mag * qrModules(fill(data, v, nullptr), QrLevel::kQ);
    return true;
  }
  re2::StringPiece font[5];
  if (find(seg, re.font, font)) {
    // Any orientation other than N marks the field as rotated, and GuardTemplate then leaves it
    // alone.
    f.rotated = !font[2].empty() && font[2] != "N";
    if (int64_t fh = num(font[3]); fh > 0) f.h = f.w = fh;
    if (int64_t fw = num(font[4]); fw > 0) f.w = fw;
  }
  re2::StringPiece fb[6];
  if (find(seg, re.fb, fb)) {
    f.fbW = num(fb[1]);
    f.lines = num(fb[2]);
    if (f.lines < 1) f.lines = 1;
  }
  f.text = fill(data, v, &f.kind);
  return true;
}

// The segment with its font and block commands rewritten for the fitted height.
std::string rewrite(std::string_view seg, int64_t h, int64_t width, int64_t limit, int64_t lines) {
  const Patterns& re = patterns();
  std::string out(seg);
  re2::StringPiece font[3];
  if (find(out, re.font, font)) {
    size_t at = static_cast<size_t>(font[0].data() - out.data());
    // The font name is kept but the orientation is forced to N; a segment without ^A gets ^A0N
    // inserted before ^FD.
    out.replace(at, font[0].size(), fmt::format("^A{}N,{},{}", std::string_view(font[1].data(), font[1].size()), h, width));
  } else if (size_t fdAt = out.find("^FD"); fdAt != std::string::npos) {
    out.insert(fdAt, fmt::format("^A0N,{},{}", h, width));
  }
  // ^FB is searched again in the already edited text, so its offset matches out.
  if (limit > kMinLimit) {
    re2::StringPiece fb[5];
    if (find(out, re.fb, fb)) {
      size_t at = static_cast<size_t>(fb[0].data() - out.data());
      std::string_view just = fb[4].empty() ? "L" : std::string_view(fb[4].data(), fb[4].size());
      // Spacing and hanging indent become 0 and justification is kept: "^FB600,2,4,C" becomes
      // "^FB600,2,0,C,0".
      out.replace(at, fb[0].size(), fmt::format("^FB{},{},0,{},0", limit, lines, just));
    } else if (size_t fdAt = out.find("^FD"); fdAt != std::string::npos) {
      out.insert(fdAt, fmt::format("^FB{},1,0,L,0", limit));
    }
  }
  return out;
}

}  // namespace

std::string_view tgKind(std::string_view key) {
  switch (KindOfKey(key)) {
    case FieldKind::kQR: return "qr";
    case FieldKind::kName: return "name";
    case FieldKind::kJob: return "job";
    case FieldKind::kCompany: return "company";
    case FieldKind::kCategory: return "category";
    case FieldKind::kNone: break;
  }
  return "";
}

double of(const FontScales& fonts, FieldKind kind) {
  switch (kind) {
    case FieldKind::kName: return fonts.name();
    case FieldKind::kCompany: return fonts.company();
    case FieldKind::kJob: return fonts.jobTitle();
    case FieldKind::kCategory: return fonts.category();
    default: return 1.0;
  }
}

std::string GuardTemplate(std::string_view tpl, const TemplateValues& v, FontScales fonts) {
  if (tpl.find("^FS") == std::string_view::npos) return std::string(tpl);
  const Patterns& re = patterns();
  re2::StringPiece m[2];
  // The first ^PW and ^LL anywhere in the template; 0 when absent, or when not digits as in
  // "^LL-5".
  int64_t labelW = find(tpl, re.pw, m) ? num(m[1]) : 0;
  int64_t labelH = find(tpl, re.ll, m) ? num(m[1]) : 0;

  std::vector<std::string_view> segs = splitFS(tpl);
  std::vector<tgField> texts, qrs;
  int64_t defH = kDefaultFont, defW = kDefaultFont;
  for (size_t i = 0; i < segs.size(); ++i) {
    re2::StringPiece cf[3];
    // Read before this segment's field, so a ^CF applies to the field in its own segment and to
    // all later ones.
    if (find(segs[i], re.cf, cf)) {
      if (int64_t ch = num(cf[1]); ch > 0) defH = defW = ch;
      if (int64_t cw = num(cf[2]); cw > 0) defW = cw;
    }
    tgField f;
    f.seg = i;
    if (!readField(segs[i], v, defH, defW, f)) continue;
    (f.isQR ? qrs : texts).push_back(std::move(f));
  }

  std::vector<std::string> changed(segs.size());
  std::vector<bool> isChanged(segs.size(), false);
  for (const tgField& f : texts) {
    // Fields with no known kind, such as those holding only a QR placeholder, and rotated fields
    // stay as written.
    if (f.kind == FieldKind::kNone || f.rotated) continue;
    std::string_view trimmed = common::TrimSpace(f.text);
    if (trimmed.empty()) continue;

    double s = of(fonts, f.kind);
    int64_t base = f.h;
    // The height is scaled and held to 10..400, while ratio keeps the template's width-to-height
    // proportion: 30/40 = 0.75 for ^A0N,40,30.
    int64_t h = clamp64(roundHalfAway64(static_cast<double>(f.h) * s), kMinHeight, kMaxHeight);
    double ratio = static_cast<double>(f.w) / static_cast<double>(base > 1 ? base : 1);

    // Room to the label's right edge: ^PW400 at x 10 gives 382, and no ^PW gives 0, meaning the
    // width is unknown.
    int64_t limit = labelW > 0 ? labelW - f.x - kEdgeDots : 0;
    if (f.fbW > 0 && (limit <= 0 || f.fbW < limit)) limit = f.fbW;
    int64_t lines = f.lines > 1 ? f.lines : 1;
    int64_t top = f.top();
    for (const tgField& q : qrs) {
      // A QR code to the right whose vertical span overlaps the text band top..top+h×lines cuts
      // the room to the gap before it: text at x 50 and a code at 500 leave 438.
      if (f.x < q.x && q.y < top + h * lines && top < q.y + q.qrSize) {
        int64_t gap = q.x - f.x - kQRGapDots;
        if (limit <= 0 || gap < limit) limit = gap;
      }
    }
    // With no room worth fitting into and no scale, the segment is kept, as with ^PW40 at x 10,
    // which leaves 22 dots.
    if (limit <= kMinLimit && s == 1) continue;

    if (limit > kMinLimit) {
      int lim = saturateInt(limit);
      int64_t avail = limit;
      // For several lines, h is first limited by zplFit on the longest word within one line. The
      // text may then use 90 % of all lines together, so 2 lines of 700 give 1260.
      if (lines > 1 && trimmed.find(' ') != std::string_view::npos) {
        h = std::min<int64_t>(h, zplFit(longestWord(f.text), lim, saturateInt(h)));
        avail = lines * limit * 9 / 10;
      }
      // zplFit's result is treated as a font width and divided by the ratio (floored at 0.3) to
      // get a height. That height can only lower h, and never below 12.
      int64_t maxW = static_cast<int64_t>(std::trunc(static_cast<double>(h) * ratio));
      int64_t d = zplFit(f.text, saturateInt(avail), saturateInt(maxW > kMinFitted ? maxW : kMinFitted));
      d = static_cast<int64_t>(std::trunc(static_cast<double>(d) / (ratio > 0.3 ? ratio : 0.3)));
      h = std::max(std::min(d, h), kMinFitted);
    }
    if (labelH > 0) {
      // Per-line room above the bottom margin lowers h only when that room is at least 12: ^LL150
      // at y 100 gives 42, which turns 60 into 42.
      int64_t room = (labelH - top - kEdgeDots) / lines;
      if (room >= kMinFitted && room < h) h = room;
    }
    // 42 × 0.75 + 0.5 truncates to 32.
    int64_t width = static_cast<int64_t>(std::trunc(static_cast<double>(h) * ratio + 0.5));
    if (width < 8) width = 8;
    changed[f.seg] = rewrite(segs[f.seg], h, width, limit, lines);
    isChanged[f.seg] = true;
  }

  std::string out;
  // Spare capacity for the ^A and ^FB commands the rewrite may insert.
  out.reserve(tpl.size() + 64);
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += "^FS";
    if (isChanged[i]) out += changed[i];
    else out += segs[i];
  }
  return out;
}

}  // namespace label
