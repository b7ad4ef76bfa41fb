/*
 * Helpers for the agent end-to-end tests. AgentRun starts the agent binary, directly or behind a
 * wrapper command, inside a temporary folder. Each run gets its own output files and an
 * environment that keeps installed-program paths and the simulated desktop in that folder. The
 * free functions check that log lines carry a timestamp, read one value from the SQLite file, seed
 * participants, and poll /health to tell when the agent is serving.
 */
#include "agent_fixture.h"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include <re2/re2.h>

#include "db/store.h"

namespace agenttest {

// The counter is static and shared by every AgentRun, so a second run in the same folder writes
// agent-2.stderr instead of overwriting agent-1's.
testsupport::SpawnOptions AgentRun::options(std::map<std::string, std::string> env) {
  // Every run of the process gets its own output files.
  static std::atomic<int> runs{0};
  int n = ++runs;
  log_ = "agent-" + std::to_string(n) + ".stderr";
  out_ = "agent-" + std::to_string(n) + ".stdout";
  testsupport::SpawnOptions o;
  o.cwd = dir_.path();
  o.stderrPath = logPath();
  o.stdoutPath = outPath();
  // Keep the installed-program paths and the simulated desktop inside the temporary folder.
  o.env = {{"ProgramData", dir_ / "ProgramData"},
           {"ProgramFiles", dir_ / "ProgramFiles"},
           {"QUILLORA_SIM_ROOT", dir_ / "sim"},
           {"QUILLORA_DISCOVERY", "off"}};
  // The caller's variables are applied last, so they override the defaults above.
  for (auto& [k, v] : env) o.env[k] = v;
  return o;
}

void AgentRun::Start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  child_ = testsupport::Child(QUILLORA_AGENT_BIN, args, options(std::move(env)));
}

void AgentRun::StartWrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                            std::map<std::string, std::string> env) {
  // The wrapper's first element is the program and the rest its arguments, followed by the agent
  // binary and then the agent's own arguments. The wrapper must not be empty.
  std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
  all.push_back(QUILLORA_AGENT_BIN);
  all.insert(all.end(), args.begin(), args.end());
  child_ = testsupport::Child(wrapper.front(), all, options(std::move(env)));
}

int AgentRun::RunToEnd(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                       std::map<std::string, std::string> env) {
  Start(args, std::move(env));
  // -1 stands for a run that had not exited when the timeout ran out.
  auto st = child_.Wait(timeout);
  return st ? *st : -1;
}

// Rereads the whole log on each poll, so text written at any point before the timeout counts.
bool AgentRun::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) {
  return testsupport::WaitFor([&] { return Log().find(needle) != std::string::npos; }, timeout);
}

bool AllLinesHaveTimePrefix(const std::string& log, std::string* bad) {
  // FullMatch needs each whole line to begin with "yyyy/mm/dd hh:mm:ss ". Empty lines, such as the
  // one after a final newline, are skipped.
  static const RE2 kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*)");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && !RE2::FullMatch(line, kLine)) {
      if (bad) *bad = line;
      return false;
    }
    // On a last line without a newline, end is the log's size, so start passes it and the loop
    // stops.
    start = end + 1;
  }
  return true;
}

// Returns the first column of the first row as text, or "" when the open, prepare or step fails or
// the value is NULL.
std::string QueryText(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      if (t) out = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
  }
  // Runs even when the open failed, since sqlite3_open_v2 can hand back a handle that must still
  // be closed, and closing a null handle does nothing.
  sqlite3_close(db);
  return out;
}

// Seeds the database file with a few participants of one event, as a manifest pull would.
void SeedParticipants(const std::string& dbPath, int count) {
  // The database's folder is made before the store is opened on a path inside it.
  std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path());
  auto store = db::InitLocalDB(dbPath);
  ASSERT_TRUE(store) << store.error().Text();
  std::vector<db::ParticipantRecord> people;
  for (int i = 1; i <= count; ++i) {
    db::ParticipantRecord p;
    p.ID = "p-" + std::to_string(i);
    p.EventID = "ev-1";
    // Participant 1, whose QR code is "QR-1", gets an accented name; the others get numbered
    // names.
    p.Name = i == 1 ? "João Conceição" : "Participante " + std::to_string(i);
    p.Document = "123.456.789-0" + std::to_string(i);
    p.Category = "Visitante";
    p.QRCode = "QR-" + std::to_string(i);
    p.CustomFields = "{}";
    people.push_back(p);
  }
  auto up = (*store)->UpsertParticipants("ev-1", people);
  ASSERT_TRUE(up) << up.error().Text();
  ASSERT_TRUE((*store)->SaveConfig("event_id", "ev-1"));
  (*store)->Close();
}

bool Healthy(int port) {
  httplib::Client c("127.0.0.1", port);
  // A one-second connection timeout keeps each poll short while the agent is not yet listening.
  c.set_connection_timeout(1);
  auto r = c.Get("/health");
  return r && r->status == 200;
}

}  // namespace agenttest
