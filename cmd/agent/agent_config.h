#pragma once
// The agent's run settings, gathered once in main from the command line, the environment and the
// `.env` files, and passed by value.

#include <set>
#include <string>

#include "common/flags.h"
#include "platform/system.h"

namespace agent {

struct AgentConfig {
  std::string port;         // TCP port of the local API and kiosk page
  std::string listen;       // host or address the API listens on
  std::string printerName;  // default printer target
  std::string dbPath;       // SQLite database file
  std::string centralURL;   // value of -central
  std::string agentKey;     // agent API key from flag or environment; may be empty
  std::string origins;      // extra allowed browser origins (CSV)
  bool printerFlagSet = false;  // -printer appeared on the command line
  bool centralFlagSet = false;  // -central appeared on the command line
  bool noBrowser = false;
  bool service = false;  // the service manager started the process
  // The variables a `.env` file set that someone besides the administrators could change: they
  // act as defaults all the same, but they are not the operator's word on what to trust.
  std::set<std::string> envFromOpenFiles;
};

// Declares every option, in order, with its default from the environment.
void DeclareOptions(common::FlagSet& flags, platform::System& sys);
// The run settings from parsed options.
AgentConfig ConfigFromFlags(const common::FlagSet& flags);
// The database path used when neither -db nor AGENT_DB is given.
std::string DefaultDBPath(platform::System& sys);
// Applies the `.env` files: the working folder's, the one beside the program, the data root's.
// Returns the variables set from a file that someone besides the administrators could change
// (the data root's counts as theirs: only they may write there).
std::set<std::string> LoadEnvFiles(platform::System& sys);

}  // namespace agent
