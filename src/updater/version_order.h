#pragma once
// The order of agent versions: major.minor.patch, a leading "v" and any "-..."/"+..." suffix of a
// part ignored, parts that are not numbers counting as 0.

#include <array>
#include <string_view>

namespace updater {

std::array<long, 3> ParseSemver(std::string_view v);
// Whether `target` is a later version than `current`.
bool IsNewer(std::string_view current, std::string_view target);
// Whether both name the same version.
bool SameVersion(std::string_view a, std::string_view b);

}  // namespace updater
