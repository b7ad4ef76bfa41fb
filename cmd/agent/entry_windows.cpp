// Windows hands a program its command line in UTF-16; the agent works in UTF-8 throughout.

#include "main.h"
#include "platform/wide_windows.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.push_back(platform::Narrow(argv[i]));
  return agent::ProgramMain(std::move(args));
}
