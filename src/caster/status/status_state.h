// The status listener's connections: each sends one request and gets one
// answer, under the same deadline, size limit and failure budget as a login.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "caster/logins/failure_budget.h"
#include "net/event_loop.h"
#include "net/net.h"
#include "protocol/request.h"

namespace corvanel {

struct StatusConnection {
  SocketHandle handle = kInvalidSocket;
  std::string address;
  EventLoop::TimerId deadline = 0;
  // Set while its request waits for the failure budget.
  EventLoop::TimerId budgetWait = 0;
  std::array<char, kMaxRequestSize + 1> buffer{};
  std::size_t used = 0;
  // The answer, once there is one, and how much of it has gone.
  std::string answer;
  std::size_t sent = 0;
};

struct StatusState {
  explicit StatusState(int failedTestsPerSecond)
      : budget(failedTestsPerSecond, Clock::now()) {}

  SocketHandle listener = kInvalidSocket;
  // In the order they were accepted: the front has waited longest.
  std::vector<std::unique_ptr<StatusConnection>> connections;
  FailureBudget budget;
};

}  // namespace corvanel
