#pragma once
// The service-manager stand-in: keeps the service table, runs each service's command line as a
// real child process, talks to the service hosts, restarts failed services.

namespace scmd {

// Runs until SIGTERM or SIGINT (which stop every service first); returns the exit status.
int RunDaemon();

}  // namespace scmd
