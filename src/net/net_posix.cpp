// BSD sockets.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "net/address_raw.h"
#include "net/net.h"
#include "net/tls/tls_sessions.h"

namespace corvanel {
namespace {

// Puts the socket layer on BSD sockets, where a handle is a file descriptor widened to
// SocketHandle and a descriptor of -1 becomes kInvalidSocket. A listener is opened, given its
// options, bound and then set listening; peers come from acceptPeer and go through tunePeer, or
// from startConnect, which tunes them itself. The caller waits in waitSockets, then moves bytes
// with receiveSome and sendSome, which hand over to the TLS session when the handle has one. The
// reason for a failed call stays in errno, so lastSocketError has to be asked before another call
// overwrites it.
int fdOf(SocketHandle handle) { return static_cast<int>(handle); }

#ifdef MSG_NOSIGNAL
// With this flag a send to a peer that has closed fails with EPIPE, and sendSome returns -1,
// instead of raising SIGPIPE, which ends a process by default.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Here only the ignored SIGPIPE of startSockets and, where it exists, SO_NOSIGPIPE in tunePeer
// keep such a send from ending the process.
constexpr int kSendFlags = 0;
#endif

// The result is dropped: a refused option leaves the socket working with the system's default, and
// the caller is not told.
void setIntOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

int startSockets() {
  // Belt and braces next to MSG_NOSIGNAL: platforms without it still must
  // not die when a rover vanishes mid-send.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

namespace {

SocketHandle openTcpSocketOf(int family) {
  int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (fd == -1) return kInvalidSocket;
  return static_cast<SocketHandle>(fd);
}

}  // namespace

SocketHandle openTcpSocket() { return openTcpSocketOf(AF_INET); }

SocketHandle openTcpSocketFor(const SocketAddress& address) {
  return openTcpSocketOf(isIpv6(address) ? AF_INET6 : AF_INET);
}

void closeSocket(SocketHandle handle) {
  if (handle == kInvalidSocket) return;
  // Sessions are found by handle, and the system may give the same number to the next socket once
  // this one is closed. The session therefore ends first, or a new plain connection could be taken
  // for a TLS one.
  if (TlsSession* session = tlsSessionOf(handle)) endTlsSession(handle, session);
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close someone else's.
  ::close(fdOf(handle));
}

void finishSending(SocketHandle handle) {
  if (handle != kInvalidSocket) ::shutdown(fdOf(handle), SHUT_WR);
}

void allowQuickRebind(SocketHandle handle) {
  setIntOption(fdOf(handle), SOL_SOCKET, SO_REUSEADDR, 1);
}

void setDualStack(SocketHandle handle, bool on) {
  // The option is the reverse of the parameter: on gives V6ONLY 0. Call this before the bind, as
  // Linux refuses the change on a bound socket.
  setIntOption(fdOf(handle), IPPROTO_IPV6, IPV6_V6ONLY, on ? 0 : 1);
}

bool bindTo(SocketHandle handle, const SocketAddress& address,
            std::uint16_t port) {
  // The port goes into a copy, so the caller's address can serve for several ports.
  const SocketAddress bound = withPort(address, port);
  return ::bind(fdOf(handle), reinterpret_cast<const sockaddr*>(bound.bytes),
                bound.size) == 0;
}

bool bindAnyIpv4(SocketHandle handle, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(fdOf(handle), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0;
}

bool listenOn(SocketHandle handle, int backlog) {
  if (::listen(fdOf(handle), backlog) != 0) return false;
  // The wait says a connection is there, but a peer that resets it before
  // the accept would leave a blocking accept waiting for the next one.
  int flags = ::fcntl(fdOf(handle), F_GETFL, 0);
  // The flags just read are kept and O_NONBLOCK is added; setting it alone would clear the others.
  if (flags != -1) ::fcntl(fdOf(handle), F_SETFL, flags | O_NONBLOCK);
  return true;
}

std::uint16_t localPort(SocketHandle handle) {
  // Has room for either family; getsockname sets length to what it really stored.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fdOf(handle), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0)
    return 0;
  return portOf(socketAddressFrom(&address, length));
}

SocketHandle acceptPeer(SocketHandle listener) {
  sockaddr_storage peer{};
  for (;;) {
    // accept overwrites length with the size of the peer's address, so each try sets it afresh.
    socklen_t length = sizeof peer;
    int fd = ::accept(fdOf(listener), reinterpret_cast<sockaddr*>(&peer),
                      &length);
    if (fd != -1) return static_cast<SocketHandle>(fd);
    // A signal only means trying again. Other errors go to the caller, with errno left for
    // wouldBlock (nobody pending) or outOfDescriptors.
    if (errno != EINTR) return kInvalidSocket;
  }
}

// Meant for a blocking socket: on a non-blocking one, a connect that is merely under way would
// come back as false.
bool connectSocket(SocketHandle handle, const SocketAddress& address,
                   std::uint16_t port) {
  const SocketAddress peer = withPort(address, port);
  int result;
  do {
    result = ::connect(fdOf(handle), reinterpret_cast<const sockaddr*>(peer.bytes),
                       peer.size);
  } while (result == -1 && errno == EINTR);
  return result == 0;
}

SocketHandle startConnect(const SocketAddress& address, std::uint16_t port) {
  SocketHandle handle = openTcpSocketFor(address);
  if (handle == kInvalidSocket) return kInvalidSocket;
  // Has to come before the connect: this is what makes the socket non-blocking, and without it the
  // connect would wait for the peer's answer.
  tunePeer(handle, true);
  const SocketAddress peer = withPort(address, port);
  // Interrupted, a non-blocking connect goes on by itself.
  if (::connect(fdOf(handle), reinterpret_cast<const sockaddr*>(peer.bytes), peer.size) == 0 ||
      errno == EINPROGRESS || errno == EINTR)
    return handle;
  // Closing can change errno, so the connect's own error is kept and put back for lastSocketError.
  const int error = errno;
  closeSocket(handle);
  errno = error;
  return kInvalidSocket;
}

// Reading SO_ERROR also clears it, so a second call can return 0 for a connection that failed.
// Before the socket is writable, 0 only means that nothing has gone wrong yet.
int connectError(SocketHandle handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fdOf(handle), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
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
    // EAI_SYSTEM only says that the reason is in errno; the other codes have texts of their own.
    resolved.error = result == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(result);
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
  int fd = fdOf(handle);
  int flags = ::fcntl(fd, F_GETFL, 0);
  // On Linux an accepted socket does not take O_NONBLOCK over from its listener, so it is set here
  // for peers of both kinds.
  if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  setIntOption(fd, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
  if (noDelay) setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // 60 s idle, then 5 probes 10 s apart: a vanished peer is gone in 110 s.
  setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
#elif defined(TCP_KEEPALIVE)
  // The name macOS has for the idle time, in seconds as well.
  setIntOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, 60);
#endif
#ifdef TCP_KEEPINTVL
  setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
#endif
#ifdef TCP_KEEPCNT
  setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 5);
#endif
}

void limitUnackedTime(SocketHandle handle, int unackedSeconds) {
#ifdef TCP_USER_TIMEOUT
  // The option counts in milliseconds: 30 seconds are passed as 30000.
  setIntOption(fdOf(handle), IPPROTO_TCP, TCP_USER_TIMEOUT, unackedSeconds * 1000);
#else
  (void)handle;  // the send queue's own deadline still applies
  (void)unackedSeconds;
#endif
}

void limitUnsentBytes(SocketHandle handle, int bytes) {
  // The send buffer keeps growing with the link, so a fast peer always has
  // a full window in flight; only the bytes not sent yet are bounded.
#ifdef TCP_NOTSENT_LOWAT
  setIntOption(fdOf(handle), IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
#else
  setIntOption(fdOf(handle), SOL_SOCKET, SO_SNDBUF, bytes);
#endif
}

std::string peerAddress(SocketHandle handle) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fdOf(handle), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0)
    return "unknown";
  return endpointOf(socketAddressFrom(&address, length));
}

long receiveSome(SocketHandle handle, char* buffer, std::size_t size) {
  // A TLS connection must be read through its session: a plain recv would take encrypted bytes
  // away from it.
  if (TlsSession* session = tlsSessionOf(handle))
    return tlsReceive(*session, buffer, size);
  for (;;) {
    ssize_t n = ::recv(fdOf(handle), buffer, size, 0);
    // recv also returns 0 when size is 0, which would read as the peer's close, so the buffer must
    // have room.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return -1;
  }
}

long sendSome(SocketHandle handle, const char* data, std::size_t size) {
  if (TlsSession* session = tlsSessionOf(handle)) return tlsSend(*session, data, size);
  for (;;) {
    ssize_t n = ::send(fdOf(handle), data, size, kSendFlags);
    // The kernel may take only a part: if 600 of 1000 bytes fit, 600 is returned and the caller
    // has to offer the other 400 again.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return -1;
  }
}

namespace {

// Waits until the socket can take more bytes; false on timeout or error.
// poll, not select: a descriptor numbered past FD_SETSIZE is common once a
// thousand peers are connected.
bool waitWritable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, since poll counts whole milliseconds: 0.4 ms left becomes 1. Cut down to 0, it
    // would end the wait before the deadline, and sendAll would report failed instead of timedOut.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd polled{fd, POLLOUT, 0};
    int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    // After a signal or a timeout the loop works out the time left anew, so interruptions do not
    // lengthen the wait.
    if (ready == -1 && errno != EINTR) return false;
  }
}

}  // namespace

SendResult sendAll(SocketHandle handle, const char* data, std::size_t size,
                   Clock::time_point deadline) {
  int fd = fdOf(handle);
  // The deadline holds only on a non-blocking socket; on a blocking one the send itself would
  // wait. When this ends in failed or timedOut, a part may already have gone out, and how much is
  // not reported.
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, kSendFlags);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitWritable(fd, deadline)) {
        // waitWritable returns false both for a passed deadline and for a failed poll; the clock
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
  // Reused from wait to wait: the caster waits once per chunk.
  thread_local std::vector<pollfd> polled;
  polled.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // poll passes over a negative descriptor and leaves its revents 0, so an unused entry keeps
    // its index and is never ready.
    polled[i].fd = entries[i].handle == kInvalidSocket ? -1 : fdOf(entries[i].handle);
    polled[i].events = static_cast<short>(
        ((entries[i].want & kWantRead) ? POLLIN : 0) |
        ((entries[i].want & kWantWrite) ? POLLOUT : 0));
    polled[i].revents = 0;
    entries[i].ready = 0;
  }
  int ready = ::poll(polled.data(), static_cast<nfds_t>(count),
                     static_cast<int>(timeout.count()));
  // An interrupted wait reads as a timeout; the loop simply waits again.
  if (ready == -1) return errno == EINTR ? 0 : -1;
  for (std::size_t i = 0; i < count; ++i) {
    short got = polled[i].revents;
    // poll reports these without being asked. Marking what the entry wanted makes the caller try
    // its read or write, which then returns the actual error or end of stream.
    if (got & (POLLERR | POLLHUP | POLLNVAL)) {
      entries[i].ready = entries[i].want;
      continue;
    }
    if (got & POLLIN) entries[i].ready |= kWantRead;
    if (got & POLLOUT) entries[i].ready |= kWantWrite;
  }
  return ready;
}

int lastSocketError() { return errno; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
    return;
  rlimit raised = limit;
  // Going up to the hard limit needs no privilege.
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
#ifdef OPEN_MAX
  // macOS refuses an unlimited soft limit; OPEN_MAX is its real ceiling.
  if (limit.rlim_cur < OPEN_MAX) {
    // Reached only with a soft limit below OPEN_MAX, so this second try can raise the limit but
    // not lower it.
    raised.rlim_cur = OPEN_MAX;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
#endif
}

std::string socketErrorText(int error) { return std::strerror(error); }

}  // namespace corvanel
