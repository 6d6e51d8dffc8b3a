// The real caster keeps serving through stuck, silent, vanished and hostile
// peers; after each recovery the relay must be intact.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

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

// Scanners open connections and send nothing, or half a request, and leave
// them open: the real peer logs in beside them at once.
class CrowdedSideE2e : public RecoveryE2e,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(CrowdedSideE2e, IdleAndHalfSentConnectionsDoNotDelayTheRealPeer) {
  const bool onClientSide = GetParam();
  std::unique_ptr<Peer> source;
  if (onClientSide) source = logIn(kSourcePort, kSourceLogin);
  const std::uint16_t port = onClientSide ? kClientPort : kSourcePort;
  const std::string side = onClientSide ? "clients" : "sources";
  const std::string& login = onClientSide ? kRoverLogin : kSourceLogin;

  std::vector<std::unique_ptr<Peer>> crowd;
  for (int i = 0; i < 10; ++i) {
    crowd.push_back(std::make_unique<Peer>(port));
    if (i % 2) {
      ASSERT_TRUE(crowd.back()->send(login.substr(0, login.size() / 2)));
    }
  }
  ASSERT_TRUE(caster_.waitFor(side + " connected OK", 10));
  auto start = std::chrono::steady_clock::now();
  auto real = std::make_unique<Peer>(port);
  ASSERT_TRUE(real->send(login));
  ASSERT_EQ(real->receive(kReply.size(), 1s), kReply)
      << "the real peer waited behind the crowd";
  std::cout << "[ recovery ] " << side << " login beside 5 idle and 5 half-sent "
            << "connections took "
            << std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " us\n";
  std::unique_ptr<Peer> rover =
      onClientSide ? std::move(real) : logIn(kClientPort, kRoverLogin);
  if (!onClientSide) source = std::move(real);
  expectRelayIntact(*source, *rover, 1);
  // The crowd shares 127.0.0.1 with the real peer, so all but the
  // address's last few slots were closed; none got a byte.
  for (const auto& peer : crowd) {
    EXPECT_EQ(peer->receive(1, 0ms), "") << "the crowd got an answer";
  }
}

INSTANTIATE_TEST_SUITE_P(BothSides, CrowdedSideE2e, ::testing::Bool(),
                         [](const auto& param) {
                           return param.param ? "ClientPort" : "SourcePort";
                         });

// Position reports sent as fast as blocking sends go, far more than any
// receiver needs: the rover is dropped instead of costing the caster its
// time, its writes end rather than stall, and the next rover is served.
TEST_F(RecoveryE2e, ARoverFloodingUpstreamIsDroppedAndNeverStallsTheRelay) {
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
  ASSERT_TRUE(caster_.waitFor("clients sent too much upstream, closed"))
      << caster_.output();
  bool finished = upstream.wait_for(kRecoveryLimit) == std::future_status::ready;
  stopWriting = true;
  ASSERT_TRUE(finished) << "the rover's upstream writes stalled";
  EXPECT_LT(upstream.get(), 10u * 1024 * 1024) << "the flood was taken whole";
  auto next = logIn(kClientPort, kRoverLogin);
  expectRelayIntact(*source, *next, 10);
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

// The rover stops reading: it is dropped, either by the kernel when its
// closed window has held data unacknowledged past the rover's limit (Linux
// counts that), or at the queue's deadline; the source, held up meanwhile,
// flows again to the next rover.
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
  bool dropped = caster_.waitFor("waitting clients connected", 2, kRecoveryLimit);
  stopFilling = true;
  std::string log = caster_.output();
  ASSERT_TRUE(dropped) << log.substr(log.size() - std::min<std::size_t>(log.size(), 2000));
  EXPECT_TRUE(log.find("clients send timeout, closed") != std::string::npos ||
              log.find("clients connection error: Connection timed out") !=
                  std::string::npos)
      << log.substr(log.size() - 2000);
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

// A source is read whenever it is logged in, so one that goes while no
// rover is there is noticed at once, and what it sent is not handed to a
// rover of the next source.
TEST_F(RecoveryE2e, ASourceThatGoesWhileNoRoverIsThereIsNoticedAtOnce) {
  {
    auto source = logIn(kSourcePort, kSourceLogin);
    ASSERT_TRUE(source->send("last words"));
  }
  ASSERT_TRUE(caster_.waitFor("source disconnected"));
  ASSERT_TRUE(caster_.waitFor("waitting sources connected", 2));
  // With no source there is no stream: the rover waits in the listen queue.
  auto rover = std::make_unique<Peer>(kClientPort);
  ASSERT_TRUE(rover->send(kRoverLogin));
  auto next = logIn(kSourcePort, kSourceLogin);
  ASSERT_EQ(rover->receive(kReply.size()), kReply);
  expectRelayIntact(*next, *rover, 5);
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
  int closedOnSide[2] = {0, 0};
  int leftOnSide[2] = {0, 0};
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
      ++closedOnSide[c.clientSide];
    } else {
      EXPECT_EQ(bad.receive(1, 300ms), "") << c.name << ": no reply";
      bad.close();
      ++leftOnSide[c.clientSide];
    }
    ASSERT_TRUE(caster_.waitFor(side + " request too long, closed",
                                closedOnSide[c.clientSide]))
        << c.name << "\n" << caster_.output();
    ASSERT_TRUE(caster_.waitFor(side + " disconnected before login",
                                leftOnSide[c.clientSide]))
        << c.name << "\n" << caster_.output();
  }
  auto rover = logIn(kClientPort, kRoverLogin);
  expectRelayIntact(*source, *rover, 6);
}

}  // namespace
}  // namespace corvanel::e2e
