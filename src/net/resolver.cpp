/*
 * Passes jobs from submit() to a worker thread and results back through collect(), with both
 * queues and the stop flag guarded by mutex_. The worker gives up that mutex only to wait or to
 * run a lookup. Each result signals the wakeup, which collect() drains before taking the results.
 */
#include "net/resolver.h"

#include <utility>

namespace corvanel {

Resolver::Resolver(Lookup lookup) : lookup_(std::move(lookup)), thread_([this] { run(); }) {}

Resolver::~Resolver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  jobsWaiting_.notify_all();
  thread_.join();
}

std::uint64_t Resolver::submit(std::string host) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    jobs_.push_back({id, std::move(host)});
  }
  jobsWaiting_.notify_one();
  return id;
}

std::vector<Resolver::Result> Resolver::collect() {
  wakeup_.drain();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Result> results;
  results.swap(results_);
  return results;
}

void Resolver::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobsWaiting_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked so that submit() and collect() can go on during a slow lookup.
    lock.unlock();
    Resolved resolved = lookup_(job.host);
    lock.lock();
    results_.push_back({job.id, std::move(resolved)});
    // Signalled under the lock, so a collect() that drains the wake also
    // sees this result.
    wakeup_.signal();
  }
}

}  // namespace corvanel
