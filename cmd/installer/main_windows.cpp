// QuilloraTotem-Installer.exe (see main_linux.cpp). Windows hands a program its command line in
// UTF-16; the installer works in UTF-8 throughout.

#include "entry.h"
#include "platform/dll_search_windows.h"
#include "platform/wide_windows.h"

int wmain(int argc, wchar_t** argv) {
  platform::SearchSystemFolderForDlls();
  return installerapp::RunInstaller(platform::NarrowArgs(argc, argv), installerapp::EmbeddedAgent());
}
