// One wait on every socket the caster cares about, and deadlines as timers:
// each round waits once, then runs the handler of every ready socket and of
// every due timer, each doing one step. Handlers may watch, forget and add
// timers freely while the round runs. Every operation costs about the same
// with a thousand sockets and timers as with two.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "net/net.h"
#include "net/loop/poller.h"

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
    bool live;
    SocketHandler handler;
    // What the poller waits for: want, or for a TLS connection whose
    // session needs the other direction first (see tls_sessions.h), that
    // direction alone (extra).
    unsigned polled = 0;
    unsigned extra = 0;
  };
  struct Timer {
    Clock::time_point when;
    TimerHandler handler;
  };
  // Orders the heap of deadlines: soonest first, then in the order added.
  struct Due {
    Clock::time_point when;
    TimerId id;
    bool operator<(const Due& other) const {
      return when != other.when ? when > other.when : id > other.id;
    }
  };

  void drop(std::uint64_t serial);
  void applyWant(std::uint64_t serial, Watched& w);
  // TLS connections whose session changed what it needs, or that hold
  // decrypted bytes the socket no longer shows: their handlers are due
  // without a wait.
  void takeTlsAttention();
  std::chrono::milliseconds untilNextTimer(std::chrono::milliseconds longest);
  void runDueTimers();

  Poller poller_;
  std::vector<Poller::Event> events_;
  // Each watch gets a serial number, so an event for a socket whose handle
  // number was closed and handed out again in the same round is told apart.
  std::unordered_map<std::uint64_t, Watched> watched_;
  std::unordered_map<SocketHandle, std::uint64_t> serialOf_;
  // Forgotten this round, erased at the start of the next: the handler
  // running may be the one forgotten.
  std::vector<std::uint64_t> forgotten_;
  std::uint64_t nextSerial_ = 1;
  std::vector<std::uint64_t> readyNow_;

  std::unordered_map<TimerId, Timer> timers_;
  // A heap over timers_; a cancelled timer's entry stays until it comes up.
  std::vector<Due> due_;
  TimerId nextTimer_ = 1;
};

}  // namespace corvanel
