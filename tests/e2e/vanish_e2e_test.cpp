// Links that vanish without a word (power loss, a mobile link changing
// cell): the peer comes back from another address, and the caster must
// hand the stream over by itself. Runs in a network namespace of its own
// (in_private_net.sh), where nft drops the vanished peer's packets.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Peer> logInFrom(const char* localIp, std::uint16_t port,
                                const std::string& request) {
  auto peer = connectFrom(localIp, port);
  if (!peer) return nullptr;
  EXPECT_TRUE(peer->send(request));
  EXPECT_EQ(peer->receive(kReply.size()), kReply) << localIp;
  return peer;
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Every packet from or to the address is dropped, as if its link had gone.
bool vanish(const std::string& ip) {
  return run("nft add table inet vanish") &&
         run("nft add chain inet vanish input '{ type filter hook input priority 0; }'") &&
         run("nft add rule inet vanish input ip saddr " + ip + " drop") &&
         run("nft add rule inet vanish input ip daddr " + ip + " drop");
}

// A base sending one numbered line every 100 ms (RTCM bases send every
// second), numbered from first.
std::unique_ptr<corvanel::testing::PeriodicSender> numberedBase(Peer& link,
                                                                int first) {
  return std::make_unique<corvanel::testing::PeriodicSender>(
      link, [first](int n) { return "seq " + std::to_string(first + n) + "\n"; },
      100ms);
}

// Reads the rover's stream until a line numbered at least `until`; the
// numbers must run on without a gap from the first line read, except for
// one jump where the stream passes from one base to the next.
void expectNumberedStream(Peer& rover, int until, bool oneJumpAllowed,
                          std::string text = "") {
  int last = -1;
  bool jumped = false;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (last < until && std::chrono::steady_clock::now() < deadline) {
    text += rover.receive(1, 5s);
    std::size_t end;
    while ((end = text.find('\n')) != std::string::npos) {
      std::string line = text.substr(0, end);
      text.erase(0, end + 1);
      ASSERT_EQ(line.rfind("seq ", 0), 0u) << "torn line: " << line;
      int n = std::stoi(line.substr(4));
      if (last != -1 && n != last + 1) {
        ASSERT_TRUE(oneJumpAllowed && !jumped)
            << "gap from " << last << " to " << n;
        jumped = true;
      }
      last = n;
    }
  }
  EXPECT_GE(last, until) << "the stream stopped";
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

class VanishedLinkE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("CORVANEL_PRIVATE_NET"))
      GTEST_SKIP() << "runs in a network namespace of its own: ctest -R vanish";
    caster_ = std::make_unique<Caster>();
    ASSERT_TRUE(caster_->waitFor("waitting sources connected"))
        << caster_->output() << caster_->errors();
  }
  void TearDown() override { run("nft delete table inet vanish"); }

  // A live base streams to a rover on 127.0.0.2, whose link then vanishes.
  void streamToAVanishingRover() {
    source_ = logIn(kSourcePort, kSourceLogin);
    base_ = numberedBase(*source_, 0);
    auto rover = logInFrom("127.0.0.2", kClientPort, kRoverLogin);
    ASSERT_TRUE(rover);
    ASSERT_FALSE(rover->receive(6).empty());
    ASSERT_TRUE(vanish("127.0.0.2"));
    vanished_ = std::move(rover);
  }

  std::unique_ptr<Caster> caster_;
  std::unique_ptr<Peer> source_;
  std::unique_ptr<corvanel::testing::PeriodicSender> base_;
  std::unique_ptr<Peer> vanished_;
};

TEST_F(VanishedLinkE2e, ARoverThatComesBackFromANewAddressTakesOverAtOnce) {
  ASSERT_NO_FATAL_FAILURE(streamToAVanishingRover());

  auto start = std::chrono::steady_clock::now();
  auto back = logInFrom("127.0.0.3", kClientPort, kRoverLogin);
  ASSERT_TRUE(back);
  std::string first = back->receive(1, 5s);
  ASSERT_FALSE(first.empty());
  std::cout << "[ recovery ] vanished rover replaced, stream again after "
            << msSince(start) << " ms\n";
  EXPECT_TRUE(caster_->waitFor("clients replaced by a new login, closed"));
  expectNumberedStream(*back, 40, false, first);
}

TEST_F(VanishedLinkE2e, ARoverThatVanishesWhileDataFlowsIsDroppedInSeconds) {
  ASSERT_NO_FATAL_FAILURE(streamToAVanishingRover());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(caster_->waitFor("clients connection error", 1, 40s))
      << caster_->output().substr(caster_->output().size() - 500);
  std::cout << "[ recovery ] vanished rover with data in flight dropped after "
            << msSince(start) << " ms\n";
  // The source stayed, and the next rover gets the stream.
  auto next = logInFrom("127.0.0.3", kClientPort, kRoverLogin);
  ASSERT_TRUE(next);
  expectNumberedStream(*next, 250, false);
}

TEST_F(VanishedLinkE2e, ABaseThatComesBackFromANewAddressTakesOverOnceTheOldIsQuiet) {
  auto old = logInFrom("127.0.0.2", kSourcePort, kSourceLogin);
  ASSERT_TRUE(old);
  auto rover = logIn(kClientPort, kRoverLogin);
  auto oldBase = numberedBase(*old, 0);
  ASSERT_FALSE(rover->receive(6).empty());
  ASSERT_TRUE(vanish("127.0.0.2"));
  auto start = std::chrono::steady_clock::now();

  // The base reboots and logs in again from its new address; its numbers
  // start afresh far above the old ones, so the one jump is the handover.
  auto back = connectFrom("127.0.0.3", kSourcePort);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->send(kSourceLogin));
  ASSERT_EQ(back->receive(kReply.size(), 15s), kReply);
  std::cout << "[ recovery ] vanished base replaced after " << msSince(start)
            << " ms\n";
  oldBase.reset();  // its sends were going nowhere
  auto newBase = numberedBase(*back, 100000);
  EXPECT_TRUE(caster_->waitFor("source quiet for 5 s, replaced by a new login"));
  expectNumberedStream(*rover, 100020, true);
}

}  // namespace
}  // namespace corvanel::e2e
