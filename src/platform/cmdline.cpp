/*
 * Converts between an argument list and one Windows command line: QuoteWindowsArg escapes a single
 * argument, JoinWindowsCommandLine quotes each one and separates them by single blanks, and
 * SplitWindowsCommandLine reads a line back by the same backslash and quote rules, so splitting a
 * joined list gives the list again.
 */
#include "platform/cmdline.h"

namespace platform {

std::string QuoteWindowsArg(std::string_view arg) {
  // An empty argument is still quoted, since bare it would vanish between two blanks when the line
  // is split.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Counts a run of backslashes not yet written, because how many to write depends on what follows
  // them.
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // Before a quote each pending backslash is doubled and one more escapes the quote: a\"b has
      // one backslash, so it becomes a\\\"b.
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so the closing quote is not read as escaped: "C:\my dir\"
  // ends in \\".
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string JoinWindowsCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(' ');
    out += QuoteWindowsArg(a);
  }
  return out;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v'; };
  while (true) {
    while (i < n && blank(line[i])) ++i;
    // Blanks at the end add no empty argument.
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        // Half of a run before a quote become backslashes; an odd run means its last backslash
        // escapes the quote, which is kept literally, while an even run leaves the quote to open
        // or close quoting.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are literal, so a\\b stays a\\b.
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // A doubled quote inside quotes stands for one quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        // A quote left open simply runs to the end of the line.
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i++]);
    }
    // Pushed even when empty, so "" x gives an empty argument and then x.
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace platform
