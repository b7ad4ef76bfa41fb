#pragma once
// Removal inside a folder that someone with fewer rights may change: an administrator deleting fixed
// names in a user's profile. The user may turn any folder on the way into a link (a junction) to a
// place only administrators may write; a removal that resolved the path would then delete there.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace platform {

// Windows' "the walk stopped at a link" (ERROR_STOPPED_ON_SYMLINK), given by both systems.
inline constexpr int kErrStoppedOnLink = 681;

// Removes `base` joined with `rel` (parts separated by "/" or "\"; no ".."): a file, a link (the
// link itself), or a folder with everything in it, links inside removed and never entered. From
// `base` down, each folder on the way is opened as itself, never following a link, and held open
// so it cannot be moved or replaced meanwhile; a link (Windows: any reparse point) anywhere on the
// way, `base` included, stops the walk with nothing removed (code kErrStoppedOnLink). The entry is
// deleted through handles (Linux: relative to its folder's descriptor) once its resolved path is
// confirmed to lie under `base`. Nothing at the path, or a file on the way, is no error. Fails
// while a live process runs a program inside (Windows: code 5 or 32, after removing what it could;
// Linux: code 32, for a process of the same simulation root, removing nothing).
common::Status RemoveWithin(const std::string& base, std::string_view rel);

// The parts of `rel` as RemoveWithin takes them ("." and empty parts dropped); an error when none
// is left or one is "..".
common::Result<std::vector<std::string>> PartsWithin(std::string_view rel);

}  // namespace platform
