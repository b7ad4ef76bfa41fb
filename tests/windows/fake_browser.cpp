// A stand-in for the system's browser under wine, put where Chrome would be installed: it adds its
// command line (UTF-8, one line) to launches.txt beside itself and ends, so a test can read what
// the kiosk screen or the setup wizard handed the browser.

#include <windows.h>

#include <fstream>
#include <string>

#include "platform/wide_windows.h"

int wmain() {
  std::wstring self(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  std::wstring log = self.substr(0, self.find_last_of(L'\\') + 1) + L"launches.txt";
  std::ofstream(log.c_str(), std::ios::binary | std::ios::app) << platform::Narrow(GetCommandLineW()) << "\n";
  return 0;
}
