#pragma once
// This process's id, as the system numbers processes.
//
// Thread-safety: may be called from any thread.

namespace platform {

int CurrentProcessId();

}  // namespace platform
