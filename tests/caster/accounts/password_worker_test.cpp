// The password worker's threads: tests run side by side, one a thread,
// and every result comes back under its id.
#include "caster/accounts/password_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "test_support.h"

namespace corvanel {
namespace {

TEST(PasswordWorker, TestsSideBySideOnItsThreads) {
  // Each test holds its thread until the other one runs too (or a bound
  // passes): both come back right only if they ran at the same time.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  PasswordWorker worker(
      [&](const std::string& password, const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return running >= 2; }) &&
               password == "right";
      },
      2);
  ASSERT_TRUE(worker.valid());
  EXPECT_EQ(worker.threads(), 2u);
  std::map<std::uint64_t, bool> expected{{worker.submit("right", "h"), true},
                                         {worker.submit("wrong", "h"), false}};
  std::map<std::uint64_t, bool> got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (got.size() < expected.size() && Clock::now() < deadline) {
    testing::waitReadable(worker.wakeReadHandle(), std::chrono::milliseconds(200));
    for (const PasswordWorker::Result& result : worker.collect()) got[result.id] = result.matches;
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace corvanel
