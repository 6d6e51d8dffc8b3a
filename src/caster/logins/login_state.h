// A connection that has not logged in yet, and each side's set of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caster/logins/login_turns.h"
#include "net/loop/event_loop.h"
#include "net/net.h"
#include "protocol/parsed_request.h"
#include "protocol/request.h"

namespace corvanel {

struct Mount;

struct LoginConnection {
  SocketHandle handle = kInvalidSocket;
  // Tells it from every other connection the side accepted.
  std::uint64_t serial = 0;
  std::string address;
  // What the turns count it under (see address_key.h).
  std::string addressKey;
  Clock::time_point acceptedAt;
  // From a trusted balancer: its PROXY header comes first, read into
  // proxyHeader, and a TLS port's session starts after it.
  bool awaitingProxyHeader = false;
  bool tlsAfterHeader = false;
  std::string proxyHeader;
  EventLoop::TimerId deadline = 0;
  // The request as received so far, plus room for a terminating zero byte.
  std::array<char, kMaxRequestSize + 1> buffer{};
  std::size_t used = 0;
  // Set while a complete request waits for its turn to be tested. Requests
  // pipelined behind it wait in the buffer, and in the connection once the
  // buffer is full.
  std::size_t requestEnd = 0;
  // That request, read once it is complete.
  ParsedRequest request;
  // Whether its complete request was looked up among the logins verified
  // lately while it waited for a worker.
  bool lookedUp = false;
};

struct LoginSide {
  LoginSide(int failedTestsPerSecond, int failedTestsPerAddressPerSecond)
      : turns(failedTestsPerSecond, failedTestsPerAddressPerSecond,
              Clock::now()) {}

  // In the order they were accepted: the front has waited longest.
  std::vector<std::unique_ptr<LoginConnection>> connections;
  // Connections accepted so far, for their serials.
  std::uint64_t accepted = 0;
  // Complete requests, in the order they were completed.
  std::deque<LoginConnection*> testQueue;
  // Whose request is tested next, and the budgets of failed tests.
  LoginTurns turns;
  // Armed while requests wait that the budgets allow no test yet, for
  // budgetTimerAt.
  EventLoop::TimerId budgetTimer = 0;
  Clock::time_point budgetTimerAt;
  // When the side last wrote its accept error line.
  std::optional<Clock::time_point> acceptErrorShownAt;
};

// A source password under test on the worker: one at a time, like the
// rovers' ones (see ClientAccounts).
struct SourceTest {
  std::uint64_t id = 0;
  LoginConnection* connection = nullptr;  // null once it has gone
  // Null: no such mountpoint, a decoy hash was used (or it was removed
  // while the hash ran).
  Mount* mount = nullptr;
  std::string hash;
  std::string addressKey;
  // Why the name asked for takes no base ("undeclared mountpoint",
  // "relayed mountpoint"), when it does not: the operator is told, the
  // peer sees a wrong password.
  std::string_view notABase;
};

}  // namespace corvanel
