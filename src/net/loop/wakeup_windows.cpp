// Winsock's wait takes sockets only, so the pair is a TCP connection to
// itself over loopback, made once at start. A pair may be made before the
// listeners start Winsock (the recorder's, the password worker's), so each
// holds a start of its own, given back when it goes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "net/loop/wakeup.h"

namespace corvanel {
namespace {

SOCKET sockOf(SocketHandle handle) { return static_cast<SOCKET>(handle); }

void setNonBlocking(SOCKET s) {
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
}

}  // namespace

Wakeup::Wakeup() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) {
    ::WSACleanup();
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  SOCKET writer = INVALID_SOCKET;
  SOCKET reader = INVALID_SOCKET;
  // Port 0: the system picks a free one, which no other program can have
  // connected to before the accept below (it checks the peer's port).
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      ::listen(listener, 1) == 0) {
    writer = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (writer != INVALID_SOCKET &&
        ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      sockaddr_in mine{};
      int mineLength = sizeof mine;
      sockaddr_in theirs{};
      int theirsLength = sizeof theirs;
      reader = ::accept(listener, reinterpret_cast<sockaddr*>(&theirs), &theirsLength);
      if (reader != INVALID_SOCKET &&
          (::getsockname(writer, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
           mine.sin_port != theirs.sin_port)) {
        ::closesocket(reader);
        reader = INVALID_SOCKET;
      }
    }
  }
  ::closesocket(listener);
  if (reader == INVALID_SOCKET) {
    if (writer != INVALID_SOCKET) ::closesocket(writer);
    ::WSACleanup();
    return;
  }
  BOOL noDelay = TRUE;
  ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  setNonBlocking(reader);
  setNonBlocking(writer);
  readHandle_ = static_cast<SocketHandle>(reader);
  writeHandle_ = static_cast<SocketHandle>(writer);
}

Wakeup::~Wakeup() {
  if (readHandle_ == kInvalidSocket) return;
  ::closesocket(sockOf(readHandle_));
  ::closesocket(sockOf(writeHandle_));
  ::WSACleanup();
}

void Wakeup::signal() {
  if (writeHandle_ == kInvalidSocket) return;
  // A full buffer already holds a pending wake.
  const char byte = 1;
  ::send(sockOf(writeHandle_), &byte, 1, 0);
}

void Wakeup::drain() {
  if (readHandle_ == kInvalidSocket) return;
  char bytes[256];
  while (::recv(sockOf(readHandle_), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace corvanel
