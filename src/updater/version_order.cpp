/*
 * Orders version strings by parsing each into three numbers and comparing the arrays
 * lexicographically.
 */
#include "updater/version_order.h"

#include <charconv>

#include "common/text.h"

namespace updater {

std::array<long, 3> ParseSemver(std::string_view v) {
  v = common::TrimSpace(v);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::array<long, 3> out{0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    part = part.substr(0, part.find_first_of("-+"));
    long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // A part that is empty, or not a whole number, counts as 0. For example, "1.4.-1" loses "-1"
    // to the suffix cut and yields {1,4,0}. Parts after the third are never read.
    out[i] = (ec == std::errc() && end == part.data() + part.size() && !part.empty()) ? n : 0;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

bool IsNewer(std::string_view current, std::string_view target) { return ParseSemver(target) > ParseSemver(current); }

bool SameVersion(std::string_view a, std::string_view b) { return ParseSemver(a) == ParseSemver(b); }

}  // namespace updater
