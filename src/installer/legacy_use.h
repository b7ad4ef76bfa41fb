#pragma once
// When an older install's store was last used: of two older installs, the one the kiosk was last
// using is the one carried.

#include <string>

#include "common/timefmt.h"

namespace installer {

// The newest sign of use of the older store at `oldDb`: its newest check-in and the last change of
// the file and of its log, each only when not later than `now` (a time ahead of the clock shows no
// use). The store is read from a private copy made in `stageParent` (legacy_file.h); one that
// cannot be read shows only its files' times. The zero time when there is no sign at all.
common::Time LegacyLastUse(const std::string& oldDb, const std::string& stageParent, common::Time now);

}  // namespace installer
