// The caster core in-process on ephemeral ports, with loopback peers and
// its console captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include "caster.h"
#include "test_support.h"

namespace corvanel::testing {

// Sends a little every 100 ms, as a live base does, until stopped.
class LiveBase {
 public:
  explicit LiveBase(Peer& source)
      : sending_(std::async(std::launch::async, [this, &source] {
          while (!stop_ && source.send("live"))
            source.silentFor(std::chrono::milliseconds(100));
        })) {}
  ~LiveBase() { stop(); }
  void stop() {
    stop_ = true;
    if (sending_.valid()) sending_.wait();
  }

 private:
  std::atomic<bool> stop_{false};
  std::future<void> sending_;
};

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

  CasterSettings settings_;
  LogCapture log_;
  std::ostream out_{&log_};
  std::atomic<bool> stop_{false};
  std::unique_ptr<Caster> caster_;
  std::thread thread_;
};

}  // namespace corvanel::testing
