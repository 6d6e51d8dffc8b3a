// Answers that end their connection: a sourcetable, a 404, a status page.
// Each is sent whole, at the pace its peer reads, then the connection is
// closed; a peer that takes nothing for a while is closed without the rest.
// The loop never waits on one: each wake sends what the kernel takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/loop/event_loop.h"
#include "net/net.h"

namespace corvanel {

class ClosingSends {
 public:
  // Called when a peer took nothing for the stall limit and was closed.
  using StalledHandler = std::function<void()>;

  explicit ClosingSends(EventLoop& loop) : loop_(loop) {}
  ClosingSends(const ClosingSends&) = delete;
  ClosingSends& operator=(const ClosingSends&) = delete;
  ~ClosingSends() { closeAll(); }

  // Takes the handle (the loop must not be watching it): answer goes out,
  // then the handle is closed. onStalled runs if the peer takes nothing
  // for stallLimit.
  void send(SocketHandle handle, std::string answer, std::chrono::milliseconds stallLimit,
            StalledHandler onStalled = {});

  // Closes every connection still being answered (the caster stops).
  void closeAll();

  std::size_t pending() const { return sends_.size(); }

 private:
  struct Sending {
    SocketHandle handle = kInvalidSocket;
    std::string answer;
    std::size_t sent = 0;
    std::chrono::milliseconds stallLimit{0};
    Clock::time_point lastProgress;
    EventLoop::TimerId deadline = 0;
    StalledHandler onStalled;
  };

  // False once the connection has been closed (whole, or failed).
  bool sendMore(Sending* sending);
  void finish(Sending* sending);
  void armDeadline(Sending* sending);

  EventLoop& loop_;
  std::vector<std::unique_ptr<Sending>> sends_;
};

}  // namespace corvanel
