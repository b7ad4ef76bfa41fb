#pragma once
// What a listening socket needs before it binds, which the systems spell differently: the port is
// this process's alone (no other program may bind it over us or share it), and a program this
// process starts never holds it.

#include <cstdint>

namespace platform {

// Sets those options on the open, unbound socket `handle` (a descriptor on Linux, a SOCKET on
// Windows). Returns 0, or the system's error number (errno, or the Windows socket error).
int PrepareListener(intptr_t handle);

}  // namespace platform
