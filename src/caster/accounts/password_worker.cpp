/*
 * Checks passwords on worker threads: submit moves a password and hash into a job, and collect
 * returns the finished results under the ids submit gave.
 */
#include "caster/accounts/password_worker.h"

#include <algorithm>

namespace corvanel {
namespace {

// Overwrites a password before its memory is given back.
void wipe(std::string& secret) {
  // Clearing alone would set the length to zero and leave the characters in memory.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

PasswordWorker::Job::Job(std::string secret, std::string against)
    : password(std::move(secret)), hash(std::move(against)) {}

// Covers a job that is destroyed before its check ran or finished.
PasswordWorker::Job::~Job() { wipe(password); }

PasswordWorker::PasswordWorker(Check check, unsigned threads)
    : worker_(
          [check = std::move(check)](Job& job) {
            const bool matches = check(job.password, job.hash);
            wipe(job.password);
            return matches;
          },
          threads) {}

std::uint64_t PasswordWorker::submit(std::string password, std::string hash) {
  return worker_.submit(Job(std::move(password), std::move(hash)));
}

std::vector<PasswordWorker::Result> PasswordWorker::collect() {
  std::vector<Result> results;
  for (const auto& done : worker_.collect()) results.push_back({done.id, done.result});
  return results;
}

}  // namespace corvanel
