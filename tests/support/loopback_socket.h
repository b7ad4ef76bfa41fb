#pragma once
// Raw loopback TCP sockets for the fakes that must misbehave at the socket level (a port that
// refuses, a tiny receive buffer, a reset instead of a close): the few calls where the systems'
// socket interfaces differ, behind one small set of functions. Every socket here is non-blocking.
//
// Thread-safety: each socket has one owner; the functions themselves may run on any thread.

#include <cstddef>
#include <cstdint>

namespace testsupport::net {

using Socket = intptr_t;  // a descriptor on Linux, a SOCKET on Windows
inline constexpr Socket kNoSocket = -1;

// A socket bound to 127.0.0.1:`port` (0: the system's choice, written back into `port`), with the
// address reusable at once. `rcvbuf` > 0 asks for that receive buffer size; `listening` false
// leaves it only bound, so the port is held while every connection to it is refused.
Socket BindLoopback(uint16_t& port, bool listening, int rcvbuf = 0);
// A connection waiting on a listening socket; kNoSocket when none is.
Socket Accept(Socket listener);
// Waits up to `ms` for the socket to become readable (or hung up / failed); no socket waits `ms`.
bool WaitReadable(Socket s, int ms);

enum class Io { kData, kAgain, kClosed, kFailed };
// Receives what is there now: kData with `n` bytes, kAgain when nothing is, kClosed at the end of
// the peer's data.
Io Receive(Socket s, char* buf, size_t len, size_t& n);
// Sends everything, waiting while the peer's window is full; false when the connection died.
bool SendAll(Socket s, const char* data, size_t len);
// Makes the next Close end the connection with a reset instead of a close.
void ResetOnClose(Socket s);
void Close(Socket s);

}  // namespace testsupport::net
