// Password tests against crypt(3) hashes, off the event loop: hashing costs
// milliseconds by design, which would hold up every rover's data. A few
// threads (one a core) take the tests in order; each result is queued for
// the loop and the loop is woken to collect it (net/off_loop_worker.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/off_loop_worker.h"

namespace corvanel {

class PasswordWorker {
 public:
  struct Result {
    std::uint64_t id;
    bool matches;
  };
  using Check = std::function<bool(const std::string& password,
                                   const std::string& hash)>;

  // check runs on the worker threads, threads of them at once; the loop
  // watches wakeReadHandle().
  explicit PasswordWorker(Check check, unsigned threads = 1);
  // Lets the test under way finish, drops the rest.
  ~PasswordWorker() = default;
  PasswordWorker(const PasswordWorker&) = delete;
  PasswordWorker& operator=(const PasswordWorker&) = delete;

  bool valid() const { return worker_.valid(); }
  // How many tests run at once.
  std::size_t threads() const { return worker_.threads(); }
  SocketHandle wakeReadHandle() const { return worker_.wakeReadHandle(); }

  // Queues a test; its result comes back under the id returned (never 0).
  std::uint64_t submit(std::string password, std::string hash);
  // The loop's side: the results that are in, oldest first.
  std::vector<Result> collect();

 private:
  // Wipes its password when it goes, run or dropped unrun.
  struct Job {
    std::string password;
    std::string hash;
    Job(std::string secret, std::string against);
    Job(Job&&) = default;
    Job& operator=(Job&&) = default;
    ~Job();
  };

  OffLoopWorker<Job, bool> worker_;
};

}  // namespace corvanel
