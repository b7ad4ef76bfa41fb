/*
 * Parses command-line options against a declared list: Text and Switch append to flags_, and Parse
 * walks the arguments once, filling each option's value and set mark. It then copies the remainder
 * to rest_ and only after that runs the value checks. Get, On and WasSet look an option up by name
 * and throw for an undeclared one.
 */
#include "common/flags.h"

#include <stdexcept>

#include <fmt/format.h>

#include "common/text.h"

namespace common {

// Only these twelve spellings are accepted; on any other text it returns false and leaves out
// untouched.
bool ParseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

void FlagSet::Text(std::string name, std::string def, std::string help,
                   std::function<bool(std::string_view)> valid) {
  // The default is stored both as def, shown by Usage, and as the starting value Get returns when
  // the option never appears.
  Flag f{std::move(name), false, def, std::move(help), def, false, std::move(valid)};
  flags_.push_back(std::move(f));
}

void FlagSet::Switch(std::string name, std::string help) {
  flags_.push_back(Flag{std::move(name), true, "false", std::move(help), "false", false, {}});
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

const FlagSet::Flag& FlagSet::at(std::string_view name) const {
  for (const auto& f : flags_)
    if (f.name == name) return f;
  throw std::logic_error("opção não declarada: " + std::string(name));
}

FlagSet::Outcome FlagSet::Parse(std::span<const std::string> args) {
  rest_.clear();
  error_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    int dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {
        ++i;  // "--" ends the options
        break;
      }
    }
    std::string_view body = a.substr(dashes);
    // Rejects a third dash, as in "---port", and a name that starts with '='.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      error_ = fmt::format("sintaxe de opção inválida: {}", a);
      return Outcome::kError;
    }
    std::string_view name = body;
    bool hasValue = false;
    std::string_view value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      // Help is recognised only when no option of that name is declared, so a declared "h" takes
      // precedence.
      if (name == "h" || name == "help") return Outcome::kHelp;
      error_ = fmt::format("opção não reconhecida: -{}", name);
      return Outcome::kError;
    }
    if (f->isSwitch) {
      bool on = true;
      // A switch takes a value only after '='; a separate following argument such as "false" is
      // not consumed and ends the options.
      if (hasValue && !ParseBool(value, on)) {
        error_ = fmt::format("valor inválido {} para a opção -{}", Quote(value), name);
        return Outcome::kError;
      }
      f->value = on ? "true" : "false";
    } else {
      if (!hasValue) {
        if (i + 1 >= args.size()) {
          error_ = fmt::format("a opção precisa de um valor: -{}", name);
          return Outcome::kError;
        }
        // Without '=', a text option takes the next argument whatever it is, even one starting
        // with a dash.
        value = args[++i];
      }
      f->value = std::string(value);
    }
    f->set = true;
  }
  for (; i < args.size(); ++i) rest_.push_back(args[i]);
  // Checks run after all arguments and only on options set from the command line, so a failing
  // default passes; the first failing option in declaration order is reported.
  for (const auto& f : flags_) {
    if (f.set && f.valid && !f.valid(f.value)) {
      error_ = fmt::format("valor inválido {} para a opção -{}", Quote(f.value), f.name);
      return Outcome::kError;
    }
  }
  return Outcome::kOk;
}

const std::string& FlagSet::Get(std::string_view name) const { return at(name).value; }
bool FlagSet::On(std::string_view name) const { return at(name).value == "true"; }
bool FlagSet::WasSet(std::string_view name) const { return at(name).set; }

std::string FlagSet::Usage() const {
  std::string out = fmt::format("Uso de {}:\n", program_);
  for (const auto& f : flags_) {
    out += fmt::format("  -{}", f.name);
    if (!f.isSwitch) out += " texto";
    out += fmt::format("\n    \t{}", f.help);
    if (!f.isSwitch && !f.def.empty()) out += fmt::format(" (padrão {})", Quote(f.def));
    out += "\n";
  }
  return out;
}

}  // namespace common
