/*
 * Builds errors from Windows codes: the system's message text becomes an error carrying the code,
 * which is then wrapped by the caller's context, and LastApiError takes the thread's last error.
 */
#include "platform/win_error_windows.h"

#include <string>

#include "platform/wide_windows.h"
#include "platform/win_code.h"

namespace platform {
namespace {

// The system's message for the code in the user's language, without its trailing line break.
std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // When no message exists the call returns 0 and buf keeps its null start, so the text is empty
  // and falls back to the numbered wording.
  std::wstring text(buf != nullptr ? std::wstring_view(buf, n) : std::wstring_view());
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "erro " + std::to_string(code) + " do Windows";
  return Narrow(text);
}

}  // namespace

common::Error ApiError(DWORD code, std::string_view context) {
  return common::Error::Wrap(CodeError(static_cast<int>(code), SystemText(code)), context);
}

common::Error LastApiError(std::string_view context) { return ApiError(GetLastError(), context); }

}  // namespace platform
