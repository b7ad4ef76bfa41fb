#pragma once
// A console of the test's own, read back the way a person sees it: on Windows a new console
// (AllocConsole) whose screen is read with ReadConsoleOutputCharacterW; on Linux a terminal (a
// pseudo-terminal) whose output is read from its other end. While the rig lives, this process's
// standard output and error are that console.

#include <memory>
#include <string>
#include <vector>

namespace platform::contract {

class ConsoleRig {
 public:
  ConsoleRig();
  ~ConsoleRig();
  ConsoleRig(const ConsoleRig&) = delete;
  ConsoleRig& operator=(const ConsoleRig&) = delete;

  // Whether the console could be made (why not, otherwise).
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // What the console shows, as UTF-8: its lines without trailing blanks, joined by line feeds.
  std::string Shown();
  // Runs a program with its standard output and error on this console, or in the file `toFile`
  // when one is named, and waits for it (60 s at most); its exit status, or -1.
  int Run(const std::string& program, const std::vector<std::string>& args, const std::string& toFile = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string why_;
};

}  // namespace platform::contract
