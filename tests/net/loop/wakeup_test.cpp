// The wake-up pair, the same on a POSIX pipe and a Winsock socket pair.
#include "net/loop/wakeup.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/loop/event_loop.h"
#include "test_support.h"

namespace corvanel {
namespace {

TEST(Wakeup, AnotherThreadWakesTheWaitAndADrainQuietsIt) {
  ASSERT_EQ(startSockets(), 0);
  Wakeup wakeup;
  ASSERT_TRUE(wakeup.valid());
  EXPECT_EQ(testing::waitReadable(wakeup.readHandle(), std::chrono::milliseconds(0)), 0);

  // Many signals before the loop looks: one wake, and one drain ends it.
  std::thread signaller([&wakeup] {
    for (int i = 0; i < 1000; ++i) wakeup.signal();
  });
  ASSERT_EQ(testing::waitReadable(wakeup.readHandle(), testing::kWaitLimit), 1);
  signaller.join();
  wakeup.drain();
  EXPECT_EQ(testing::waitReadable(wakeup.readHandle(), std::chrono::milliseconds(0)), 0);

  // In the event loop, like any watched socket.
  EventLoop loop;
  int wakes = 0;
  loop.watch(wakeup.readHandle(), kWantRead, [&](unsigned) {
    wakeup.drain();
    ++wakes;
  });
  std::thread later([&wakeup] { wakeup.signal(); });
  for (int round = 0; round < 100 && wakes == 0; ++round)
    loop.runOnce(std::chrono::milliseconds(100));
  later.join();
  EXPECT_EQ(wakes, 1);
  loop.runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace corvanel
