// The benchmark's own ends of a link: TCP sockets on 127.0.0.1 whose
// blocking calls give up after a while, so a stuck relay ends the run with
// a reason instead of hanging it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanel::bench {

// A socket that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Nothing when no one listens on the port (yet).
std::optional<Fd> tryConnect(std::uint16_t port);

// Port 0 takes one the system hands out; *boundPort, if given, learns which.
Fd listenOnLoopback(std::uint16_t port, std::uint16_t* boundPort);

Fd acceptWithin(int listener, std::chrono::seconds limit);

void writeAll(int fd, const char* data, std::size_t size);

void readExact(int fd, char* data, std::size_t size);

}  // namespace corvanel::bench
