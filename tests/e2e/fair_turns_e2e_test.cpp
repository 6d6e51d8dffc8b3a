// Floods of wrong logins from other addresses while the real base or rover
// logs in, on the real binary with str2str as the real peer: one address
// reconnecting 20 and 100 times a second, and 100 addresses at 100 a
// second in all, the real peer coming once every address has failed; and
// 199 addresses at 100 a second, the real peer coming while most of them
// are still on their first try. The real peer gets in on its first try, and the bytes it relays
// arrive intact. Runs in a network namespace of its own
// (in_private_net.sh), where every 127.x address is the test's to bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The real peer's first try must get in within this (the median goal is
// 2 s; this is the worst the goal allows).
constexpr auto kFirstTryLimit = 5s;

// Connections from the given addresses in turn, at a steady rate, each
// sending one complete wrong request and staying open, as a scanner or a
// device with a wrong password that reconnects at once. Several threads
// share the rate, so one connect held up (its SYN dropped from a full
// listen queue, retried a second later) does not stop the flood.
class Flood {
 public:
  static constexpr int kThreads = 4;
  Flood(std::uint16_t port, std::vector<std::string> addresses, int perSecond,
        std::string request) {
    for (int t = 0; t < kThreads; ++t) {
      threads_.emplace_back([=] { run(port, addresses, perSecond, request, t); });
    }
  }
  ~Flood() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  int connections() const { return connections_; }

 private:
  void run(std::uint16_t port, const std::vector<std::string>& addresses,
           int perSecond, const std::string& request, int first) {
    std::deque<std::unique_ptr<Peer>> open;
    const auto period = std::chrono::microseconds(1000000 * kThreads / perSecond);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t n = static_cast<std::size_t>(first); !stop_; n += kThreads) {
      // Pacing the flood, not waiting for the caster; after a held-up
      // connect it goes on at the rate rather than in a burst.
      std::this_thread::sleep_until(next);
      auto peer = connectFrom(addresses[n % addresses.size()].c_str(), port);
      next = std::max(next + period, std::chrono::steady_clock::now());
      if (!peer || !peer->send(request)) continue;
      ++connections_;
      open.push_back(std::move(peer));
      // The caster closes the ones it evicts; ours go after a while.
      if (open.size() > 50) open.pop_front();
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<std::thread> threads_;
};

std::vector<std::string> attackerAddresses(int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i)
    addresses.push_back("127.0." + std::to_string((i + 2) / 256) + "." +
                        std::to_string((i + 2) % 256));
  return addresses;
}

// The addresses named by "login failed from ADDR:" lines.
std::set<std::string> failedAddresses(const std::string& log) {
  std::set<std::string> addresses;
  const std::string marker = "login failed from ";
  for (auto at = log.find(marker); at != std::string::npos;
       at = log.find(marker, at + 1)) {
    auto start = at + marker.size();
    addresses.insert(log.substr(start, log.find(':', start) - start));
  }
  return addresses;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++found;
  return found;
}

struct FloodKind {
  bool onClientSide;
  int addresses;
  int perSecond;
  // Whether the real peer comes only once every address has failed, or as
  // soon as the first has.
  bool afterAllFailed = true;
};

class FairTurnsE2e : public ::testing::TestWithParam<FloodKind> {
 protected:
  void SetUp() override {
    if (!std::getenv("CORVANEL_PRIVATE_NET"))
      GTEST_SKIP() << "runs in a network namespace of its own: ctest -R flood";
    requirePeer("str2str", "rtklib");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(kSigpipeIgnored);
    caster_ = std::make_unique<Caster>();
    ASSERT_TRUE(caster_->waitFor("waitting sources connected"))
        << caster_->output() << caster_->errors();
  }
  std::unique_ptr<Caster> caster_;
};

TEST_P(FairTurnsE2e, TheRealPeerGetsInOnItsFirstTry) {
  const FloodKind kind = GetParam();
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string outFile = folder.path() + "/rover.bin";
  const std::string side = kind.onClientSide ? "clients" : "sources";

  // On the rover's side, a base is there first.
  std::unique_ptr<Peer> base;
  if (kind.onClientSide) base = logIn(kSourcePort, kSourceLogin);
  // CORVANEL_FLOOD_ADDRESSES widens the many-address flood, to measure it.
  int addressCount = kind.addresses;
  if (const char* wider = std::getenv("CORVANEL_FLOOD_ADDRESSES");
      wider && addressCount > 1)
    addressCount = std::atoi(wider);
  const std::vector<std::string> attackers = attackerAddresses(addressCount);
  auto began = std::chrono::steady_clock::now();
  Flood flood(kind.onClientSide ? kClientPort : kSourcePort, attackers,
              kind.perSecond,
              kind.onClientSide
                  ? "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6d3Jvbmc=\r\n\r\n"
                  : "SOURCE wrong MOUNT\r\n\r\n");
  // Every attacking address has been tested and failed: from then on the
  // caster can tell them from a fresh peer.
  const auto warmUpLimit = began + 60s;
  while (kind.afterAllFailed &&
         failedAddresses(caster_->output()).size() < attackers.size() &&
         std::chrono::steady_clock::now() < warmUpLimit)
    caster_->waitFor(side + " login failed",
                     static_cast<int>(countOf(caster_->output(), side + " login failed")) + 1,
                     1s);
  if (kind.afterAllFailed) {
    ASSERT_EQ(failedAddresses(caster_->output()).size(), attackers.size());
    // And long enough for the flood to hold every slot it can.
    ASSERT_TRUE(caster_->waitFor(side + " connected OK", 40, 10s));
  } else {
    // The flood is under way and holds the slots.
    ASSERT_TRUE(caster_->waitFor(side + " login failed", 1, 10s));
    ASSERT_TRUE(caster_->waitFor(side + " connected OK", 20, 10s));
  }
  const double warmUp = std::chrono::duration<double>(
                            std::chrono::steady_clock::now() - began).count();

  // The real peer, from 127.0.0.1.
  const std::string loginLine = kind.onClientSide ? "clients login OK" : "source login OK";
  auto realStart = std::chrono::steady_clock::now();
  std::unique_ptr<Helper> real;
  if (kind.onClientSide) {
    real = std::make_unique<Helper>(std::vector<std::string>{
        "str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/MOUNT", "-out",
        "file://" + outFile});
  } else {
    real = std::make_unique<Helper>(std::vector<std::string>{
        "str2str", "-out", "ntrips://:src-pw@127.0.0.1:1102/MOUNT"});
  }
  ASSERT_TRUE(caster_->waitFor(loginLine, 1, kFirstTryLimit))
      << "the real peer did not get in within the limit";
  const auto took = std::chrono::steady_clock::now() - realStart;
  const std::string log = caster_->output();
  EXPECT_EQ(log.find("from 127.0.0.1:"), std::string::npos)
      << "the real peer failed or was closed before it got in";

  // Its stream goes through intact while the flood goes on.
  const std::string data = randomBytes(32 * 1024, 7);
  std::string received;
  if (kind.onClientSide) {
    ASSERT_TRUE(base->send(data));
    received = waitForFile(*caster_, outFile, data.size());
  } else {
    auto rover = logIn(kClientPort, kRoverLogin);
    ASSERT_TRUE(real->write(data));
    received = rover->receive(data.size(), 10s);
  }
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "bytes differ";

  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - began).count();
  const std::string finalLog = caster_->output();
  const std::size_t failures = countOf(finalLog, side + " login failed");
  std::cout << "[ fair turns ] " << side << ": " << addressCount
            << " address(es) at " << kind.perSecond << "/s, " << flood.connections() << " connections in "
            << seconds << " s (the real peer came after " << warmUp
            << " s); the real peer got in after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms; " << failures << " failed tests\n";
  // Each address's first test, then the side's budget: a burst of 10, then
  // 10 a second.
  EXPECT_LE(static_cast<double>(failures), addressCount + 10 + 10 * seconds + 2);
  if (addressCount == 1) {
    // One address's ration: its first test, a burst of 2, then 2 a second.
    EXPECT_LE(static_cast<double>(failures), 1 + 2 + 2 * seconds + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FairTurnsE2e,
    ::testing::Values(FloodKind{false, 1, 20}, FloodKind{true, 1, 20},
                      FloodKind{false, 1, 100}, FloodKind{true, 1, 100},
                      FloodKind{false, 100, 100}, FloodKind{true, 100, 100},
                      FloodKind{false, 199, 100, false}, FloodKind{true, 199, 100, false}),
    [](const auto& param) {
      const FloodKind& kind = param.param;
      return std::string(kind.onClientSide ? "ClientPort" : "SourcePort") +
             (kind.addresses == 1        ? "OneAddressAt" + std::to_string(kind.perSecond)
              : kind.afterAllFailed ? std::string("HundredAddresses")
                                    : std::string("ManyAddressesOnFirstTries"));
    });

}  // namespace
}  // namespace corvanel::e2e
