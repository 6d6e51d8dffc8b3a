// The status listener's connections: each sends one request and gets one
// answer, under the same deadline, size limit, turns and budgets as a login.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "caster/logins/login_turns.h"
#include "net/event_loop.h"
#include "net/net.h"
#include "protocol/request.h"

namespace corvanel {

struct StatusConnection {
  SocketHandle handle = kInvalidSocket;
  std::string address;
  // What the turns count it under (see address_key.h).
  std::string addressKey;
  EventLoop::TimerId deadline = 0;
  std::array<char, kMaxRequestSize + 1> buffer{};
  std::size_t used = 0;
  // The end of its request, once complete.
  std::size_t requestEnd = 0;
};

struct StatusState {
  StatusState(int failedTestsPerSecond, int failedTestsPerAddressPerSecond)
      : turns(failedTestsPerSecond, failedTestsPerAddressPerSecond, Clock::now()) {}

  SocketHandle listener = kInvalidSocket;
  // In the order they were accepted: the front has waited longest.
  std::vector<std::unique_ptr<StatusConnection>> connections;
  // Requests with credentials waiting for their test, in the order they
  // completed; whose goes next and the budgets are the turns'.
  std::deque<StatusConnection*> waiting;
  LoginTurns turns;
  // Armed while requests wait that the budgets allow no test yet.
  EventLoop::TimerId turnTimer = 0;
  Clock::time_point turnTimerAt;
};

}  // namespace corvanel
