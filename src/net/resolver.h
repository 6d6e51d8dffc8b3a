// Host names looked up off the event loop: a lookup can wait seconds on a
// slow or absent resolver, which would hold every stream up. One thread
// takes the names in order; each result is queued for the loop and the
// loop is woken to collect it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/wakeup.h"

namespace corvanel {

class Resolver {
 public:
  struct Result {
    std::uint64_t id;
    Resolved resolved;
  };
  using Lookup = std::function<Resolved(const std::string& host)>;

  // lookup runs on the thread; tests give one that answers at once.
  explicit Resolver(Lookup lookup = resolveHost);
  // Waits for the lookup under way, drops the rest.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  bool valid() const { return wakeup_.valid(); }
  SocketHandle wakeReadHandle() const { return wakeup_.readHandle(); }
  // Queues a lookup; its result comes back under the id returned (never 0).
  std::uint64_t submit(std::string host);
  // The loop's side: the results that are in, oldest first.
  std::vector<Result> collect();

 private:
  struct Job {
    std::uint64_t id;
    std::string host;
  };
  void run();

  Lookup lookup_;
  Wakeup wakeup_;
  std::mutex mutex_;
  std::condition_variable jobsWaiting_;
  std::deque<Job> jobs_;
  std::vector<Result> results_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvanel
