// Ports 1102 and 1103 are machine-wide: every process that uses them (the
// end-to-end suite from any build folder, the benchmark) holds this lock
// while it does. CTest's resource lock only covers one test run. POSIX.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

namespace corvanel {

// Not inherited by the programs a test starts: wine's services, started by
// a caster under wine, would hold it long after the test.
class FixedPortsLock {
 public:
  explicit FixedPortsLock(std::chrono::milliseconds limit)
      : fd_(::open("/tmp/corvanel-fixed-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ != -1 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        break;
      }
      ::poll(nullptr, 0, 50);
    }
  }
  ~FixedPortsLock() {
    if (fd_ != -1) ::close(fd_);
  }
  FixedPortsLock(const FixedPortsLock&) = delete;
  FixedPortsLock& operator=(const FixedPortsLock&) = delete;

  bool held() const { return fd_ != -1; }

 private:
  int fd_;
};

}  // namespace corvanel
