// One wait on every socket the caster cares about, and deadlines as timers:
// each round waits once, then runs the handler of every ready socket and of
// every due timer, each doing one step. Handlers may watch, forget and add
// timers freely while the round runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "net/net.h"

namespace corvanel {

class EventLoop {
 public:
  // Called with the ready bits (kWantRead, kWantWrite) of the socket.
  using SocketHandler = std::function<void(unsigned ready)>;
  using TimerHandler = std::function<void()>;
  // 0 is never a timer, so it can stand for "no timer".
  using TimerId = std::uint64_t;

  // Watches handle for the wanted events (0: registered, but idle).
  void watch(SocketHandle handle, unsigned want, SocketHandler handler);
  void setWant(SocketHandle handle, unsigned want);
  // Stops watching; a handler already due this round is not called. Call it
  // before the handle is closed, since the number may be reused at once.
  void forget(SocketHandle handle);

  TimerId addTimer(Clock::time_point when, TimerHandler handler);
  // Cancelling a timer that has run or was cancelled does nothing.
  void cancelTimer(TimerId id);

  // One round: waits at most longest, less when a timer is due sooner.
  // False when the wait itself failed.
  bool runOnce(std::chrono::milliseconds longest);

 private:
  struct Watched {
    SocketHandle handle;
    unsigned want;
    SocketHandler handler;
    std::uint64_t serial;  // tells a reused handle number from its old socket
    bool live;
  };
  struct Timer {
    TimerId id;
    Clock::time_point when;
    TimerHandler handler;
    bool live;
  };

  Watched* find(SocketHandle handle);
  void runDueTimers();
  void sweep();

  std::vector<Watched> watched_;
  std::vector<Timer> timers_;
  std::vector<WaitEntry> entries_;
  std::vector<std::uint64_t> entrySerials_;
  std::uint64_t nextSerial_ = 1;
  TimerId nextTimer_ = 1;
};

}  // namespace corvanel
