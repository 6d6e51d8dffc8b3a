// The event loop with many sockets (more than Winsock's select could take)
// and timers: whichever wait the platform uses (epoll, poll, WSAPoll), each
// ready socket's handler runs, with its own socket's bytes, and nothing
// runs for a socket that was forgotten or wants nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/loop/event_loop.h"
#include "net/net.h"
#include "test_support.h"

namespace corvanel {
namespace {

constexpr std::chrono::milliseconds kRound(50);
constexpr int kMaxRounds = 400;

// Count connections accepted on one listener, the accepted ends
// non-blocking as the caster has them.
struct Pairs {
  explicit Pairs(std::size_t count) {
    listener = openTcpSocket();
    if (!bindAnyIpv4(listener, 0) || !listenOn(listener, 8)) return;
    for (std::size_t i = 0; i < count; ++i) {
      SocketHandle client = connectTcp("127.0.0.1", localPort(listener));
      if (client == kInvalidSocket ||
          testing::waitReadable(listener, testing::kWaitLimit) != 1)
        return;
      SocketHandle accepted = acceptPeer(listener);
      if (accepted == kInvalidSocket) return;
      tunePeer(accepted, false);
      clients.push_back(client);
      accepteds.push_back(accepted);
    }
  }
  ~Pairs() {
    closeSocket(listener);
    for (SocketHandle h : clients) closeSocket(h);
    for (SocketHandle h : accepteds) closeSocket(h);
  }
  Pairs(const Pairs&) = delete;
  Pairs& operator=(const Pairs&) = delete;

  SocketHandle listener = kInvalidSocket;
  std::vector<SocketHandle> clients;
  std::vector<SocketHandle> accepteds;
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(startSockets(), 0); }

  // Runs rounds until done() holds; false when it never did.
  template <typename Done>
  bool runUntil(Done done) {
    for (int round = 0; round < kMaxRounds && !done(); ++round) {
      if (!loop.runOnce(kRound)) return false;
    }
    return done();
  }

  EventLoop loop;
};

TEST_F(EventLoopTest, ServesEachOfManySocketsWithItsOwnBytes) {
  constexpr std::size_t kCount = 150;
  Pairs pairs(kCount);
  ASSERT_EQ(pairs.accepteds.size(), kCount);
  std::vector<std::string> got(kCount);
  std::vector<bool> ended(kCount, false);
  std::vector<int> idleCalls(kCount, 0);
  for (std::size_t i = 0; i < kCount; ++i) {
    SocketHandle h = pairs.accepteds[i];
    loop.watch(h, kWantRead, [&, i, h](unsigned ready) {
      EXPECT_EQ(ready, kWantRead);
      char buffer[64];
      long n = receiveSome(h, buffer, sizeof buffer);
      if (n > 0) {
        got[i].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended[i] = true;
        loop.forget(h);
      }
    });
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string message = "peer " + std::to_string(i) + ";";
    ASSERT_EQ(sendSome(pairs.clients[i], message.data(), message.size()),
              static_cast<long>(message.size()));
  }
  ASSERT_TRUE(runUntil([&] {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (got[i].size() < ("peer " + std::to_string(i) + ";").size()) return false;
    }
    return true;
  }));
  for (std::size_t i = 0; i < kCount; ++i)
    EXPECT_EQ(got[i], "peer " + std::to_string(i) + ";");

  // Every peer hangs up; half the sockets want nothing for now, and a
  // hang-up must not wake them (it would wake every wait).
  for (std::size_t i = 0; i < kCount; i += 2) {
    SocketHandle h = pairs.accepteds[i];
    loop.setWant(h, 0);
    loop.watch(h, 0, [&, i](unsigned) { ++idleCalls[i]; });
  }
  for (SocketHandle& client : pairs.clients) {
    closeSocket(client);
    client = kInvalidSocket;
  }
  ASSERT_TRUE(runUntil([&] {
    for (std::size_t i = 1; i < kCount; i += 2) {
      if (!ended[i]) return false;
    }
    return true;
  }));
  ASSERT_TRUE(loop.runOnce(kRound));
  for (std::size_t i = 0; i < kCount; i += 2) {
    EXPECT_EQ(idleCalls[i], 0) << "socket " << i;
    EXPECT_FALSE(ended[i]) << "socket " << i;
  }
  // Wanting again, they see their ends.
  for (std::size_t i = 0; i < kCount; i += 2) loop.setWant(pairs.accepteds[i], kWantRead);
  ASSERT_TRUE(runUntil([&] {
    for (std::size_t i = 0; i < kCount; i += 2) {
      if (idleCalls[i] == 0) return false;
    }
    return true;
  }));
}

// A handler that forgets another ready socket, closes it and watches a new
// one (which may get the closed one's number) in the same round: the old
// socket's event reaches neither.
TEST_F(EventLoopTest, AForgottenSocketsEventReachesNoHandler) {
  Pairs pairs(2);
  ASSERT_EQ(pairs.accepteds.size(), 2u);
  std::unique_ptr<Pairs> fresh;
  int calls = 0;
  int freshCalls = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    loop.watch(pairs.accepteds[i], kWantRead, [&, i](unsigned) {
      ++calls;
      SocketHandle other = pairs.accepteds[1 - i];
      loop.forget(other);
      closeSocket(other);
      pairs.accepteds[1 - i] = kInvalidSocket;
      fresh = std::make_unique<Pairs>(1);
      ASSERT_EQ(fresh->accepteds.size(), 1u);
      loop.watch(fresh->accepteds[0], kWantRead, [&](unsigned) { ++freshCalls; });
    });
  }
  for (SocketHandle client : pairs.clients) ASSERT_EQ(sendSome(client, "x", 1), 1);
  // Both are ready before the round's wait.
  for (SocketHandle accepted : pairs.accepteds)
    ASSERT_EQ(testing::waitReadable(accepted, testing::kWaitLimit), 1);
  ASSERT_TRUE(loop.runOnce(kRound));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(freshCalls, 0);
}

TEST_F(EventLoopTest, RunsDueTimersInDeadlineOrderAndSkipsCancelledOnes) {
  const Clock::time_point start = Clock::now();
  std::vector<int> ran;
  // A thousand armed and nearly all cancelled, as deadlines are.
  std::vector<EventLoop::TimerId> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back(loop.addTimer(start + std::chrono::milliseconds(1000 - i),
                                [&ran, i] { ran.push_back(i); }));
  }
  for (int i = 0; i < 1000; ++i) {
    if (i % 100 != 7) loop.cancelTimer(ids[static_cast<std::size_t>(i)]);
  }
  loop.cancelTimer(ids[7]);
  loop.cancelTimer(ids[7]);
  // A timer set for now by a timer waits for the next round.
  bool chainedRan = false;
  loop.addTimer(start, [&] {
    loop.addTimer(Clock::now(), [&] { chainedRan = true; });
    EXPECT_FALSE(chainedRan);
  });
  ASSERT_TRUE(loop.runOnce(std::chrono::milliseconds(0)));
  EXPECT_FALSE(chainedRan);
  ASSERT_TRUE(runUntil([&] { return ran.size() == 9 && chainedRan; }));
  EXPECT_EQ(ran, (std::vector<int>{907, 807, 707, 607, 507, 407, 307, 207, 107}));

  // The wait ends when the next deadline comes, not at its longest.
  bool soon = false;
  const Clock::time_point before = Clock::now();
  loop.addTimer(before + std::chrono::milliseconds(20), [&] { soon = true; });
  ASSERT_TRUE(loop.runOnce(std::chrono::seconds(30)));
  EXPECT_TRUE(soon);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
}

}  // namespace
}  // namespace corvanel
