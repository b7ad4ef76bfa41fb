#pragma once
// Command-line options in the single-dash form both programs use:
//   -port 9000   -port=9000   --port 9000   -no-browser   -no-browser=false
// Parsing stops at the first argument that is not an option (a lone "-" too); "--" ends the
// options and is consumed. A repeated option keeps its last value. An undeclared option or a bad
// switch value is an error (the caller prints the usage and exits 2); -h and -help ask for help.

#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declares a text option with its default and help text. A `valid` check, when given, holds for a
  // value given on the command line; the caller vets a default it took from elsewhere (a setting
  // in a file falls back to the built-in default instead of stopping the program).
  void Text(std::string name, std::string def, std::string help,
            std::function<bool(std::string_view)> valid = {});
  // Declares a switch (off by default).
  void Switch(std::string name, std::string help);

  // Parses the arguments (without the program name). On kError, `Error()` says why.
  Outcome Parse(std::span<const std::string> args);

  const std::string& Get(std::string_view name) const;
  bool On(std::string_view name) const;
  // True when the option appeared on the command line itself.
  bool WasSet(std::string_view name) const;
  const std::vector<std::string>& Rest() const { return rest_; }
  const std::string& ErrorText() const { return error_; }

  // Every option in declaration order with its help text and default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    bool isSwitch = false;
    std::string def;
    std::string help;
    std::string value;
    bool set = false;
    std::function<bool(std::string_view)> valid;
  };
  Flag* find(std::string_view name);
  const Flag& at(std::string_view name) const;

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::string error_;
};

// Parses a switch value: 1 0 t f T F true false TRUE FALSE True False.
bool ParseBool(std::string_view s, bool& out);

}  // namespace common
