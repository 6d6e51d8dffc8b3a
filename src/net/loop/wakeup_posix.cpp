#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "net/loop/wakeup.h"

namespace corvanel {
namespace {

int fdOf(SocketHandle handle) { return static_cast<int>(handle); }

bool setFlags(int fd) {
  int status = ::fcntl(fd, F_GETFL, 0);
  if (status == -1 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == -1)
    return false;
  // Programs the caster might start must not inherit it.
  int descriptor = ::fcntl(fd, F_GETFD, 0);
  return descriptor != -1 && ::fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) != -1;
}

}  // namespace

Wakeup::Wakeup() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Both ends non-blocking: a full pipe already holds a pending wake, so a
  // signal that cannot write has nothing left to say.
  if (!setFlags(fds[0]) || !setFlags(fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  readHandle_ = static_cast<SocketHandle>(fds[0]);
  writeHandle_ = static_cast<SocketHandle>(fds[1]);
}

Wakeup::~Wakeup() {
  if (readHandle_ != kInvalidSocket) ::close(fdOf(readHandle_));
  if (writeHandle_ != kInvalidSocket) ::close(fdOf(writeHandle_));
}

void Wakeup::signal() {
  if (writeHandle_ == kInvalidSocket) return;
  // write() is async-signal-safe, and errno is the interrupted code's.
  int saved = errno;
  const char byte = 1;
  while (::write(fdOf(writeHandle_), &byte, 1) == -1 && errno == EINTR) {
  }
  errno = saved;
}

void Wakeup::drain() {
  if (readHandle_ == kInvalidSocket) return;
  char bytes[256];
  for (;;) {
    ssize_t n = ::read(fdOf(readHandle_), bytes, sizeof bytes);
    if (n > 0) continue;
    if (n == -1 && errno == EINTR) continue;
    return;
  }
}

}  // namespace corvanel
