/*
 * Implements the socket on Windows, keeping a SOCKET in s_ as an integer. Connect starts Winsock
 * once per process, opens a non-inheritable socket and makes it non-blocking. Wait uses select,
 * and Send and Recv clamp their lengths to fit an int. Unacknowledged reads BytesInFlight through
 * SIO_TCP_INFO, and ShutdownWrite reports that no FIN is counted.
 */
#include "platform/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <mutex>

namespace platform {
namespace {

// Winsock codes go in the system category, whose message() gives the system's own text for them.
std::error_code WsaError(int e) { return {e, std::system_category()}; }

// Winsock wants one start per process before any other call; it stays up until the end.
void StartWinsock() {
  static std::once_flag once;
  // call_once keeps Connect calls on several threads from starting Winsock more than once.
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

// The one cast from the stored intptr_t back to SOCKET, used by the calls on s_.
SOCKET S(intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

TcpSocket::~TcpSocket() {
  if (s_ != kNone) closesocket(S(s_));
}

// A zero linger time makes closesocket a hard close: the connection is reset and unsent data dropped.
void TcpSocket::Abort() {
  if (s_ == kNone) return;
  linger now{1, 0};
  setsockopt(S(s_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
  closesocket(S(s_));
  s_ = kNone;
}

SocketIo TcpSocket::Connect(const SocketAddress& a, std::error_code& err) {
  StartWinsock();
  if (s_ != kNone) closesocket(S(s_));
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes, as SOCK_CLOEXEC does in
  // the Linux code.
  SOCKET s = WSASocketW(a.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  s_ = s == INVALID_SOCKET ? kNone : static_cast<intptr_t>(s);
  if (s == INVALID_SOCKET) {
    err = WsaError(WSAGetLastError());
    return SocketIo::kFailed;
  }
  u_long nonBlocking = 1;
  // Non-blocking mode is set after creation; without it, connect below would block until the
  // handshake ends.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  if (connect(s, reinterpret_cast<const sockaddr*>(a.raw.data()), static_cast<int>(a.raw.size())) == 0)
    return SocketIo::kDone;
  int e = WSAGetLastError();
  // A non-blocking connect still in progress reports WSAEWOULDBLOCK, where Linux reports
  // EINPROGRESS; both map to kWouldBlock.
  if (e == WSAEWOULDBLOCK) return SocketIo::kWouldBlock;
  err = WsaError(e);
  return SocketIo::kFailed;
}

std::error_code TcpSocket::ConnectError() const {
  int e = 0;
  int len = sizeof e;
  if (getsockopt(S(s_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len) != 0)
    return WsaError(WSAGetLastError());
  return e == 0 ? std::error_code() : WsaError(e);
}

bool TcpSocket::Wait(bool writable, int ms) const {
  // select, not WSAPoll: older Windows versions never report a failed connection to WSAPoll.
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(S(s_), &ready);
  FD_SET(S(s_), &failed);
  // ms is split into seconds and microseconds: 1500 gives {1, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // A failed connect shows in the except set rather than as writable, so that set is always
  // watched. Winsock ignores the first argument of select.
  return select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed, &tv) > 0;
}

SocketIo TcpSocket::Send(std::string_view data, size_t& n, std::error_code& err) {
  n = 0;
  // send takes an int length, so a longer buffer is cut to 1 << 30 bytes. The caller sends the
  // rest in later calls, going by n.
  int len = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
  int r = send(S(s_), data.data(), len, 0);
  if (r != SOCKET_ERROR) {
    n = static_cast<size_t>(r);
    return SocketIo::kDone;
  }
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR) return SocketIo::kWouldBlock;
  err = WsaError(e);
  return SocketIo::kFailed;
}

SocketIo TcpSocket::Recv(char* buf, size_t len, size_t& n, std::error_code& err) {
  n = 0;
  int r = recv(S(s_), buf, len > (1u << 30) ? (1 << 30) : static_cast<int>(len), 0);
  if (r > 0) {
    n = static_cast<size_t>(r);
    return SocketIo::kDone;
  }
  if (r == 0) return SocketIo::kClosed;
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR) return SocketIo::kWouldBlock;
  err = WsaError(e);
  return SocketIo::kFailed;
}

// Windows counts only data bytes in flight, never the FIN.
bool TcpSocket::ShutdownWrite() {
  shutdown(S(s_), SD_SEND);
  // With false, a caller waiting for Unacknowledged to reach 0 adds nothing for a FIN.
  return false;
}

int TcpSocket::Unacknowledged() const {
  // Version 0 of SIO_TCP_INFO fills TCP_INFO_v0. Any failure of the control answers 0, the same as
  // nothing in flight.
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD got = 0;
  if (WSAIoctl(S(s_), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &got, nullptr, nullptr) != 0)
    return 0;
  // BytesInFlight is a ULONG; it is cast to int to fit the interface's return type.
  return static_cast<int>(info.BytesInFlight);
}

}  // namespace platform
