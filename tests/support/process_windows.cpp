// The Windows side of the test support.
#include "support/process.h"

#include <windows.h>
#include <tlhelp32.h>

namespace testsupport {

int ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // -1 when the snapshot cannot be taken.
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  // The snapshot holds the threads of every process, so only this process's threads are counted;
  // dwSize must be set first.
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID == self) n++;
  }
  CloseHandle(snap);
  return n;
}

}  // namespace testsupport
