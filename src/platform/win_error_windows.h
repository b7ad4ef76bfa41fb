#pragma once
// Errors of Windows API calls: our context ahead of the system's own text, the code kept for
// CodeOf (Windows build only).

#include <windows.h>

#include <string_view>

#include "common/error.h"

namespace platform {

// "<context>: <the system's text for code>", carrying the code.
common::Error ApiError(DWORD code, std::string_view context);
// The same for the calling thread's last error.
common::Error LastApiError(std::string_view context);

}  // namespace platform
