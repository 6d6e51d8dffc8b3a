// Password guessing on the real caster: pipelined guesses on open
// connections and a guess per connection from fast reconnecting clients.
// The guesses are held to the side's budget and the real peer, from an
// address of its own, still logs in. Runs in a network namespace of its own
// (in_private_net.sh), where the guessers get addresses of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++found;
  return found;
}

class FloodE2e : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!std::getenv("CORVANEL_PRIVATE_NET"))
      GTEST_SKIP() << "runs in a network namespace of its own: ctest -R flood";
    caster_ = std::make_unique<Caster>();
    ASSERT_TRUE(caster_->waitFor("waitting sources connected"))
        << caster_->output() << caster_->errors();
  }
  std::unique_ptr<Caster> caster_;
};

TEST_P(FloodE2e, GuessesAreHeldToTheBudgetAndTheRealPeerLogsIn) {
  const bool onClientSide = GetParam();
  std::unique_ptr<Peer> source;
  if (onClientSide) source = logIn(kSourcePort, kSourceLogin);
  const std::uint16_t port = onClientSide ? kClientPort : kSourcePort;
  const std::string side = onClientSide ? "clients" : "sources";
  auto guess = [&](int n) {
    return onClientSide
               ? "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic " +
                     std::string(n % 2 ? "cm92ZXI6Z3Vlc3M=" : "cm92ZXI6eHh4eA==") +
                     "\r\n\r\n"
               : "SOURCE guess" + std::to_string(n) + " MOUNT\r\n\r\n";
  };

  auto began = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Peer>> pipelined;
  for (int c = 0; c < 4; ++c) {
    std::string guesses;
    for (int n = 0; guesses.size() < 60000; ++n) guesses += guess(n);
    pipelined.push_back(connectFrom("127.0.0.2", port));
    ASSERT_TRUE(pipelined.back());
    // The kernel takes what the caster does not read yet.
    ASSERT_TRUE(pipelined.back()->send(guesses.substr(0, 30000)));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::vector<std::future<void>> reconnecting;
  for (int t = 0; t < 2; ++t) {
    reconnecting.push_back(std::async(std::launch::async, [&, t] {
      for (int n = 0; !stop; ++n) {
        auto once = connectFrom(t == 0 ? "127.0.0.3" : "127.0.0.4", port);
        if (!once || !once->send(guess(n * 2 + t))) continue;
        ++reconnects;
      }
    }));
  }
  ASSERT_TRUE(caster_->waitFor(side + " login failed", 15));

  auto realStart = std::chrono::steady_clock::now();
  auto real = std::make_unique<Peer>(port);
  ASSERT_TRUE(real->send(onClientSide ? kRoverLogin : kSourceLogin));
  std::string reply = real->receive(kReply.size(), 2s);
  auto took = std::chrono::steady_clock::now() - realStart;
  stop = true;
  for (auto& f : reconnecting) f.wait();
  EXPECT_EQ(reply, kReply) << "the real peer did not get in within 2 s";

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::size_t failures = countOf(caster_->output(), side + " login failed");
  std::cout << "[ flood ] " << side << ": " << reconnects << " reconnecting guesses and "
            << "4 pipelining connections; " << failures << " tested in " << seconds
            << " s; the real peer got in after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms\n";
  // A burst of 10, then 10 a second.
  EXPECT_LE(static_cast<double>(failures), 10 + 10 * seconds + 2);
}

INSTANTIATE_TEST_SUITE_P(BothSides, FloodE2e, ::testing::Bool(),
                         [](const auto& param) {
                           return param.param ? "ClientPort" : "SourcePort";
                         });

}  // namespace
}  // namespace corvanel::e2e
