#pragma once
// Runs the real agent binary in a temporary data root, as an operator would start it.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "process.h"

namespace agenttest {

class AgentRun {
 public:
  explicit AgentRun(const testsupport::TempDir& dir) : dir_(dir) {}

  // Starts the agent with these arguments (working folder = the temporary folder).
  void Start(const std::vector<std::string>& args, std::map<std::string, std::string> env = {});
  // Starts `wrapper` with the agent's path and these arguments after its own (a launcher that
  // prepares the agent's surroundings, then runs it in the same process).
  void StartWrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {});
  // Runs the agent to its end; the exit status (or -1 on timeout).
  int RunToEnd(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               std::map<std::string, std::string> env = {});
  // Waits until the log holds `needle`.
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout);
  std::string Log() const { return testsupport::ReadFile(logPath()); }
  std::string Out() const { return testsupport::ReadFile(outPath()); }
  testsupport::Child& child() { return child_; }
  std::string logPath() const { return dir_ / log_; }
  std::string outPath() const { return dir_ / out_; }

 private:
  testsupport::SpawnOptions options(std::map<std::string, std::string> env);
  const testsupport::TempDir& dir_;
  testsupport::Child child_;
  std::string log_ = "agent.stderr";
  std::string out_ = "agent.stdout";
};

// Every line of the log in the line form "YYYY/MM/DD HH:MM:SS message".
bool AllLinesHaveTimePrefix(const std::string& log, std::string* bad = nullptr);

// Seeds the database file with `count` participants of event "ev-1" (QR codes QR-1 to QR-<count>;
// p-1 is "João Conceição", the others "Participante <n>").
void SeedParticipants(const std::string& dbPath, int count = 3);
// The agent answers /health on that loopback port.
bool Healthy(int port);

// Opens the database file read-only and runs one query that returns a single text value.
std::string QueryText(const std::string& dbPath, const std::string& sql);

}  // namespace agenttest
