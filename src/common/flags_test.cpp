/*
 * Drives FlagSet::Parse with three options (text options port and db, switch no-browser) and
 * checks values, set marks, errors, help, value checks and the usage text.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

namespace common {
namespace {

FlagSet Make() {
  FlagSet f("quillora-agent");
  f.Text("port", "8080", "Porta");
  f.Text("db", "./data/x.db", "Banco");
  f.Switch("no-browser", "Sem navegador");
  return f;
}

// Takes the vector by value so brace lists convert to the span Parse wants.
FlagSet::Outcome Parse(FlagSet& f, std::vector<std::string> args) { return f.Parse(args); }

TEST(Flags, Forms) {
  // Each case gives the arguments, the expected port value, the switch state and whether port
  // counted as set; with "-no-browser false", "false" is no option, so parsing stops there and
  // "-port 9" goes to Rest.
  struct Case {
    std::vector<std::string> args;
    std::string port;
    bool noBrowser;
    bool portSet;
  } cases[] = {
      {{}, "8080", false, false},
      {{"-port", "9000"}, "9000", false, true},
      {{"-port=9000"}, "9000", false, true},
      {{"--port", "9000", "-no-browser"}, "9000", true, true},
      {{"-no-browser=false", "-port=1", "-port=2"}, "2", false, true},
      {{"-no-browser=1"}, "8080", true, false},
      // Parsing stops at the first argument that is not an option.
      {{"extra", "-port", "9"}, "8080", false, false},
      {{"-no-browser", "false", "-port", "9"}, "8080", true, false},
      {{"--", "-port", "9"}, "8080", false, false},
  };
  for (const auto& c : cases) {
    auto f = Make();
    ASSERT_EQ(Parse(f, c.args), FlagSet::Outcome::kOk) << f.ErrorText();
    EXPECT_EQ(f.Get("port"), c.port);
    EXPECT_EQ(f.On("no-browser"), c.noBrowser);
    EXPECT_EQ(f.WasSet("port"), c.portSet);
  }
}

TEST(Flags, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    // "-port" fails for lack of a value and "---port" for its third dash; -h, -help and --help
    // give kHelp because no option has those names.
    FlagSet::Outcome want;
  } cases[] = {
      {{"-x"}, FlagSet::Outcome::kError},
      {{"-port"}, FlagSet::Outcome::kError},
      {{"-no-browser=maybe"}, FlagSet::Outcome::kError},
      {{"---port", "1"}, FlagSet::Outcome::kError},
      {{"-h"}, FlagSet::Outcome::kHelp},
      {{"-help"}, FlagSet::Outcome::kHelp},
      {{"--help"}, FlagSet::Outcome::kHelp},
  };
  for (const auto& c : cases) {
    auto f = Make();
    EXPECT_EQ(Parse(f, c.args), c.want) << c.args[0];
  }
}

// The check judges what the command line gave; a default the caller chose is its own affair.
TEST(Flags, ValueCheckJudgesTheCommandLine) {
  auto make = [] {
    FlagSet f("quillora-agent");
    f.Text("port", "oito", "Porta", [](std::string_view v) { return v == "8080" || v == "9000"; });
    return f;
  };
  auto f = make();
  // With no arguments the default "oito" would fail the check, yet Parse succeeds, since only
  // command-line values are checked.
  EXPECT_EQ(Parse(f, {}), FlagSet::Outcome::kOk);
  EXPECT_EQ(f.Get("port"), "oito");
  f = make();
  EXPECT_EQ(Parse(f, {"-port", "9000"}), FlagSet::Outcome::kOk);
  f = make();
  EXPECT_EQ(Parse(f, {"-port", "abc"}), FlagSet::Outcome::kError);
  EXPECT_EQ(f.ErrorText(), "valor inválido \"abc\" para a opção -port");
}

TEST(Flags, UsageListsEveryOptionWithDefault) {
  auto f = Make();
  auto u = f.Usage();
  // "texto" marks a text option; a switch's line ends right after its name, with no default shown.
  EXPECT_NE(u.find("-port texto"), std::string::npos);
  EXPECT_NE(u.find("(padrão \"8080\")"), std::string::npos);
  EXPECT_NE(u.find("-no-browser\n"), std::string::npos);
  EXPECT_LT(u.find("-port"), u.find("-db"));
}

}  // namespace
}  // namespace common
