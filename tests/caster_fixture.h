// The caster core in-process on ephemeral ports, with loopback peers and
// its console captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <thread>

#include "caster/caster.h"
#include "test_support.h"

namespace corvanel::testing {

// A port nobody listens on right now (the status port has no "any port").
// It is drawn at random below the kernels' ephemeral ranges (Linux's from
// 32768, Windows's from 49152): a port the kernel handed out and took back
// would soon be handed to another test's connection or probe, and the
// caster's bind of it would then fail.
inline std::uint16_t freePort() {
  // Asked before any caster of the process opened: Winsock must be up.
  startSockets();
  static std::mt19937 draw{std::random_device{}() ^
                           static_cast<unsigned>(Clock::now().time_since_epoch().count())};
  std::uniform_int_distribution<int> below(20000, 32000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto port = static_cast<std::uint16_t>(below(draw));
    SocketHandle probe = openTcpSocket();
    const bool free = bindAnyIpv4(probe, port) && listenOn(probe, 1);
    closeSocket(probe);
    if (free) return port;
  }
  return 0;
}

class CasterTest : public ::testing::Test {
 protected:
  // Starts the caster with settings_, which a test may change first.
  void start(int loginTimeoutSeconds = 30) {
    settings_.sourcePort = 0;
    settings_.clientPort = 0;
    settings_.sourcePassword = "src-pw";
    settings_.clientUser = "rover";
    settings_.clientPassword = "rover-pw";
    settings_.loginTimeoutSeconds = loginTimeoutSeconds;
    caster_ = std::make_unique<Caster>(settings_, out_);
    ASSERT_EQ(caster_->open(), std::nullopt) << log_.text();
    thread_ = std::thread([this] { caster_->serve(&stop_); });
  }
  void TearDown() override {
    liveBase_.reset();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<Peer> source() {
    return std::make_unique<Peer>(caster_->sourcePort());
  }
  std::unique_ptr<Peer> rover() {
    return std::make_unique<Peer>(caster_->clientPort());
  }
  // A source and a rover both logged in.
  void loginBoth(std::unique_ptr<Peer>& src, std::unique_ptr<Peer>& rov) {
    src = source();
    ASSERT_TRUE(src->send(kSourceLogin));
    ASSERT_EQ(src->receive(kReply.size()), kReply);
    rov = rover();
    ASSERT_TRUE(rov->send(kRoverLogin));
    ASSERT_EQ(rov->receive(kReply.size()), kReply);
  }

  // A source and a rover logged in, the source sending "live" every 100 ms
  // as a live base does (liveSource_, until liveBase_ stops), and a second source that sent
  // request, and whatever follows it, waiting behind the first.
  void waitBehindLiveBase(const std::string& request, std::unique_ptr<Peer>& rov,
                          std::unique_ptr<Peer>& second) {
    loginBoth(liveSource_, rov);
    liveBase_ = std::make_unique<PeriodicSender>(
        *liveSource_, [](int) { return std::string("live"); },
        std::chrono::milliseconds(100));
    second = source();
    ASSERT_TRUE(second->send(request));
    ASSERT_TRUE(log_.waitFor("sources login waiting, the current source is live\n"));
  }

  // How many failed tests the side's budget (10 a second) allows in took: a
  // burst of 10, then 10 a second, and 2 for tests under way as it ended.
  static double failuresAllowed(Clock::duration took) {
    return 10 + 10 * std::chrono::duration<double>(took).count() + 2;
  }

  CasterSettings settings_;
  LogCapture log_;
  std::ostream out_{&log_};
  std::atomic<bool> stop_{false};
  std::unique_ptr<Caster> caster_;
  std::thread thread_;
  std::unique_ptr<Peer> liveSource_;
  std::unique_ptr<PeriodicSender> liveBase_;
};

}  // namespace corvanel::testing
