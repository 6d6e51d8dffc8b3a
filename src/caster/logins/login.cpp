#include "caster/logins/login.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "caster/caster_state.h"
#include "caster/logins/login_side.h"
#include "caster/logins/login_tests.h"
#include "caster/logins/proxied_peer.h"
#include "protocol/parsed_request.h"
#include "protocol/request.h"
#include "protocol/text.h"
#include "net/tls/tls.h"

namespace corvanel {
namespace {

// Looks for a complete request in what the connection has sent; a complete
// one is read once and waits for its turn (see login_turns.h).
void frameRequest(CasterState& state, const Side& side,
                  LoginConnection* connection) {
  std::string_view bytes(connection->buffer.data(), connection->used);
  std::optional<std::size_t> end = findHeaderEnd(bytes);
  if (!end) {
    if (connection->used >= kMaxRequestSize) {
      state.observed.countFailure(side.isSource ? "source" : "rover", "request too long");
      closeLogin(state, side, connection, lineEvent(EventKind::requestRefused, side.tooLongLine));
    }
    else
      state.loop.setWant(connection->handle, kWantRead);
    return;
  }
  connection->requestEnd = *end;
  connection->request = parseRequest(bytes.substr(0, *end));
  connection->lookedUp = false;
  // Still read while it waits for its test, so a peer that gives up leaves
  // at once instead of holding its place; only a full buffer stops that.
  state.loop.setWant(connection->handle,
                     connection->used >= kMaxRequestSize ? 0 : kWantRead);
  loginsOf(state, side).testQueue.push_back(connection);
}

// While hashes run, the requests of devices the cache knows need not wait
// for them: they cost no test. Each request is looked up once; one that
// the cache did not know then waits for its turn.
void admitCachedLogins(CasterState& state) {
  LoginSide& logins = state.clientLogins;
  for (std::size_t i = 0; i < logins.testQueue.size();) {
    LoginConnection* connection = logins.testQueue[i];
    const ParsedRequest& request = connection->request;
    const bool lookedUp = connection->lookedUp;
    connection->lookedUp = true;
    if (lookedUp || request.malformed || request.kind == RequestKind::sourcetable ||
        !cachedAccount(state, request)) {
      ++i;
      continue;
    }
    logins.testQueue.erase(logins.testQueue.begin() + static_cast<std::ptrdiff_t>(i));
    const std::string address = connection->addressKey;
    if (testRequest(state, kClientSide, connection) == Outcome::loggedIn)
      logins.turns.loggedIn(address);
  }
}

// An address's logins at once are its password tests under way: its other
// complete requests wait their turn, however many devices share it.
std::size_t testsUnderWay(const CasterState& state, std::string_view address) {
  return static_cast<std::size_t>(
      std::count_if(state.accounts.tests.begin(), state.accounts.tests.end(),
                    [address](const auto& test) { return test.second.addressKey == address; }));
}

void testQueued(CasterState& state, const Side& side) {
  LoginSide& logins = loginsOf(state, side);
  std::vector<std::string_view> waiting;
  std::vector<std::size_t> positions;
  if (!side.isSource && workersBusy(state)) admitCachedLogins(state);
  while (!logins.testQueue.empty()) {
    if (!side.isSource && workersBusy(state)) return;
    if (side.isSource && state.sourceTest.id != 0) return;
    const Clock::time_point now = Clock::now();
    waiting.clear();
    positions.clear();
    for (std::size_t i = 0; i < logins.testQueue.size(); ++i) {
      const LoginConnection* queued = logins.testQueue[i];
      if (!side.isSource &&
          testsUnderWay(state, queued->addressKey) >= state.settings.maxLoginsPerAddress)
        continue;
      waiting.push_back(queued->addressKey);
      positions.push_back(i);
    }
    // Every address waiting has its tests under way: the next result
    // comes back here.
    if (waiting.empty()) return;
    LoginTurns::Choice choice = logins.turns.next(waiting, now);
    if (choice.next) choice.next = positions[*choice.next];
    if (!choice.next) {
      // One timer for the earliest time a waiting request may be tested.
      if (logins.budgetTimer && logins.budgetTimerAt <= choice.retryAt) return;
      if (logins.budgetTimer) state.loop.cancelTimer(logins.budgetTimer);
      logins.budgetTimerAt = choice.retryAt;
      logins.budgetTimer = state.loop.addTimer(choice.retryAt, [&state, &side] {
        loginsOf(state, side).budgetTimer = 0;
        testQueued(state, side);
      });
      return;
    }
    LoginConnection* connection = logins.testQueue[*choice.next];
    logins.testQueue.erase(logins.testQueue.begin() +
                           static_cast<std::ptrdiff_t>(*choice.next));
    // The connection may be gone once tested.
    const std::string address = connection->addressKey;
    Outcome outcome = testRequest(state, side, connection);
    if (outcome == Outcome::testing) continue;
    if (outcome == Outcome::loggedIn) {
      logins.turns.loggedIn(address);
      continue;
    }
    // A 401 costs the budgets like any failure: each connection could
    // otherwise carry one guess for free.
    logins.turns.charge(address, outcome != Outcome::answered, now);
    if (outcome == Outcome::failed) frameRequest(state, side, connection);
  }
}

void onPasswordResults(CasterState& state) {
  for (const PasswordWorker::Result& result : state.accounts.worker->collect()) {
    if (std::optional<FailedTest> failed =
            finishPasswordTest(state, result.id, result.matches))
      frameRequest(state, *failed->side, failed->connection);
  }
  testQueued(state, kClientSide);
  testQueued(state, kSourceSide);
}

// A peer that speaks plain text to a TLS port, TLS to a plain port, or a
// TLS it cannot agree on is told apart from one that just went, so the
// operator sees a rover configured for the wrong port.
void closeWrongProtocol(CasterState& state, const Side& side,
                        LoginConnection* connection, long received) {
  const std::string from = " from " + connection->address;
  std::string line;
  const char* reason;
  if (received == kNotTls) {
    line = std::string(side.name) + " plain request on the TLS port" + from;
    reason = "plain request on TLS port";
  } else if (received == kTlsFailed) {
    line = std::string(side.name) + " TLS handshake failed (" +
           printableText(tlsFailure(connection->handle)) + ")" + from;
    reason = "TLS handshake failed";
  } else {
    line = std::string(side.name) + " TLS handshake on the plain port" + from;
    reason = "TLS handshake on plain port";
  }
  state.observed.countFailure(side.isSource ? "source" : "rover", reason);
  closeLogin(state, side, connection, lineEvent(EventKind::requestRefused, line + ", closed\n"));
}

}  // namespace

void onLoginReadable(CasterState& state, const Side& side,
                     LoginConnection* connection) {
  if (connection->awaitingProxyHeader && !takeProxyHeader(state, side, connection)) return;
  char* buffer = connection->buffer.data();
  long n = receiveSome(connection->handle, buffer + connection->used,
                       kMaxRequestSize - connection->used);
  if (n == kWouldBlock) return;
  if (n > 0 && connection->used == 0 && !fromTrustedProxy(state.settings, connection->address) &&
      refusedProxyHeader(state, side, connection,
                         std::string_view(buffer, static_cast<std::size_t>(n))))
    return;
  if (n == kNotTls || n == kTlsFailed ||
      (n > 0 && connection->used == 0 &&
       looksLikeTlsHello(buffer, static_cast<std::size_t>(n)) &&
       !isTlsSession(connection->handle)))
    return closeWrongProtocol(state, side, connection, n);
  if (n <= 0)
    return closeLogin(state, side, connection, lineEvent(EventKind::loginClosed, side.closedLine));
  state.console.report(receivedEvent(n));
  connection->used += static_cast<std::size_t>(n);
  buffer[connection->used] = '\0';
  if (connection->requestEnd == 0) {
    frameRequest(state, side, connection);
  } else if (connection->used >= kMaxRequestSize) {
    state.loop.setWant(connection->handle, 0);
  }
  testQueued(state, side);
}

void readPendingRequests(CasterState& state, const Side& side) {
  std::vector<LoginConnection*> unfinished;
  for (const auto& held : loginsOf(state, side).connections)
    if (held->requestEnd == 0) unfinished.push_back(held.get());
  const auto& connections = loginsOf(state, side).connections;
  for (LoginConnection* connection : unfinished) {
    // A read may close a connection, or test and hand over another.
    if (std::none_of(connections.begin(), connections.end(),
                     [connection](const auto& held) { return held.get() == connection; }))
      continue;
    onLoginReadable(state, side, connection);
  }
}

void startLogins(CasterState& state) {
  if (state.accounts.worker) {
    state.loop.watch(state.accounts.worker->wakeReadHandle(), kWantRead,
                     [&state](unsigned) { onPasswordResults(state); });
  }
  watchListeners(state);
}

void closeLogins(CasterState& state) {
  for (LoginSide* logins : {&state.sourceLogins, &state.clientLogins}) {
    for (const auto& connection : logins->connections)
      closeSocket(connection->handle);
    logins->connections.clear();
    logins->testQueue.clear();
  }
  for (auto& [id, test] : state.accounts.tests) test.connection = nullptr;
  state.sourceTest.connection = nullptr;
  for (const auto& mount : state.mounts) {
    for (const WaitingSource& waiting : mount->source.waiting)
      closeSocket(waiting.login.handle);
    mount->source.waiting.clear();
  }
}

}  // namespace corvanel
