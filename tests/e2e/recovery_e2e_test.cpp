// The real caster keeps serving through stuck, silent, vanished and hostile
// peers; after each recovery the relay must be intact.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

// Long enough for the caster's 30 s login and send deadlines.
constexpr std::chrono::seconds kRecoveryLimit(60);

class RecoveryE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(caster_.waitFor("waitting sources connected"))
        << caster_.output() << caster_.errors();
  }

  // Sends fresh data from the source and checks that the rover gets every
  // byte, in order.
  void expectRelayIntact(Peer& source, Peer& rover, unsigned seed) {
    const std::string data = randomBytes(256 * 1024, seed);
    auto received = std::async(std::launch::async,
                               [&] { return rover.receive(data.size()); });
    ASSERT_TRUE(source.send(data));
    std::string got = received.get();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "relayed bytes differ";
  }

  Caster caster_;
};

// A connection that never sends holds a side only until the login deadline.
class IdlePeerE2e : public RecoveryE2e,
                    public ::testing::WithParamInterface<bool> {};

TEST_P(IdlePeerE2e, IsClosedAtTheLoginDeadlineAndTheRealPeerServed) {
  const bool onClientSide = GetParam();
  std::unique_ptr<Peer> source;
  if (onClientSide) source = logIn(kSourcePort, kSourceLogin);
  const std::string side = onClientSide ? "clients" : "sources";

  Peer idle(onClientSide ? kClientPort : kSourcePort);
  ASSERT_TRUE(caster_.waitFor(side + " connected OK"));
  // The real peer queues behind the idle one.
  auto real = std::make_unique<Peer>(onClientSide ? kClientPort : kSourcePort);
  ASSERT_TRUE(real->send(onClientSide ? kRoverLogin : kSourceLogin));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closedByCaster(kRecoveryLimit));
  EXPECT_TRUE(caster_.waitFor(side + " login timeout, closed", 1, kRecoveryLimit));
  ASSERT_EQ(real->receive(kReply.size(), kRecoveryLimit), kReply);
  std::cout << "[ recovery ] idle " << side << " peer dropped after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
  if (!onClientSide) source = std::move(real);
  std::unique_ptr<Peer> rover =
      onClientSide ? std::move(real) : logIn(kClientPort, kRoverLogin);
  expectRelayIntact(*source, *rover, 1);
}

INSTANTIATE_TEST_SUITE_P(BothSides, IdlePeerE2e, ::testing::Bool(),
                         [](const auto& param) {
                           return param.param ? "ClientPort" : "SourcePort";
                         });

TEST_F(RecoveryE2e, ARoverWritingUpstreamWithBlockingSendsNeverStalls) {
  auto source = logIn(kSourcePort, kSourceLogin);
  auto rover = logIn(kClientPort, kRoverLogin);
  std::atomic<bool> stopWriting{false};
  auto upstream = std::async(std::launch::async, [&] {
    std::string block;
    while (block.size() < 64 * 1024) block += kGga;
    std::size_t sent = 0;
    while (sent < 10u * 1024 * 1024 && !stopWriting) {
      if (!rover->send(block)) break;
      sent += block.size();
    }
    return sent;
  });
  // The stream flows the whole time the rover writes.
  for (unsigned round = 0; round < 8; ++round) {
    expectRelayIntact(*source, *rover, 10 + round);
    if (HasFatalFailure()) break;
  }
  bool finished = upstream.wait_for(kRecoveryLimit) == std::future_status::ready;
  stopWriting = true;
  ASSERT_TRUE(finished) << "the rover's upstream writes stalled";
  EXPECT_GE(upstream.get(), 10u * 1024 * 1024);
}

TEST_F(RecoveryE2e, ASecondRoverGetsTheStreamAfterTheFirstLeaves) {
  auto source = logIn(kSourcePort, kSourceLogin);
  auto rover = logIn(kClientPort, kRoverLogin);
  expectRelayIntact(*source, *rover, 2);
  rover->close();
  ASSERT_TRUE(caster_.waitFor("clients disconnected"));
  // Sent while no rover is there: held in the source's connection.
  ASSERT_TRUE(source->send("held-for-the-next-rover"));
  auto next = std::make_unique<Peer>(kClientPort);
  ASSERT_TRUE(next->send(kRoverLogin));
  EXPECT_EQ(next->receive(kReply.size() + 23), kReply + "held-for-the-next-rover");
  expectRelayIntact(*source, *next, 3);
}

// The rover stops reading: the caster drops it at the send deadline and the
// source, held up meanwhile, flows again to the next rover.
TEST_F(RecoveryE2e, ARoverThatNeverReadsIsDroppedAndTheNextOneServed) {
  auto source = logIn(kSourcePort, kSourceLogin);
  auto stuck = logIn(kClientPort, kRoverLogin);
  std::atomic<bool> stopFilling{false};
  auto filler = std::async(std::launch::async, [&] {
    const std::string block(64 * 1024, 'f');
    while (!stopFilling && source->send(block)) {
    }
  });
  auto start = std::chrono::steady_clock::now();
  bool dropped =
      caster_.waitFor("clients send timeout, closed", 1, kRecoveryLimit);
  stopFilling = true;
  ASSERT_TRUE(dropped) << caster_.output().substr(0, 2000);
  std::cout << "[ recovery ] stuck rover dropped after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
  // The filler's last blocked send completes once the next rover reads.
  auto next = std::make_unique<Peer>(kClientPort);
  ASSERT_TRUE(next->send(kRoverLogin));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  std::string filled;
  auto drained = std::async(std::launch::async, [&] {
    // Whatever filler is still under way comes first, then the marker.
    std::string got;
    while (got.find('!') == std::string::npos) {
      std::string piece = next->receive(64 * 1024, 5s);
      if (piece.empty()) break;
      got += piece;
    }
    return got;
  });
  ASSERT_EQ(filler.wait_for(kRecoveryLimit), std::future_status::ready);
  ASSERT_TRUE(source->send("!"));
  filled = drained.get();
  ASSERT_FALSE(filled.empty());
  EXPECT_EQ(filled.back(), '!');
  EXPECT_EQ(filled.find_first_not_of('f'), filled.size() - 1)
      << "only whole filler bytes before the marker";
  expectRelayIntact(*source, *next, 4);
}

TEST_F(RecoveryE2e, ASourceThatDropsDuringTheClientPhaseIsNoticedAtTheRelay) {
  {
    auto source = logIn(kSourcePort, kSourceLogin);
    ASSERT_TRUE(source->send("last words"));
  }  // closed before any rover is there
  auto rover = std::make_unique<Peer>(kClientPort);
  ASSERT_TRUE(rover->send(kRoverLogin));
  EXPECT_EQ(rover->receive(kReply.size() + 10), kReply + "last words");
  ASSERT_TRUE(caster_.waitFor("source disconnected"));
  ASSERT_TRUE(caster_.waitFor("waitting sources connected", 2));
  auto next = logIn(kSourcePort, kSourceLogin);
  expectRelayIntact(*next, *rover, 5);
  std::string log = caster_.output();
  EXPECT_EQ(log.find("waitting clients connected"),
            log.rfind("waitting clients connected"))
      << "the rover was kept:\n" << log;
}

TEST_F(RecoveryE2e, BadInputOnBothPortsLeavesTheCasterServing) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    bool clientSide;
    std::string bytes;
    bool casterCloses;  // refused outright rather than left unanswered
  };
  const Case cases[] = {
      {"source garbage", false, randomBytes(700, 9), false},
      {"source request over 2048 bytes", false,
       "SOURCE src-pw MOUNT\r\nX: " + std::string(2100, 'a') + "\r\n\r\n", true},
      {"source zero bytes", false, "SOURCE \0src-pw MOUNT\r\n\r\n"s, false},
      {"source missing mountpoint", false, "SOURCE src-pw\r\n\r\n", false},
      {"rover garbage", true, randomBytes(700, 10) + "\r\n\r\n", false},
      {"rover request over 2048 bytes", true, std::string(3000, 'G'), true},
      {"rover zero bytes", true,
       "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic \0cm92ZXI6cm92ZXItcHc=\r\n\r\n"s,
       false},
      {"rover invalid base64", true,
       "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6cm92ZXItcHc\r\n\r\n",
       false},
      {"rover missing colon", true,
       "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXJyb3Zlci1wdw==\r\n\r\n",
       false},
  };
  std::unique_ptr<Peer> source;
  int acceptsOnSide[2] = {0, 0};
  for (const Case& c : cases) {
    if (c.clientSide && !source) source = logIn(kSourcePort, kSourceLogin);
    const std::string side = c.clientSide ? "clients" : "sources";
    Peer bad(c.clientSide ? kClientPort : kSourcePort);
    ++acceptsOnSide[c.clientSide];
    ASSERT_TRUE(caster_.waitFor(side + " connected OK", acceptsOnSide[c.clientSide]))
        << c.name;
    ASSERT_TRUE(bad.send(c.bytes)) << c.name;
    if (c.casterCloses) {
      EXPECT_TRUE(bad.closedByCaster()) << c.name;
    } else {
      EXPECT_EQ(bad.receive(1, 300ms), "") << c.name << ": no reply";
      bad.close();
    }
    ASSERT_TRUE(caster_.waitFor("waitting " + side + " connected",
                                acceptsOnSide[c.clientSide] + 1))
        << c.name << "\n" << caster_.output();
  }
  auto rover = logIn(kClientPort, kRoverLogin);
  expectRelayIntact(*source, *rover, 6);
}

}  // namespace
}  // namespace corvanel::e2e
