// Windows hands a program its command line in UTF-16; the agent works in UTF-8 throughout.

#include "main.h"
#include "platform/dll_search_windows.h"
#include "platform/wide_windows.h"

int wmain(int argc, wchar_t** argv) {
  platform::SearchSystemFolderForDlls();
  return agent::ProgramMain(platform::NarrowArgs(argc, argv));
}
