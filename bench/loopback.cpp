#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <string>

#include "failure.h"

namespace corvanel::bench {
namespace {

// Every blocking socket call in the benchmark gives up after this long.
constexpr int kIoLimitSeconds = 10;

void setIntOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// Bounded blocking I/O and no Nagle delay on the benchmark's own sockets:
// a source that waits for each message to arrive before the next must not
// have its next one held back waiting for an ACK.
void tuneBenchSocket(int fd) {
  timeval limit{};
  limit.tv_sec = kIoLimitSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::optional<Fd> tryConnect(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() == -1) fail("socket: " + errnoText());
  sockaddr_in address = loopback(port);
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                       sizeof address);
  } while (result == -1 && errno == EINTR);
  if (result != 0) return std::nullopt;
  tuneBenchSocket(fd.get());
  return fd;
}

Fd listenOnLoopback(std::uint16_t port, std::uint16_t* boundPort) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() == -1) fail("socket: " + errnoText());
  setIntOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in address = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0 ||
      ::listen(fd.get(), 5) != 0)
    fail("cannot listen on loopback: " + errnoText());
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort) *boundPort = ntohs(address.sin_port);
  return fd;
}

Fd acceptWithin(int listener, std::chrono::seconds limit) {
  pollfd waiting{listener, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(limit.count() * 1000));
  } while (ready == -1 && errno == EINTR);
  if (ready != 1) fail("no connection arrived within the limit");
  Fd fd(::accept(listener, nullptr, nullptr));
  if (fd.get() == -1) fail("accept: " + errnoText());
  tuneBenchSocket(fd.get());
  return fd;
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    fail("send failed or timed out: " + errnoText());
  }
}

void readExact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    fail(n == 0 ? std::string("the relay closed the connection")
                : "receive failed or timed out: " + errnoText());
  }
}

}  // namespace corvanel::bench
