#include "support/wine.h"

#include <windows.h>

namespace testsupport {

// Wine keeps a key of its own in the machine's hive.
bool UnderWine() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wine", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace testsupport
