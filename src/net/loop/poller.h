// The event loop's wait, as the platform does it best: epoll on Linux (its
// cost follows the sockets that are ready, not the sockets watched), poll on
// other POSIX systems, WSAPoll on Windows (select there stops at 64
// sockets). CMake picks the file; each has the same interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/net.h"

namespace corvanel {

class Poller {
 public:
  // What a wait found: the key a socket was added with, and its ready bits
  // (kWantRead, kWantWrite; an error or hang-up counts as all it wants).
  struct Event {
    std::uint64_t key;
    unsigned ready;
  };

  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // A socket is added once, with a wanted set that is not empty; modify
  // changes that set and the key; remove takes it out (before it is closed).
  void add(SocketHandle handle, unsigned want, std::uint64_t key);
  void modify(SocketHandle handle, unsigned want, std::uint64_t key);
  void remove(SocketHandle handle);

  // Waits until a socket is ready or the timeout passes, and puts what it
  // found in events. An interruption reads as a timeout; false when the
  // wait itself failed.
  bool wait(std::vector<Event>& events, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvanel
