// The status listener's connections: each sends one request and gets one
// answer, under the same deadline, size limit, turns and budgets as a login.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "caster/logins/login_turns.h"
#include "net/loop/event_loop.h"
#include "net/net.h"
#include "net/off_loop_worker.h"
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
  // Its answer's render on the status worker, while under way (0: none).
  std::uint64_t render = 0;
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
  // Renders the page, /status.json and /metrics off the loop: with
  // thousands of mountpoints one page is megabytes of text, and the
  // rovers' logins must not wait for it. A job is the render of a view
  // taken on the loop; its result the whole answer.
  using RenderJob = std::function<std::string()>;
  std::unique_ptr<OffLoopWorker<RenderJob, std::string>> renderer;
  // Armed while requests wait that the budgets allow no test yet.
  EventLoop::TimerId turnTimer = 0;
  Clock::time_point turnTimerAt;
};

}  // namespace corvanel
