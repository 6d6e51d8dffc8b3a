/*
 * Passes jobs from submit to the threads in run, and their results back through collect. mutex_
 * guards both queues; jobsWaiting_ wakes a thread and wakeup_ wakes the loop. The check runs with
 * the mutex released, so tests overlap and submit does not wait for a hash.
 */
#include "caster/accounts/password_worker.h"

#include <algorithm>

namespace corvanel {
namespace {

// Overwrites a password before its memory is given back.
void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

PasswordWorker::PasswordWorker(Check check, unsigned threads) : check_(std::move(check)) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { run(); });
}

PasswordWorker::~PasswordWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a thread about to wait cannot miss both the flag and the
    // notification.
    stopping_ = true;
    for (Job& job : jobs_) wipe(job.password);
    jobs_.clear();
  }
  jobsWaiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::uint64_t PasswordWorker::submit(std::string password, std::string hash) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    jobs_.push_back({id, std::move(password), std::move(hash)});
  }
  jobsWaiting_.notify_one();
  return id;
}

std::vector<PasswordWorker::Result> PasswordWorker::collect() {
  // Drained before the swap: the other way round, the wake of a result queued in between would be
  // lost.
  wakeup_.drain();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Result> results;
  results.swap(results_);
  return results;
}

void PasswordWorker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobsWaiting_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    bool matches = check_(job.password, job.hash);
    wipe(job.password);
    lock.lock();
    // With several threads, results queue in the order tests finish, so match them by id.
    results_.push_back({job.id, matches});
    // Signalled under the lock, so a collect() that drains the wake also
    // sees this result.
    wakeup_.signal();
  }
}

}  // namespace corvanel
