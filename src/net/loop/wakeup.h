// A way for another thread to wake the event loop: the loop watches
// readHandle() for reading like any socket, and signal() makes it readable.
// POSIX uses a pipe (wakeup_posix.cpp); Windows, whose wait takes sockets
// only, a connected loopback socket pair (wakeup_windows.cpp).
#pragma once

#include "net/net.h"

namespace corvanel {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // False when the pair could not be made; nothing will then wake the loop.
  bool valid() const { return readHandle_ != kInvalidSocket; }
  SocketHandle readHandle() const { return readHandle_; }
  // Any thread. On POSIX also safe in a signal handler. Signals that come
  // before the loop drains are folded into one wake.
  void signal();
  // The loop's side: empties what signal() sent, so the next wait blocks
  // again until the next signal.
  void drain();

 private:
  SocketHandle readHandle_ = kInvalidSocket;
  SocketHandle writeHandle_ = kInvalidSocket;
};

}  // namespace corvanel
