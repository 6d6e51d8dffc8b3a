// Winsock 2.2.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include "net/address_raw.h"
#include "net/net.h"

namespace corvanel {
namespace {

// Puts the socket layer on Winsock, where a handle is the SOCKET itself, cast both ways.
// startSockets has to succeed before the other calls can work. Errors are read from
// WSAGetLastError rather than errno, and "nothing to do right now" is the single code
// WSAEWOULDBLOCK, which startConnect, receiveSome, sendSome and sendAll test for. Waiting is done
// with select, whose sets are built anew for each wait because the call rewrites them.
SOCKET sockOf(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Splits the time into whole seconds and the rest: 1500000 microseconds become 1 s and 500000 us.
// Milliseconds convert implicitly, so a wait of 250 ms gives 0 s and 250000 us.
timeval toTimeval(std::chrono::microseconds left) {
  timeval value{};
  value.tv_sec = static_cast<long>(left.count() / 1000000);
  value.tv_usec = static_cast<long>(left.count() % 1000000);
  return value;
}

}  // namespace

// WSAStartup returns its error directly, as WSAGetLastError cannot be relied on before a start has
// succeeded. Winsock counts the starts, so a Wakeup giving back its own does not end this one.
int startSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

namespace {

SocketHandle openTcpSocketOf(int family) {
  SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  return static_cast<SocketHandle>(s);
}

}  // namespace

SocketHandle openTcpSocket() { return openTcpSocketOf(AF_INET); }

SocketHandle openTcpSocketFor(const SocketAddress& address) {
  return openTcpSocketOf(isIpv6(address) ? AF_INET6 : AF_INET);
}

void closeSocket(SocketHandle handle) {
  // An invalid handle is let through, so a caller can close what was never opened.
  if (handle != kInvalidSocket) ::closesocket(sockOf(handle));
}

void finishSending(SocketHandle handle) {
  if (handle != kInvalidSocket) ::shutdown(sockOf(handle), SD_SEND);
}

// SO_REUSEADDR on Windows lets another program bind the same port over
// ours, so a listener keeps the default exclusive-enough behaviour.
void allowQuickRebind(SocketHandle) {}

// Windows makes IPv6 sockets IPv6-only unless told otherwise.
void setDualStack(SocketHandle handle, bool on) {
  // The option is the reverse of the parameter: on gives 0, which lets IPv4 connections in. It
  // belongs before the bind.
  DWORD v6Only = on ? 0 : 1;
  ::setsockopt(sockOf(handle), IPPROTO_IPV6, IPV6_V6ONLY,
               reinterpret_cast<const char*>(&v6Only), sizeof v6Only);
}

bool bindTo(SocketHandle handle, const SocketAddress& address,
            std::uint16_t port) {
  // The port goes into a copy; the caller's address stays as it was.
  const SocketAddress bound = withPort(address, port);
  return ::bind(sockOf(handle), reinterpret_cast<const sockaddr*>(bound.bytes),
                static_cast<int>(bound.size)) != SOCKET_ERROR;
}

bool bindAnyIpv4(SocketHandle handle, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(sockOf(handle), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != SOCKET_ERROR;
}

bool listenOn(SocketHandle handle, int backlog) {
  if (::listen(sockOf(handle), backlog) == SOCKET_ERROR) return false;
  // The wait says a connection is there, but a peer that resets it before
  // the accept would leave a blocking accept waiting for the next one.
  u_long nonBlocking = 1;
  ::ioctlsocket(sockOf(handle), FIONBIO, &nonBlocking);
  return true;
}

std::uint16_t localPort(SocketHandle handle) {
  // Has room for either family; getsockname sets length to what it really stored.
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(sockOf(handle), reinterpret_cast<sockaddr*>(&address),
                    &length) == SOCKET_ERROR)
    return 0;
  return portOf(socketAddressFrom(&address, static_cast<std::size_t>(length)));
}

SocketHandle acceptPeer(SocketHandle listener) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  SOCKET s = ::accept(sockOf(listener), reinterpret_cast<sockaddr*>(&peer),
                      &length);
  // No retry as for an interrupted BSD accept: signals do not cut Winsock calls short. The reason
  // stays in WSAGetLastError, WSAEWOULDBLOCK when no peer is pending.
  if (s == INVALID_SOCKET) return kInvalidSocket;
  return static_cast<SocketHandle>(s);
}

// Meant for a blocking socket: on a non-blocking one, a connect that is merely under way would
// come back as false.
bool connectSocket(SocketHandle handle, const SocketAddress& address,
                   std::uint16_t port) {
  const SocketAddress peer = withPort(address, port);
  return ::connect(sockOf(handle), reinterpret_cast<const sockaddr*>(peer.bytes),
                   static_cast<int>(peer.size)) != SOCKET_ERROR;
}

SocketHandle startConnect(const SocketAddress& address, std::uint16_t port) {
  SocketHandle handle = openTcpSocketFor(address);
  if (handle == kInvalidSocket) return kInvalidSocket;
  // Has to come before the connect: this makes the socket non-blocking, and without it the connect
  // would wait for the peer's answer.
  tunePeer(handle, true);
  const SocketAddress peer = withPort(address, port);
  // A connect under way shows as WSAEWOULDBLOCK here, where BSD sockets say EINPROGRESS. In both
  // cases the handle goes back to the caller, who waits for it to become writable.
  if (::connect(sockOf(handle), reinterpret_cast<const sockaddr*>(peer.bytes),
                static_cast<int>(peer.size)) != SOCKET_ERROR ||
      ::WSAGetLastError() == WSAEWOULDBLOCK)
    return handle;
  // Closing the socket can replace the last error, so the connect's own is kept and put back for
  // lastSocketError.
  const int error = ::WSAGetLastError();
  closeSocket(handle);
  ::WSASetLastError(error);
  return kInvalidSocket;
}

// Two errors can come out of this: the one stored on the socket by the connect, or, when the
// option cannot be read, that of getsockopt itself. Neither is told apart, as both mean the
// connection is of no use.
int connectError(SocketHandle handle) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(sockOf(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0)
    return ::WSAGetLastError();
  return error;
}

Resolved resolveHost(const std::string& host) {
  Resolved resolved;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    // getaddrinfo returns Winsock error numbers here, so the system's message text serves for them
    // too.
    resolved.error = socketErrorText(result);
    return resolved;
  }
  for (addrinfo* at = found; at; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    resolved.addresses.push_back(socketAddressFrom(at->ai_addr, at->ai_addrlen));
  }
  ::freeaddrinfo(found);
  // Other families were skipped above, so a lookup that succeeded can still end with nothing. An
  // empty list thus comes with an error text.
  if (resolved.addresses.empty()) resolved.error = "no IPv4 or IPv6 address";
  return resolved;
}

void tunePeer(SocketHandle handle, bool noDelay) {
  SOCKET s = sockOf(handle);
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  if (noDelay) {
    BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
  }
  // 60 s idle, then probes 5 s apart; Windows sends 10 of them, so a
  // vanished peer is gone within 110 s.
  tcp_keepalive settings{};
  // One call sets the switch, the idle time and the interval together, the times in milliseconds:
  // 60000 + 10 x 5000 = 110000.
  settings.onoff = 1;
  settings.keepalivetime = 60000;
  settings.keepaliveinterval = 5000;
  // WSAIoctl needs a place for the byte count when the call is not overlapped, although no output
  // is asked for.
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
             &returned, nullptr, nullptr);
}

void limitUnackedTime(SocketHandle handle, int unackedSeconds) {
  // TCP_MAXRT of the Windows SDK (seconds of retransmission before the
  // connection fails); mingw-w64's headers do not name it.
  constexpr int kTcpMaxRt = 5;
  // Passed on in seconds, while the POSIX option takes milliseconds.
  DWORD seconds = static_cast<DWORD>(unackedSeconds);
  ::setsockopt(sockOf(handle), IPPROTO_TCP, kTcpMaxRt,
               reinterpret_cast<const char*>(&seconds), sizeof seconds);
}

void limitUnsentBytes(SocketHandle handle, int bytes) {
  // Winsock has no bound on the unsent bytes alone: the whole send buffer
  // is bounded instead, as small as the staleness bound wants.
  ::setsockopt(sockOf(handle), SOL_SOCKET, SO_SNDBUF,
               reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

std::string peerAddress(SocketHandle handle) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getpeername(sockOf(handle), reinterpret_cast<sockaddr*>(&address),
                    &length) == SOCKET_ERROR)
    return "unknown";
  return endpointOf(socketAddressFrom(&address, static_cast<std::size_t>(length)));
}

long receiveSome(SocketHandle handle, char* buffer, std::size_t size) {
  int n = ::recv(sockOf(handle), buffer, static_cast<int>(size), 0);
  // 0 is the peer's orderly close and is passed on as it is, so size must not be 0, which could
  // look the same.
  if (n != SOCKET_ERROR) return n;
  // Only WSAEWOULDBLOCK means trying again after a wait; with -1 the error is still there for
  // lastSocketError.
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

long sendSome(SocketHandle handle, const char* data, std::size_t size) {
  int n = ::send(sockOf(handle), data, static_cast<int>(size), 0);
  // May be less than size: if 600 of 1000 bytes are taken, the caller has to offer the other 400
  // again.
  if (n != SOCKET_ERROR) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

namespace {

bool waitWritable(SOCKET s, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh on each pass, so a wait that ends early does not move the deadline.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    // select takes out the sockets that are not ready, so after a timeout the set is empty and has
    // to be filled again.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval timeout = toTimeval(left);
    // Winsock ignores the first argument, which on BSD systems is the highest descriptor plus one.
    int ready = ::select(0, nullptr, &writable, nullptr, &timeout);
    if (ready > 0) return true;
    // A result of 0 is a timeout: the loop goes round, and the time left decides.
    if (ready == SOCKET_ERROR) return false;
  }
}

}  // namespace

SendResult sendAll(SocketHandle handle, const char* data, std::size_t size,
                   Clock::time_point deadline) {
  SOCKET s = sockOf(handle);
  // The deadline holds only on a non-blocking socket; on a blocking one the send itself would
  // wait. When this ends in failed or timedOut, a part may already have gone out, and how much is
  // not reported.
  while (size > 0) {
    int n = ::send(s, data, static_cast<int>(size), 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!waitWritable(s, deadline)) {
        // waitWritable returns false both for a passed deadline and for a failed select; the clock
        // tells them apart.
        return Clock::now() >= deadline ? SendResult::timedOut
                                        : SendResult::failed;
      }
      continue;
    }
    return SendResult::failed;
  }
  return SendResult::sent;
}

int waitSockets(WaitEntry* entries, std::size_t count,
                std::chrono::milliseconds timeout) {
  // select rather than WSAPoll: it behaves the same on every Windows and
  // under wine, and the caster never waits on more than FD_SETSIZE (64)
  // sockets.
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  for (std::size_t i = 0; i < count; ++i) {
    // Cleared before the check for an invalid handle, so an entry that is skipped does not keep
    // the bits of an earlier wait.
    entries[i].ready = 0;
    if (entries[i].handle == kInvalidSocket) continue;
    if (entries[i].want & kWantRead) FD_SET(sockOf(entries[i].handle), &readable);
    if (entries[i].want & kWantWrite) FD_SET(sockOf(entries[i].handle), &writable);
  }
  if (readable.fd_count == 0 && writable.fd_count == 0) {
    // Winsock refuses an empty select; a plain pause keeps the caller's
    // timing.
    ::Sleep(static_cast<DWORD>(timeout.count()));
    // Reads as a timeout, which is what the pause amounts to.
    return 0;
  }
  timeval wait = toTimeval(timeout);
  int ready = ::select(0, &readable, &writable, nullptr, &wait);
  if (ready == SOCKET_ERROR) return -1;
  // Counted by entry, since select counts a socket once in each set: one that is both readable and
  // writable makes select return 2, but is one ready entry.
  int found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].handle == kInvalidSocket) continue;
    SOCKET s = sockOf(entries[i].handle);
    // The sets now hold only what is ready. Checking want as well keeps an entry from getting a
    // bit that only another entry on the same socket asked for.
    if ((entries[i].want & kWantRead) && FD_ISSET(s, &readable))
      entries[i].ready |= kWantRead;
    if ((entries[i].want & kWantWrite) && FD_ISSET(s, &writable))
      entries[i].ready |= kWantWrite;
    if (entries[i].ready) ++found;
  }
  return found;
}

int lastSocketError() { return WSAGetLastError(); }

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }

// WSAEMFILE says no socket descriptor is left, WSAENOBUFS that the system has no buffer space for
// another socket.
bool outOfDescriptors(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

// Windows has no per-process limit on sockets to raise.
void raiseDescriptorLimit() {}

std::string socketErrorText(int error) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system makes the buffer and stores its address in text, hence the
  // cast; it has to be given back with LocalFree once the string has copied it.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0,
      nullptr);
  // A number the system has no message for gives length 0 and still yields a text, such as "error
  // 12345".
  std::string result = length ? std::string(text, length) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  // System messages end in a line break, which would split the line the text is put into.
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' '))
    result.pop_back();
  return result;
}

}  // namespace corvanel
