// Work that must not hold the event loop (hashing a password, looking up a
// name, writing to a disk) runs on threads of its own, and what it comes to
// is handed back to the loop as an event, the way a callback after the work
// is run on the loop's thread.
//
// Two halves. OffLoopResults is the way back alone: any thread posts, the
// loop is woken (net/loop/wakeup.h) and hands each result, oldest first, to its
// callback. OffLoopWorker adds the way out: a queue of jobs that a few
// threads take in order, each job's work returning the result posted back.
// A worker thread that does more than take jobs (the recorder's writer,
// which merges its queue per channel) uses the first half alone.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/loop/event_loop.h"
#include "net/loop/wakeup.h"

namespace corvanel {

template <typename Result>
class OffLoopResults {
 public:
  using Handler = std::function<void(Result& result)>;

  OffLoopResults() = default;
  OffLoopResults(const OffLoopResults&) = delete;
  OffLoopResults& operator=(const OffLoopResults&) = delete;

  // False when the wake-up pair could not be made: nothing would wake the
  // loop, so its owner should not start.
  bool valid() const { return wakeup_.valid(); }
  SocketHandle wakeReadHandle() const { return wakeup_.readHandle(); }

  // Any thread, the loop's own included.
  void post(Result result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
    // Signalled under the lock, so a collect() that drains the wake also
    // sees this result.
    wakeup_.signal();
  }

  // The loop's side: the results that are in, oldest first.
  std::vector<Result> collect() {
    wakeup_.drain();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Result> results;
    results.swap(results_);
    return results;
  }

  // The event: from now on, loop hands each result to handler as it comes
  // in. The loop goes on watching the wake until forgetOn(loop).
  void deliverOn(EventLoop& loop, Handler handler) {
    loop.watch(wakeReadHandle(), kWantRead,
               [this, handler = std::move(handler)](unsigned) {
                 for (Result& result : collect()) handler(result);
               });
  }
  void forgetOn(EventLoop& loop) { loop.forget(wakeReadHandle()); }

 private:
  Wakeup wakeup_;
  std::mutex mutex_;
  std::vector<Result> results_;
};

template <typename Job, typename Result>
class OffLoopWorker {
 public:
  // A result with the id submit() gave its job.
  struct Done {
    std::uint64_t id;
    Result result;
  };
  // Runs on a worker thread, as many at once as there are threads.
  using Work = std::function<Result(Job& job)>;
  using Handler = std::function<void(Done& done)>;

  explicit OffLoopWorker(Work work, unsigned threads = 1) : work_(std::move(work)) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
      threads_.emplace_back([this] { run(); });
  }
  // Lets the jobs under way finish, drops the rest unrun; what they come
  // to is never delivered.
  ~OffLoopWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    jobsWaiting_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  OffLoopWorker(const OffLoopWorker&) = delete;
  OffLoopWorker& operator=(const OffLoopWorker&) = delete;

  bool valid() const { return done_.valid(); }
  std::size_t threads() const { return threads_.size(); }
  SocketHandle wakeReadHandle() const { return done_.wakeReadHandle(); }

  // Queues a job; its result comes back under the id returned (never 0).
  std::uint64_t submit(Job job) {
    std::uint64_t id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = nextId_++;
      jobs_.push_back(Queued{id, std::move(job)});
    }
    jobsWaiting_.notify_one();
    return id;
  }

  // The loop's side, by hand: the results that are in, oldest first.
  std::vector<Done> collect() { return done_.collect(); }
  // Or as events: see OffLoopResults::deliverOn.
  void deliverOn(EventLoop& loop, Handler handler) {
    done_.deliverOn(loop, std::move(handler));
  }
  void forgetOn(EventLoop& loop) { done_.forgetOn(loop); }

 private:
  struct Queued {
    std::uint64_t id;
    Job job;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      jobsWaiting_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      Queued queued = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      Result result = work_(queued.job);
      done_.post(Done{queued.id, std::move(result)});
      lock.lock();
    }
  }

  Work work_;
  OffLoopResults<Done> done_;
  std::mutex mutex_;
  std::condition_variable jobsWaiting_;
  std::deque<Queued> jobs_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  // Last: the threads start once everything they use is made.
  std::vector<std::thread> threads_;
};

}  // namespace corvanel
