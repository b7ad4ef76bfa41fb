// quillora-scm: the Linux stand-in of the Windows service manager, for one simulation root
// (QUILLORA_SIM_ROOT). Its start is the machine's boot: it deletes what was marked for deletion at
// restart and starts the automatic services. SIGTERM stops every service, then the daemon.

#include "scm_daemon.h"

int main() { return scmd::RunDaemon(); }
