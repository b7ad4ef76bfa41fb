/*
 * Writes and reads the store's UTC time text. ToCivil splits a Time into calendar fields for the
 * writers. ParseTS trims its input, drops a " m=+" suffix, then tries four fixed layouts in order.
 * Each layout walks a Cursor to fill a Civil, reads an optional fraction and offset, and must
 * consume all input. Build then checks the field ranges and shifts the result to UTC.
 */
#include "common/timefmt.h"

#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "common/random.h"
#include "common/text.h"

namespace common {
namespace {

using namespace std::chrono;

struct Civil {
  int y, mo, d, h, mi, s;
  int64_t nanos;
};

Civil ToCivil(Time t) {
  // floor rounds toward the past, so for times before 1970 the remainder within the day stays
  // non-negative.
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  auto rest = t - dp;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto mi = duration_cast<minutes>(rest);
  rest -= mi;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return Civil{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
               int(h.count()), int(mi.count()), int(s.count()), rest.count()};
}

// Small cursor parser for the fixed layouts.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  // Needs exactly n ASCII digits. On failure neither i nor out changes.
  bool Digits(int n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
  bool Lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool Done() const { return i == s.size(); }
  // Optional ".ddd" (1 to 9 digits).
  bool Fraction(int64_t& nanos) {
    nanos = 0;
    if (!Lit('.')) return true;
    int n = 0;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n == 9) return false;
      v = v * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return false;
    // ".5" reads as 5 and is scaled by eight tens to 500000000 ns. A tenth digit, or a point with
    // no digits, fails.
    for (int k = n; k < 9; ++k) v *= 10;
    nanos = v;
    return true;
  }
};

bool DateTime(Cursor& c, char sep, Civil& out) {
  return c.Digits(4, out.y) && c.Lit('-') && c.Digits(2, out.mo) && c.Lit('-') && c.Digits(2, out.d) &&
         c.Lit(sep) && c.Digits(2, out.h) && c.Lit(':') && c.Digits(2, out.mi) && c.Lit(':') &&
         c.Digits(2, out.s);
}

std::optional<Time> Build(const Civil& c, int offsetSeconds) {
  // The fields can never be negative, since Digits reads only digits. ymd.ok() then rejects
  // impossible days such as February 30.
  if (c.mo < 1 || c.mo > 12 || c.d < 1 || c.h > 23 || c.mi > 59 || c.s > 59) return std::nullopt;
  year_month_day ymd{year{c.y}, month{unsigned(c.mo)}, day{unsigned(c.d)}};
  if (!ymd.ok()) return std::nullopt;
  Time t = sys_days{ymd} + hours{c.h} + minutes{c.mi} + seconds{c.s} + nanoseconds{c.nanos};
  // Subtracting the offset gives UTC: 12:34:56 at -03:00 becomes 15:34:56.
  return t - seconds{offsetSeconds};
}

// "+hh:mm" / "-hh:mm" (colon) or "+hhmm" (no colon).
bool Offset(Cursor& c, bool colon, int& seconds) {
  int sign = 0;
  if (c.Lit('+')) sign = 1;
  else if (c.Lit('-')) sign = -1;
  else return false;
  int h = 0, m = 0;
  if (!c.Digits(2, h)) return false;
  if (colon && !c.Lit(':')) return false;
  if (!c.Digits(2, m)) return false;
  // "-0300" gives -10800 seconds.
  seconds = sign * (h * 3600 + m * 60);
  return true;
}

std::optional<Time> RFC3339(std::string_view s) {
  Cursor c{s};
  Civil v{};
  if (!DateTime(c, 'T', v) || !c.Fraction(v.nanos)) return std::nullopt;
  int off = 0;
  if (!c.Lit('Z') && !Offset(c, true, off)) return std::nullopt;
  if (!c.Done()) return std::nullopt;
  return Build(v, off);
}

std::optional<Time> DefaultForm(std::string_view s) {
  Cursor c{s};
  Civil v{};
  int off = 0;
  if (!DateTime(c, ' ', v) || !c.Fraction(v.nanos) || !c.Lit(' ') || !Offset(c, false, off) || !c.Lit(' '))
    return std::nullopt;
  // Zone abbreviation: letters (or a signed number such as "-03").
  size_t start = c.i;
  while (c.i < s.size() && s[c.i] != ' ') ++c.i;
  // The zone name must be non-empty and end the text, but its letters are not checked; only the
  // numeric offset is applied.
  if (c.i == start || !c.Done()) return std::nullopt;
  return Build(v, off);
}

std::optional<Time> SpaceWithOffset(std::string_view s) {
  Cursor c{s};
  Civil v{};
  int off = 0;
  if (!DateTime(c, ' ', v) || !c.Fraction(v.nanos) || !Offset(c, true, off) || !c.Done()) return std::nullopt;
  return Build(v, off);
}

std::optional<Time> SpaceUTC(std::string_view s) {
  Cursor c{s};
  Civil v{};
  if (!DateTime(c, ' ', v) || !c.Done()) return std::nullopt;
  return Build(v, 0);
}

}  // namespace

std::string Ts(Time t) {
  Civil c = ToCivil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}Z", c.y, c.mo, c.d, c.h, c.mi, c.s, c.nanos);
}

std::string RFC3339Nano(Time t) {
  Civil c = ToCivil(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.y, c.mo, c.d, c.h, c.mi, c.s);
  if (c.nanos) {
    std::string frac = fmt::format("{:09d}", c.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

std::optional<Time> ParseTS(std::string_view text) {
  auto s = TrimSpace(text);
  if (s.empty()) return std::nullopt;
  // The m > 0 guard keeps a text that begins with the marker from becoming empty.
  if (auto m = s.find(" m=+"); m != std::string_view::npos && m > 0) s = s.substr(0, m);
  if (auto t = RFC3339(s)) return t;
  if (auto t = DefaultForm(s)) return t;
  if (auto t = SpaceWithOffset(s)) return t;
  return SpaceUTC(s);
}

std::string NewID(std::string_view prefix) {
  auto ns = Now().time_since_epoch().count();
  // If RandomBytes yields nothing, four zero bytes are used so the suffix keeps its eight hex
  // digits.
  std::string rnd = RandomBytes(4).value_or(std::string(4, '\0'));
  return fmt::format("{}-{:x}-{}", prefix, static_cast<uint64_t>(ns), HexLower(rnd));
}

std::string LocalRFC3339(std::time_t t) {
  platform::LocalTime local = platform::ToLocalTime(t);
  const std::tm& tm = local.tm;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = local.utcOffsetSeconds;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // -10800 gives sign '-', hours 3 and minutes 0, written as -03:00.
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace common
