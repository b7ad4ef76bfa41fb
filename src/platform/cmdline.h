#pragma once
// Windows command-line quoting and splitting, as the C runtime's argument parser reads them.
// Pure functions: the service command line and the elevated relaunch use them on every system.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument as it must appear on a command line: unchanged when it holds no blank, tab, line
// feed, vertical tab or double quote (and is not empty); otherwise in double quotes, with the
// backslashes before a quote (and before the closing quote) doubled and each quote escaped.
std::string QuoteWindowsArg(std::string_view arg);
// Every argument quoted and joined by single blanks.
std::string JoinWindowsCommandLine(const std::vector<std::string>& args);
// The arguments of a command line (the inverse of JoinWindowsCommandLine).
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace platform
