#pragma once
// Paths compared the way Windows compares them: letters without regard to case and either slash
// as the separator. The installer's paths name Windows folders on every system (the Linux
// stand-ins keep the same names), so the comparison is the same on both builds.
//
// Thread-safety: may be called from any thread.

#include <string_view>

namespace platform {

// Whether `path` lies inside the folder `dir`, at any depth (not the folder itself). A separator
// at the end of `dir` makes no difference.
bool IsInsideFolder(std::string_view path, std::string_view dir);

// Either slash, as Windows reads a path.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace platform
