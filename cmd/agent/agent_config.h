#pragma once
// The agent's run settings, gathered once in main from the command line, the environment and the
// `.env` files, and passed by value.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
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
  // Where the AGENT_PRINTER in force came from ("<file>, linha N" or the environment); empty when
  // none is: it sets aside the printer saved through the API at every start.
  std::string printerFrom;
  // Where AGENT_DB came from when a settings file gave it and -db did not ("<file>, linha N"); its
  // folder, when it cannot be made, gives way to the default database.
  std::string dbFrom;
  // The variables a `.env` file set that someone besides the administrators could change: they
  // act as defaults all the same, but they are not the operator's word on what to trust.
  std::set<std::string> envFromOpenFiles;
  // What the settings could not use (a line of a `.env` file, a variable's value), as log lines:
  // read before the log opens, logged once it is.
  std::vector<std::string> notices;
};

// Where each variable a `.env` file set came from, and the lines of those files that could not
// be used, for the log.
struct EnvReport {
  std::map<std::string, std::string> origin;  // variable -> "<file>, linha N"
  // The checked variables whose value is in force -> the file and line, or "variável de ambiente".
  std::map<std::string, std::string> inForce;
  std::vector<std::string> notices;
  // The variables of the real environment whose value cannot be used, as errors: a person at the
  // console is stopped by them as by a bad flag; a service, which has no console, is not.
  std::vector<std::string> refused;
};

// Declares every option, in order, with its default from the environment. A variable's value that
// cannot be used gives way to the built-in default (so the usage shows the default in force) and is
// told in `report`'s notices, naming the variable and the file and line it came from; one from the
// real environment is also among its refusals. A setting in a file never stops the program.
void DeclareOptions(common::FlagSet& flags, platform::System& sys, EnvReport* report = nullptr);
// The options given on the command line that take a checked value (port, listen address, printer,
// agent key): the first one refused, with the reason (a secret's value is not shown).
common::Status CheckFlags(const common::FlagSet& flags);
// The run settings from parsed options.
AgentConfig ConfigFromFlags(const common::FlagSet& flags);
// The database path used when neither -db nor AGENT_DB is given.
std::string DefaultDBPath(platform::System& sys);
// Applies the `.env` files: the working folder's, the one beside the program, the data root's.
// Returns the variables set from a file that someone besides the administrators could change
// (the data root's counts as theirs: only they may write there). `report`, when given, learns where
// each variable came from and what the files held that could not be used.
std::set<std::string> LoadEnvFiles(platform::System& sys, EnvReport* report = nullptr);

}  // namespace agent
