// A caster the relay pulls from, scripted by the test: it takes one
// connection at a time on loopback, keeps each request, and answers as
// the test's behaviour says.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace corvanel::testing {

class ScriptedUpstream {
 public:
  // Runs on the upstream's thread for each connection, its request read.
  using Behaviour = std::function<void(Peer& relay, const std::string& request)>;
  struct Request {
    std::string text;
    Clock::time_point at;
  };

  ScriptedUpstream() {
    listener_ = openTcpSocketFor(*parseAddress("127.0.0.1"));
    if (bindTo(listener_, *parseAddress("127.0.0.1"), 0) && listenOn(listener_, 4))
      port_ = localPort(listener_);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedUpstream() {
    stop_ = true;
    thread_.join();
    closeSocket(listener_);
  }
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

  std::uint16_t port() const { return port_; }
  void behave(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = std::move(behaviour);
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // True once count requests have come, within the limit.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  bool stopping() const { return stop_; }

 private:
  void run() {
    while (!stop_) {
      if (waitReadable(listener_, std::chrono::milliseconds(50)) <= 0) continue;
      SocketHandle handle = acceptPeer(listener_);
      if (handle == kInvalidSocket) continue;
      Peer relay(handle);
      std::string request = relay.receiveUntil("\r\n\r\n");
      Behaviour behaviour;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request, Clock::now()});
        behaviour = behaviour_;
      }
      arrived_.notify_all();
      if (behaviour) behaviour(relay, request);
    }
  }

  SocketHandle listener_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
  Behaviour behaviour_;
  std::thread thread_;
};

}  // namespace corvanel::testing
