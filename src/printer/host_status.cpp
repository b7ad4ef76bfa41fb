/*
 * Turns the printer's host status answer into a Status and names its active problems.
 * ParseHostStatus drops STX/ETX bytes, keeps the first two non-blank lines, splits each on commas
 * and reads flags and numbers from fixed field positions; any later line is ignored. Problem reads
 * only that Status, so its text follows what the parse found.
 */
#include "printer/host_status.h"

#include <charconv>
#include <vector>

#include "common/text.h"

namespace printer {

namespace {

using Fields = std::vector<std::string_view>;

// Only a trimmed "1" counts as set; "0", "2" or a blank field all read false.
bool Flag(const Fields& f, size_t i) { return common::TrimSpace(f[i]) == "1"; }

// The whole trimmed field must be a decimal int: "12x5", "", "?" or a value out of int range give
// 0, not an error.
int Number(const Fields& f, size_t i) {
  std::string_view s = common::TrimSpace(f[i]);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Every comma splits, so empty fields are kept: ",,," gives four empty views, and a line with no
// comma gives one. The views point into `line`.
Fields SplitFields(std::string_view line) {
  Fields out;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

Status ParseHostStatus(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '\x02' && c != '\x03') text.push_back(c);

  std::vector<Fields> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < 2) {
    size_t end = text.find_first_of("\r\n", start);
    std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    line = common::TrimSpace(line);
    if (!line.empty()) lines.push_back(SplitFields(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  Status st;
  st.raw = std::string(raw);
  // The reads below go up to index 11 on the first line and 8 on the second; shorter lines leave
  // known false with only raw filled.
  if (lines.size() < 2 || lines[0].size() < 12 || lines[1].size() < 11) return st;
  const Fields& a = lines[0];
  const Fields& b = lines[1];
  st.known = true;
  st.paper_out = Flag(a, 1);
  st.paused = Flag(a, 2);
  st.label_length_dots = Number(a, 3);
  st.buffer_full = Flag(a, 5);
  st.under_temp = Flag(a, 10);
  st.over_temp = Flag(a, 11);
  st.head_up = Flag(b, 2);
  st.ribbon_out = Flag(b, 3);
  st.thermal_transfer = Flag(b, 4);
  st.print_mode = Number(b, 5);
  st.labels_remaining = Number(b, 8);
  return st;
}

std::string Problem(const Status& st) {
  if (!st.known) return "";
  std::vector<std::string> parts;
  if (st.paper_out) parts.emplace_back("sem etiqueta/papel");
  if (st.head_up) parts.emplace_back("cabeçote/tampa aberta");
  if (st.ribbon_out) parts.emplace_back("sem ribbon");
  if (st.paused) parts.emplace_back("impressora em pausa");
  if (st.over_temp) parts.emplace_back("superaquecimento");
  if (st.under_temp) parts.emplace_back("temperatura baixa");
  if (st.buffer_full) parts.emplace_back("buffer cheio");
  return common::Join(parts, ", ");
}

}  // namespace printer
