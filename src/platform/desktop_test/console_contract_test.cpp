// The standard streams as a person reads them, the same table on both systems: on a console the
// program's UTF-8 text is shown as written (under wine on a console of the test's own, whose screen
// is read back; on Linux a terminal), and a file gets the bytes unchanged. The real agent's help, a
// log line and its USB report, on the console.

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "console_rig_test.h"
#include "platform/console.h"
#include "process.h"

namespace platform::contract {
namespace {

std::string TempFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("quillora-console-" + name)).string();
}

TEST(ConsoleContract, TextIsShownAsWritten) {
  std::string shown;
  bool isConsole = false;
  const std::string path = TempFile("direto.txt");
  {
    ConsoleRig console;
    ASSERT_TRUE(console.ok()) << console.why();
    isConsole = IsConsole(StdStream::kOut) && IsConsole(StdStream::kErr);
    UseConsoleText();
    WriteStd(StdStream::kOut, "Porta HTTP (só neste computador)\n");
    WriteStd(StdStream::kErr, "C:\\Users\\João ❌ ação\n");
    // A character cut between two writes of the stream is shown whole.
    std::cout << "Impress\xC3" << std::flush;
    std::cout << "\xA3o USB\n" << std::flush;
    std::cerr << "sem conexão\n";
    shown = console.Shown();
    // A file is no console: the bytes go in unchanged.
    console.Run(QUILLORA_AGENT_EXE, {"-h"}, path);
  }
  EXPECT_TRUE(isConsole);
  for (const char* line : {"Porta HTTP (só neste computador)\n", "C:\\Users\\João ", " ação\n", "Impressão USB\n", "sem conexão\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  const std::string bytes = testsupport::ReadFile(path);
  EXPECT_NE(bytes.find("Porta HTTP da tela local do totem (s\xC3\xB3 neste computador)"), std::string::npos) << bytes;
  std::filesystem::remove(path);
}

// What the agent writes on a console: its help, a log line, and its USB report, each the same text
// it writes to a file.
TEST(ConsoleContract, TheAgentsMessagesOnAConsole) {
  struct Case {
    std::vector<std::string> args;
    std::string expect;  // a line it shows; the rest must match the file's text
  } cases[] = {
      {{"-h"}, "Porta HTTP da tela local do totem (só neste computador), de 1 a 65535"},
      {{"-service", "-no-browser", "-port", "1"}, "o modo -service é só para o Windows iniciar o serviço"},
      {{"-usb-diag"}, ""},
  };
  for (const auto& c : cases) {
    const std::string path = TempFile("agente.txt");
    std::string shown;
    int onConsole = -1, toFile = -1;
    {
      ConsoleRig console;
      ASSERT_TRUE(console.ok()) << console.why();
      onConsole = console.Run(QUILLORA_AGENT_EXE, c.args);
      toFile = console.Run(QUILLORA_AGENT_EXE, c.args, path);
      shown = console.Shown();
    }
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(onConsole, toFile);
    EXPECT_NE(shown.find(c.expect), std::string::npos) << shown;
    // Every line of the file's text, its time prefix aside, is on the screen as written.
    std::istringstream lines(testsupport::ReadFile(path));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.size() > 20 && line[4] == '/' && line[13] == ':') line = line.substr(20);  // "YYYY/MM/DD HH:MM:SS "
      // A tab moves the cursor on a console: each piece between tabs is what must be shown.
      std::istringstream pieces(line);
      for (std::string piece; std::getline(pieces, piece, '\t');) {
        while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
        if (piece.empty()) continue;
        EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n--- na tela ---\n" << shown;
        ++seen;
      }
    }
    EXPECT_GT(seen, 0);
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace platform::contract
