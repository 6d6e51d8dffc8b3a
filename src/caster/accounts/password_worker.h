// Password tests against crypt(3) hashes, off the event loop: hashing costs
// milliseconds by design, which would hold up every rover's data. A few
// threads (one a core) take the tests in order; each result is queued for
// the loop and the loop is woken to collect it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/wakeup.h"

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
  ~PasswordWorker();
  PasswordWorker(const PasswordWorker&) = delete;
  PasswordWorker& operator=(const PasswordWorker&) = delete;

  bool valid() const { return wakeup_.valid(); }
  // How many tests run at once.
  std::size_t threads() const { return threads_.size(); }
  SocketHandle wakeReadHandle() const { return wakeup_.readHandle(); }

  // Queues a test; its result comes back under the id returned (never 0).
  std::uint64_t submit(std::string password, std::string hash);
  // The loop's side: the results that are in, oldest first.
  std::vector<Result> collect();

 private:
  struct Job {
    std::uint64_t id;
    std::string password;
    std::string hash;
  };
  void run();

  Check check_;
  Wakeup wakeup_;
  std::mutex mutex_;
  std::condition_variable jobsWaiting_;
  std::deque<Job> jobs_;
  std::vector<Result> results_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvanel
