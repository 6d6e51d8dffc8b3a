// The off-loop worker: jobs taken in order by its threads, each result
// back on the loop's thread as an event under its job's id, and a stop
// that finishes the job under way and drops the rest unrun.
#include "net/off_loop_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace corvanel {
namespace {

// Runs the loop until done() or the usual bound; false when the bound came
// first.
template <typename Done>
bool runUntil(EventLoop& loop, Done done) {
  const auto deadline = Clock::now() + testing::kWaitLimit;
  while (!done() && Clock::now() < deadline) loop.runOnce(std::chrono::milliseconds(100));
  return done();
}

class OffLoopWorkerThreads : public ::testing::TestWithParam<unsigned> {};

TEST_P(OffLoopWorkerThreads, EachResultComesBackOnTheLoopUnderItsJobsId) {
  ASSERT_EQ(startSockets(), 0);
  const std::thread::id loopThread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::thread::id> workedOn;
  OffLoopWorker<int, int> worker(
      [&](int& job) {
        std::lock_guard<std::mutex> lock(mutex);
        workedOn.push_back(std::this_thread::get_id());
        return job * job;
      },
      GetParam());
  ASSERT_TRUE(worker.valid());
  EXPECT_EQ(worker.threads(), GetParam());

  EventLoop loop;
  std::vector<std::uint64_t> order;
  std::map<std::uint64_t, int> got;
  bool onLoopThread = true;
  worker.deliverOn(loop, [&](OffLoopWorker<int, int>::Done& done) {
    onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
    order.push_back(done.id);
    got[done.id] = done.result;
  });
  std::map<std::uint64_t, int> expected;
  std::vector<std::uint64_t> submitted;
  for (int job = 1; job <= 50; ++job) {
    const std::uint64_t id = worker.submit(job);
    EXPECT_NE(id, 0u);
    submitted.push_back(id);
    expected[id] = job * job;
  }
  ASSERT_TRUE(runUntil(loop, [&] { return got.size() == expected.size(); }));
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(onLoopThread);
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::thread::id& thread : workedOn) EXPECT_NE(thread, loopThread);
  // One thread takes the jobs in order, so they come back in order too.
  if (GetParam() == 1) {
    EXPECT_EQ(order, submitted);
  }
}

INSTANTIATE_TEST_SUITE_P(OneAndSeveral, OffLoopWorkerThreads, ::testing::Values(1u, 3u),
                         [](const auto& test) {
                           return std::to_string(test.param) + "Threads";
                         });

TEST(OffLoopWorker, ItsThreadsRunJobsSideBySide) {
  // Each job holds its thread until all three run (or a bound passes):
  // all come back true only if they ran at the same time.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  OffLoopWorker<int, bool> worker(
      [&](int&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        changed.notify_all();
        return changed.wait_for(lock, testing::kWaitLimit, [&] { return running >= 3; });
      },
      3);
  for (int job = 0; job < 3; ++job) worker.submit(job);
  std::vector<bool> results;
  const auto deadline = Clock::now() + 2 * testing::kWaitLimit;
  while (results.size() < 3 && Clock::now() < deadline) {
    testing::waitReadable(worker.wakeReadHandle(), std::chrono::milliseconds(200));
    for (const auto& done : worker.collect()) results.push_back(done.result);
  }
  EXPECT_EQ(results, std::vector<bool>(3, true));
}

// Says whether it went having been worked on.
struct Tracked {
  std::function<void(bool ran)> gone;
  bool ran = false;
  ~Tracked() { gone(ran); }
};

TEST(OffLoopWorker, AStopFinishesTheJobUnderWayAndDropsTheRestUnrun) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool released = false;
  std::vector<int> ran;
  int dropped = 0;
  auto worker = std::make_unique<OffLoopWorker<std::unique_ptr<Tracked>, int>>(
      [&](std::unique_ptr<Tracked>& job) {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait_for(lock, testing::kWaitLimit, [&] { return released; });
        job->ran = true;
        return 0;
      });
  for (int job = 0; job < 3; ++job) {
    auto tracked = std::make_unique<Tracked>();
    tracked->gone = [&, job](bool wasRun) {
      std::lock_guard<std::mutex> lock(mutex);
      if (wasRun) {
        ran.push_back(job);
      } else {
        ++dropped;
      }
      changed.notify_all();
    };
    worker->submit(std::move(tracked));
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing::kWaitLimit, [&] { return started; }));
  }
  // The stop drops the two waiting jobs at once, then waits for the first.
  bool stoppedBeforeRelease = false;
  std::thread stopper([&] {
    worker.reset();
    std::lock_guard<std::mutex> lock(mutex);
    stoppedBeforeRelease = !released;
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, testing::kWaitLimit, [&] { return dropped == 2; }));
    EXPECT_TRUE(ran.empty());
    released = true;
    changed.notify_all();
  }
  stopper.join();
  EXPECT_FALSE(stoppedBeforeRelease);
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(dropped, 2);
}

TEST(OffLoopResults, PostsFromAnyThreadComeBackInOrderUntilForgotten) {
  ASSERT_EQ(startSockets(), 0);
  OffLoopResults<std::string> results;
  ASSERT_TRUE(results.valid());
  EventLoop loop;
  std::vector<std::string> got;
  results.deliverOn(loop, [&](std::string& result) { got.push_back(result); });
  results.post("from the loop");
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) results.post(std::to_string(i));
  });
  other.join();
  ASSERT_TRUE(runUntil(loop, [&] { return got.size() == 101; }));
  std::vector<std::string> expected{"from the loop"};
  for (int i = 0; i < 100; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(got, expected);

  // Forgotten by the loop, a result waits for a collect by hand.
  results.forgetOn(loop);
  results.post("later");
  ASSERT_EQ(testing::waitReadable(results.wakeReadHandle(), testing::kWaitLimit), 1);
  loop.runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(got.size(), 101u);
  EXPECT_EQ(results.collect(), std::vector<std::string>{"later"});
}

}  // namespace
}  // namespace corvanel
