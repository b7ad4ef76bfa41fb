/*
 * Windows side of the loopback helpers. Winsock is started once per process, and sockets are made
 * non-blocking with ioctlsocket only after they are set up. WSAPoll stands in for poll.
 */
#include "loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace testsupport::net {
namespace {

// Winsock wants one start per process before any other call; it stays up until the end.
void StartWinsock() {
  // call_once makes the start happen once even when several threads open their first sockets at
  // the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

SOCKET S(Socket s) { return static_cast<SOCKET>(s); }

Socket NonBlocking(SOCKET s) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

}  // namespace

Socket BindLoopback(uint16_t& port, bool listening, int rcvbuf) {
  StartWinsock();
  // Handles are not inherited by child processes the tests start.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (listening && listen(s, 64) != 0)) {
    closesocket(s);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  // NonBlocking closes the socket itself when the switch fails, so the caller sees only kNoSocket.
  return NonBlocking(s);
}

Socket Accept(Socket listener) {
  SOCKET s = accept(S(listener), nullptr, nullptr);
  // Accepted sockets get the same non-blocking switch; a failed accept, including one with no
  // connection waiting, gives kNoSocket.
  return s == INVALID_SOCKET ? kNoSocket : NonBlocking(s);
}

bool WaitReadable(Socket s, int ms) {
  if (s == kNoSocket) {  // nothing to wait on: the wait still takes its time, so callers do not spin
    Sleep(static_cast<DWORD>(ms));
    return false;
  }
  WSAPOLLFD p{S(s), POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms) > 0;
}

Io Receive(Socket s, char* buf, size_t len, size_t& n) {
  n = 0;
  int r = recv(S(s), buf, static_cast<int>(len), 0);
  if (r > 0) {
    n = static_cast<size_t>(r);
    return Io::kData;
  }
  if (r == 0) return Io::kClosed;
  // Only WSAEWOULDBLOCK means nothing is there yet; every other error counts as a failure.
  return WSAGetLastError() == WSAEWOULDBLOCK ? Io::kAgain : Io::kFailed;
}

bool SendAll(Socket s, const char* data, size_t len) {
  while (len > 0) {
    int w = send(S(s), data, static_cast<int>(len), 0);
    if (w < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD p{S(s), POLLWRNORM, 0};
      // Waits up to 20 ms for the send buffer to drain before trying again.
      WSAPoll(&p, 1, 20);
      continue;
    }
    if (w <= 0) return false;
    data += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

void ResetOnClose(Socket s) {
  // Linger on with a zero timeout: closesocket aborts the connection with a reset.
  linger l{1, 0};
  setsockopt(S(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Close(Socket s) {
  if (s != kNoSocket) closesocket(S(s));
}

}  // namespace testsupport::net
