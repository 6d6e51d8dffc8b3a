#include "caster/logins/login.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "caster/caster_state.h"
#include "caster/logins/login_side.h"
#include "caster/mounts.h"
#include "caster/relay.h"
#include "caster/relays/relays.h"
#include "caster/sourcetable_records.h"
#include "protocol/ntrip2.h"
#include "protocol/peer_text.h"
#include "protocol/request.h"
#include "protocol/sourcetable.h"
#include "protocol/text.h"
#include "net/tls.h"

namespace corvanel {

LoginSide& loginsOf(CasterState& state, const Side& side) {
  return side.isSource ? state.sourceLogins : state.clientLogins;
}

void releaseLogin(CasterState& state, const Side& side, LoginConnection* connection) {
  LoginSide& logins = loginsOf(state, side);
  for (auto& [id, test] : state.accounts.tests)
    if (test.connection == connection) test.connection = nullptr;
  if (state.sourceTest.connection == connection) state.sourceTest.connection = nullptr;
  state.loop.forget(connection->handle);
  state.loop.cancelTimer(connection->deadline);
  logins.testQueue.erase(
      std::remove(logins.testQueue.begin(), logins.testQueue.end(), connection),
      logins.testQueue.end());
  logins.connections.erase(
      std::find_if(logins.connections.begin(), logins.connections.end(),
                   [connection](const auto& c) { return c.get() == connection; }));
}

void closeLogin(CasterState& state, const Side& side,
                LoginConnection* connection, const Event& why) {
  SocketHandle handle = connection->handle;
  const std::string address = connection->address;
  releaseLogin(state, side, connection);
  closeSocket(handle);
  state.console.report(from(why, address));
}

namespace {

constexpr const char* kSourcetableSentLine = "clients sourcetable sent, closed\n";

void testQueued(CasterState& state, const Side& side);

// Looks for a complete request in what the connection has sent; a complete
// one waits for its turn (see login_turns.h).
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
  connection->lookedUp = false;
  // Still read while it waits for its test, so a peer that gives up leaves
  // at once instead of holding its place; only a full buffer stops that.
  state.loop.setWant(connection->handle,
                     connection->used >= kMaxRequestSize ? 0 : kWantRead);
  loginsOf(state, side).testQueue.push_back(connection);
}

// What testing a request did to its connection.
enum class Outcome {
  loggedIn,  // handed to the relay
  testing,   // its password is being hashed off the loop
  failed,    // left open for its next request
  closed,    // answered with a 401 and closed
  answered,  // a sourcetable request, answered and closed
};

// The source's login from a request that passed, 1.0 or 2.0.
SourceLogin sourceLoginOf(CasterState& state, LoginConnection& connection,
                          std::string_view request, std::string mountpoint,
                          Mount* mount) {
  SourceLogin login;
  login.mount = mount;
  login.mountpoint = std::move(mountpoint);
  if (isNtrip2Request(request) && uploadMountpoint(request)) {
    login.strHeader = ntripStrHeaderValue(request);
    login.framing = ntrip2UploadFraming(request);
  } else {
    login.strHeader = strHeaderValue(request);
  }
  login.handle = connection.handle;
  login.address = connection.address;
  login.firstBytes = std::string(connection.buffer.data() + connection.requestEnd,
                                 connection.used - connection.requestEnd);
  login.who = loginDescription(connection.address, request, true);
  login.deadline =
      connection.acceptedAt + std::chrono::seconds(state.settings.loginTimeoutSeconds);
  login.facts = peerFacts(request, connection.address, login.framing.ntrip2);
  login.facts.tls = isTlsSession(connection.handle);
  return login;
}

// Without a sources file: the one source password, tested here. The
// mountpoint when it passes.
std::optional<std::string> passesSourcePassword(const CasterState& state,
                                                std::string_view request) {
  const std::string& password = state.settings.sourcePassword;
  if (auto mountpoint = sourceLoginTest(request, password)) return mountpoint;
  return ntrip2SourceLoginTest(request, password);
}

// With a sources file: the mountpoint's hash is tested on the worker, one
// source test at a time. A mountpoint the file does not declare is tested
// against another one's hash and fails, so the time taken does not tell
// which names exist. False when the request offers nothing to test.
bool startSourceTest(CasterState& state, LoginConnection* connection,
                     std::string_view request) {
  std::optional<SourceOffer> offer = sourceOffer(request);
  if (!offer || !state.accounts.worker || state.mounts.empty()) return false;
  const Mount* mount = findMount(state, offer->mountpoint);
  // A relayed mountpoint takes no base: its name is tested like one not
  // declared.
  if (mount && mount->relay) mount = nullptr;
  auto decoy = std::find_if(state.mounts.begin(), state.mounts.end(),
                            [](const auto& declared) { return !declared->relay; });
  if (decoy == state.mounts.end()) return false;
  SourceTest& test = state.sourceTest;
  test.mountpoint = mount ? offer->mountpoint : std::string();
  test.hash = mount ? mount->hash : (*decoy)->hash;
  test.connection = connection;
  test.addressKey = connection->addressKey;
  test.id = state.accounts.worker->submit(std::move(offer->password), test.hash);
  return true;
}

// A 2.0 login that failed is told so, as HTTP wants: the 2.0 uploader stops
// retrying on a 401 instead of hammering the caster. A 1.0 request, and
// anything that is no 2.0 login, still gets no answer.
bool getsUnauthorized(const Side& side, std::string_view request,
                      Refusal refusal) {
  if (!isNtrip2Request(request) || refusal == Refusal::notALogin ||
      refusal == Refusal::malformed)
    return false;
  return !side.isSource || uploadMountpoint(request).has_value();
}

Outcome refuseRequest(CasterState& state, const Side& side,
                      LoginConnection* connection);

// Starts a test of the request's credentials against the file's accounts
// on the worker. A user the file does not have is tested against the hash
// of an account drawn from its name, and fails, so the time taken does not
// tell which names exist. False when there is nothing to test against.
bool startFileTest(CasterState& state, LoginConnection* connection,
                   std::string_view request) {
  ClientAccounts& accounts = state.accounts;
  if (!accounts.worker || accounts.byUser.empty()) return false;
  std::optional<Credentials> credentials = basicCredentials(request);
  if (!credentials) return false;
  auto found = accounts.byUser.find(credentials->user);
  const bool known = found != accounts.byUser.end();
  PasswordTest test;
  test.user = known ? credentials->user : std::string();
  test.hash =
      known ? found->second : decoyHash(accounts.byUser, accounts.decoyKey, credentials->user);
  test.tag = accounts.verified.tag(credentials->user, credentials->password);
  test.connection = connection;
  test.addressKey = connection->addressKey;
  const std::uint64_t id = accounts.worker->submit(std::move(credentials->password), test.hash);
  accounts.tests.emplace(id, std::move(test));
  return true;
}

// The file account whose login the request repeats, verified lately and
// unchanged since: it needs no hash.
std::optional<std::string> cachedAccount(CasterState& state, std::string_view request) {
  ClientAccounts& accounts = state.accounts;
  if (!accounts.worker || accounts.verified.size() == 0) return std::nullopt;
  std::optional<Credentials> credentials = basicCredentials(request);
  if (!credentials) return std::nullopt;
  auto found = accounts.byUser.find(credentials->user);
  if (found == accounts.byUser.end() ||
      !accounts.verified.verified(found->first,
                                  accounts.verified.tag(credentials->user, credentials->password),
                                  found->second))
    return std::nullopt;
  return found->first;
}

// The record a rover's passing login hands to the relay; user is the
// account's name as the caster knows it.
RoverLogin roverLoginOf(const LoginConnection& connection, std::string_view request,
                        const std::string& user) {
  RoverLogin login;
  login.handle = connection.handle;
  login.address = connection.address;
  login.user = user;
  login.mountpoint = requestedMountpoint(request);
  login.agent = std::string(headerValue(request, "User-Agent").value_or(""));
  login.ntrip2 = isNtrip2Request(request);
  login.who = loginDescription(connection.address, request, false);
  return login;
}

// Asking for the sourcetable tries no secret, but it takes its turn and
// costs its address's and its side's budgets like a failed test: answering
// it is work, and its console line is output a flood could multiply.
void answerSourcetable(CasterState& state, SocketHandle handle,
                       std::string_view request) {
  const std::string records = sourcetableRecords(state);
  const std::string answer =
      isNtrip2Request(request)
          ? ntrip2SourcetableReply(records, httpDate(std::time(nullptr)))
          : sourcetableAnswer(records);
  sendSome(handle, answer.data(), answer.size());
}

// A rover asking for a mountpoint with no stream: a 1.0 rover gets the
// sourcetable, as 1.0 casters answer, a 2.0 one 404. Either way the
// connection closes.
void answerNoStream(CasterState& state, LoginConnection* connection,
                    std::string_view request, const std::string& mountpoint,
                    bool declared) {
  const std::string why = declared ? " has no live base, " : " is not declared, ";
  const std::string about = "clients mountpoint " + printableText(mountpoint) + why;
  if (isNtrip2Request(request)) {
    const std::string reply = ntrip2NotFoundReply(httpDate(std::time(nullptr)));
    sendSome(connection->handle, reply.data(), reply.size());
    closeLogin(state, kClientSide, connection,
               lineEvent(EventKind::loginTurnedAway, about + "404 Not Found sent, closed\n"));
    return;
  }
  answerSourcetable(state, connection->handle, request);
  closeLogin(state, kClientSide, connection,
             lineEvent(EventKind::loginTurnedAway, about + "sourcetable sent, closed\n"));
}

// A rover whose password passed, on a mountpoint its account may not use:
// a 2.0 rover gets 403 and is closed, a 1.0 one fails as a wrong login.
Outcome forbidRover(CasterState& state, LoginConnection* connection,
                    std::string_view request, const std::string& user,
                    const Mount& mount) {
  const std::string line = "clients " + printableText(user) + " from " +
                           connection->address + " may not use mountpoint " +
                           mount.name;
  state.observed.note(lineEvent(EventKind::loginTurnedAway, line));
  state.observed.countFailure("rover", "mountpoint not allowed");
  if (isNtrip2Request(request)) {
    const std::string reply = ntrip2ForbiddenReply(httpDate(std::time(nullptr)));
    sendSome(connection->handle, reply.data(), reply.size());
    closeLogin(state, kClientSide, connection,
               lineEvent(EventKind::loginTurnedAway, line + ", 403 Forbidden sent, closed\n"));
    return Outcome::closed;
  }
  state.console.report(
      fromEvent(EventKind::loginTurnedAway, line + "\n", connection->address));
  std::string_view after(connection->buffer.data() + connection->requestEnd,
                         connection->used - connection->requestEnd);
  std::memmove(connection->buffer.data(), after.data(), after.size());
  connection->used = after.size();
  connection->requestEnd = 0;
  connection->buffer[connection->used] = '\0';
  return Outcome::failed;
}

// A rover whose password passed goes to the mountpoint it asked for, if
// its account may use it and the mountpoint is still there.
Outcome routeRover(CasterState& state, LoginConnection* connection,
                   std::string_view request, const std::string& user,
                   const RoverAccount& account) {
  const std::string asked = requestedMountpoint(request);
  Mount* mount = findMount(state, asked);
  // Its base may have gone, or the mountpoint with it, while the password
  // was tested. A relayed one waits for its upstream.
  if (!mount || (state.declaredMounts() && !mount->live() && !mount->relay)) {
    answerNoStream(state, connection, request, asked, mount != nullptr);
    return Outcome::answered;
  }
  if (!roverAllowed(*mount, user))
    return forbidRover(state, connection, request, user, *mount);
  const std::string firstBytes(connection->buffer.data() + connection->requestEnd,
                               connection->used - connection->requestEnd);
  RoverLogin login = roverLoginOf(*connection, request, user);
  login.mount = mount;
  login.account = account;
  const Clock::time_point deadline =
      connection->acceptedAt + std::chrono::seconds(state.settings.loginTimeoutSeconds);
  releaseLogin(state, kClientSide, connection);
  if (!mount->live()) {
    parkRover(state, *mount, std::move(login), firstBytes, deadline);
    return Outcome::loggedIn;
  }
  admitRover(state, std::move(login), firstBytes);
  return Outcome::loggedIn;
}

// Tests one complete request: the source's password and the environment's
// rover account here, a file account on the worker.
Outcome testRequest(CasterState& state, const Side& side,
                    LoginConnection* connection) {
  std::string_view request(connection->buffer.data(), connection->requestEnd);
  std::string_view after(connection->buffer.data() + connection->requestEnd,
                         connection->used - connection->requestEnd);
  // A request that could be read two ways is read neither way.
  if (!isMalformedRequest(request)) {
    if (!side.isSource && isSourcetableRequest(request)) {
      answerSourcetable(state, connection->handle, request);
      // One table per connection, as a rover expects: it logs in afresh on
      // a new one. The close tells it where the table ends.
      closeLogin(state, side, connection,
                 lineEvent(EventKind::loginTurnedAway, kSourcetableSentLine));
      return Outcome::answered;
    }
    if (side.isSource && state.declaredMounts()) {
      if (startSourceTest(state, connection, request)) return Outcome::testing;
    } else if (side.isSource) {
      if (std::optional<std::string> mountpoint = passesSourcePassword(state, request)) {
        SourceLogin login = sourceLoginOf(state, *connection, request,
                                          std::move(*mountpoint),
                                          state.mounts.front().get());
        releaseLogin(state, side, connection);
        offerSource(state, std::move(login));
        return Outcome::loggedIn;
      }
    } else if (Mount* mount = findMount(state, requestedMountpoint(request));
               state.declaredMounts() && (!mount || (!mount->live() && !mount->relay))) {
      // Nothing to stream, whoever asks: no password is tested for it.
      answerNoStream(state, connection, request, requestedMountpoint(request),
                     mount != nullptr);
      return Outcome::answered;
    } else if (!state.settings.clientUser.empty() &&
               clientLoginTest(request, state.settings.clientUser,
                               state.settings.clientPassword)) {
      return routeRover(state, connection, request, state.settings.clientUser,
                        RoverAccount());
    } else if (std::optional<std::string> user = cachedAccount(state, request)) {
      return routeRover(state, connection, request, *user,
                        RoverAccount{true, *user, state.accounts.byUser.find(*user)->second});
    } else if (startFileTest(state, connection, request)) {
      return Outcome::testing;
    }
  }
  return refuseRequest(state, side, connection);
}

// Says why the request failed; a 2.0 one is answered and closed, a 1.0
// connection stays for its next request.
Outcome refuseRequest(CasterState& state, const Side& side,
                      LoginConnection* connection) {
  std::string_view request(connection->buffer.data(), connection->requestEnd);
  std::string_view after(connection->buffer.data() + connection->requestEnd,
                         connection->used - connection->requestEnd);
  Refusal refusal = side.isSource ? sourceRefusal(request) : clientRefusal(request);
  std::string failedLine = std::string(side.name) + " login failed from " +
                           connection->address;
  // The name a rover tried tells the operator which device has the wrong
  // password; it is the peer's text, so escaped like all of it. (A source's
  // user name is never examined.)
  std::optional<Credentials> credentials;
  if (!side.isSource) credentials = basicCredentials(request);
  if (credentials)
    failedLine += ", user \"" + escapeForLog(credentials->user) + "\"";
  failedLine += ": " + std::string(refusalText(refusal));
  failedLine += '\n';
  const Event failed = fromEvent(EventKind::loginFailed, failedLine, connection->address);
  state.console.report(failed);
  state.observed.note(failed);
  state.observed.countFailure(side.isSource ? "source" : "rover", refusalText(refusal));
  if (getsUnauthorized(side, request, refusal)) {
    const std::string reply =
        ntrip2UnauthorizedReply(realmFor(request), httpDate(std::time(nullptr)));
    // A fresh connection's kernel buffer has room for it; the close follows
    // whether it went or not.
    sendSome(connection->handle, reply.data(), reply.size());
    closeLogin(state, side, connection,
               lineEvent(EventKind::requestRefused, side.unauthorizedLine));
    return Outcome::closed;
  }
  // A 1.0 request that fails gets no answer; the next one on the same
  // connection is tested afresh.
  std::memmove(connection->buffer.data(), after.data(), after.size());
  connection->used = after.size();
  connection->requestEnd = 0;
  connection->buffer[connection->used] = '\0';
  return Outcome::failed;
}

bool workersBusy(const CasterState& state) {
  const ClientAccounts& accounts = state.accounts;
  return accounts.worker && accounts.tests.size() >= accounts.worker->threads();
}

// While hashes run, the requests of devices the cache knows need not wait
// for them: they cost no test. Each request is looked up once; one that
// the cache did not know then waits for its turn.
void admitCachedLogins(CasterState& state) {
  LoginSide& logins = state.clientLogins;
  for (std::size_t i = 0; i < logins.testQueue.size();) {
    LoginConnection* connection = logins.testQueue[i];
    std::string_view request(connection->buffer.data(), connection->requestEnd);
    const bool lookedUp = connection->lookedUp;
    connection->lookedUp = true;
    if (lookedUp || isMalformedRequest(request) || isSourcetableRequest(request) ||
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

void testQueued(CasterState& state, const Side& side) {
  LoginSide& logins = loginsOf(state, side);
  std::vector<std::string_view> waiting;
  if (!side.isSource && workersBusy(state)) admitCachedLogins(state);
  while (!logins.testQueue.empty()) {
    if (!side.isSource && workersBusy(state)) return;
    if (side.isSource && state.sourceTest.id != 0) return;
    const Clock::time_point now = Clock::now();
    waiting.clear();
    for (const LoginConnection* queued : logins.testQueue)
      waiting.push_back(queued->addressKey);
    const LoginTurns::Choice choice = logins.turns.next(waiting, now);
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

// A file account's test is back: the rover logs in, or the request fails
// like any other.
void finishFileTest(CasterState& state, const PasswordTest& test, bool matches) {
  ClientAccounts& accounts = state.accounts;
  LoginConnection* connection = test.connection;
  // A reload while the hash ran may have removed or changed the account.
  auto current = accounts.byUser.find(test.user);
  bool passed = matches && !test.user.empty() && current != accounts.byUser.end() &&
                current->second == test.hash;
  LoginTurns& turns = state.clientLogins.turns;
  if (passed) {
    accounts.verified.remember(test.user, test.tag, test.hash);
    turns.loggedIn(test.addressKey);
  } else {
    turns.charge(test.addressKey, true, Clock::now());
  }
  if (!connection) return;
  Outcome outcome = Outcome::failed;
  if (passed) {
    std::string_view request(connection->buffer.data(), connection->requestEnd);
    outcome = routeRover(state, connection, request, test.user,
                         RoverAccount{true, test.user, test.hash});
  } else {
    outcome = refuseRequest(state, kClientSide, connection);
  }
  if (outcome == Outcome::failed) frameRequest(state, kClientSide, connection);
}

// A source password's test is back: the base logs in to its mountpoint if
// it is still declared with the hash tested, or fails like any login.
void finishSourceTest(CasterState& state, bool matches) {
  SourceTest test = std::move(state.sourceTest);
  state.sourceTest = SourceTest();
  Mount* mount = test.mountpoint.empty() ? nullptr : findMount(state, test.mountpoint);
  const bool passed = matches && mount && mount->hash == test.hash;
  LoginTurns& turns = state.sourceLogins.turns;
  if (passed) {
    turns.loggedIn(test.addressKey);
  } else {
    turns.charge(test.addressKey, true, Clock::now());
  }
  LoginConnection* connection = test.connection;
  if (!connection) return;
  if (passed) {
    std::string_view request(connection->buffer.data(), connection->requestEnd);
    SourceLogin login =
        sourceLoginOf(state, *connection, request, test.mountpoint, mount);
    releaseLogin(state, kSourceSide, connection);
    offerSource(state, std::move(login));
    return;
  }
  if (refuseRequest(state, kSourceSide, connection) == Outcome::failed)
    frameRequest(state, kSourceSide, connection);
}

void onPasswordResults(CasterState& state) {
  for (const PasswordWorker::Result& result : state.accounts.worker->collect()) {
    if (state.sourceTest.id != 0 && result.id == state.sourceTest.id) {
      finishSourceTest(state, result.matches);
      continue;
    }
    auto found = state.accounts.tests.find(result.id);
    if (found == state.accounts.tests.end()) continue;
    const PasswordTest test = std::move(found->second);
    state.accounts.tests.erase(found);
    finishFileTest(state, test, result.matches);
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
  char* buffer = connection->buffer.data();
  long n = receiveSome(connection->handle, buffer + connection->used,
                       kMaxRequestSize - connection->used);
  if (n == kWouldBlock) return;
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
