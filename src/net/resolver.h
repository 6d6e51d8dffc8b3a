// Host names looked up off the event loop: a lookup can wait seconds on a
// slow or absent resolver, which would hold every stream up. One thread
// takes the names in order; each result comes back to the loop as an event
// (net/off_loop_worker.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/off_loop_worker.h"

namespace corvanel {

class Resolver {
 public:
  struct Result {
    std::uint64_t id;
    Resolved resolved;
  };
  using Lookup = std::function<Resolved(const std::string& host)>;
  using Handler = std::function<void(const Result& result)>;

  // lookup runs on the thread; tests give one that answers at once.
  explicit Resolver(Lookup lookup = resolveHost);
  // Waits for the lookup under way, drops the rest.
  ~Resolver() = default;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  bool valid() const { return worker_.valid(); }
  SocketHandle wakeReadHandle() const { return worker_.wakeReadHandle(); }
  // Queues a lookup; its result comes back under the id returned (never 0).
  std::uint64_t submit(std::string host);
  // The loop's side: the results that are in, oldest first.
  std::vector<Result> collect();
  // Or as events: loop hands each result to handler as it comes in.
  void deliverOn(EventLoop& loop, Handler handler);

 private:
  OffLoopWorker<std::string, Resolved> worker_;
};

}  // namespace corvanel
