#include "caster/login.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "caster/address_key.h"
#include "caster/caster_state.h"
#include "caster/relay.h"
#include "protocol/ntrip2.h"
#include "protocol/request.h"
#include "protocol/sourcetable.h"

namespace corvanel {
namespace {

// The texts that tell one side's login from the other's.
struct Side {
  bool isSource;
  const char* acceptErrorLine;
  const char* connectedLine;
  const char* closedLine;
  const char* timeoutLine;
  const char* tooLongLine;
  const char* unauthorizedLine;
  const char* name;  // starts the side's other lines
};

constexpr Side kSourceSide{true,
                           "accept M error !",
                           "sources connected OK, waitting sources login\n",
                           "sources disconnected before login\n",
                           "sources login timeout, closed\n",
                           "sources request too long, closed\n",
                           "sources 401 Unauthorized sent, closed\n",
                           "sources"};
constexpr Side kClientSide{false,
                           "accept S error !",
                           "clients connected OK, waitting clients login\n",
                           "clients disconnected before login\n",
                           "clients login timeout, closed\n",
                           "clients request too long, closed\n",
                           "clients 401 Unauthorized sent, closed\n",
                           "clients"};

constexpr const char* kSourcetableSentLine = "clients sourcetable sent, closed\n";

// A failed accept (out of descriptors, say) is tried again after this
// pause, so a lasting failure cannot spin the CPU.
constexpr std::chrono::milliseconds kAcceptRetryPause(100);

LoginSide& loginsOf(CasterState& state, const Side& side) {
  return side.isSource ? state.sourceLogins : state.clientLogins;
}

SocketHandle listenerOf(CasterState& state, const Side& side) {
  return side.isSource ? state.listeners.socketM : state.listeners.socketS;
}

// Takes the connection out of the side's logins, leaving it open.
void release(CasterState& state, const Side& side, LoginConnection* connection) {
  LoginSide& logins = loginsOf(state, side);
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
                LoginConnection* connection, const std::string& line) {
  SocketHandle handle = connection->handle;
  release(state, side, connection);
  closeSocket(handle);
  state.console.logLine(line);
}

void testQueued(CasterState& state, const Side& side);

// Looks for a complete request in what the connection has sent; a complete
// one waits for its turn (see login_turns.h).
void frameRequest(CasterState& state, const Side& side,
                  LoginConnection* connection) {
  std::string_view bytes(connection->buffer.data(), connection->used);
  std::optional<std::size_t> end = findHeaderEnd(bytes);
  if (!end) {
    if (connection->used >= kMaxRequestSize)
      closeLogin(state, side, connection, side.tooLongLine);
    else
      state.loop.setWant(connection->handle, kWantRead);
    return;
  }
  connection->requestEnd = *end;
  // Still read while it waits for its test, so a peer that gives up leaves
  // at once instead of holding its place; only a full buffer stops that.
  state.loop.setWant(connection->handle,
                     connection->used >= kMaxRequestSize ? 0 : kWantRead);
  loginsOf(state, side).testQueue.push_back(connection);
}

void onLoginReadable(CasterState& state, const Side& side,
                     LoginConnection* connection) {
  char* buffer = connection->buffer.data();
  long n = receiveSome(connection->handle, buffer + connection->used,
                       kMaxRequestSize - connection->used);
  if (n == kWouldBlock) return;
  if (n <= 0) return closeLogin(state, side, connection, side.closedLine);
  state.console.logLine("revData size :", n);
  connection->used += static_cast<std::size_t>(n);
  buffer[connection->used] = '\0';
  if (connection->requestEnd == 0) {
    frameRequest(state, side, connection);
  } else if (connection->used >= kMaxRequestSize) {
    state.loop.setWant(connection->handle, 0);
  }
  testQueued(state, side);
}

// What testing a request did to its connection.
enum class Outcome {
  loggedIn,  // handed to the relay
  failed,    // left open for its next request
  closed,    // answered with a 401 and closed
  answered,  // a sourcetable request, answered and closed
};

// The source's login when the request passes, 1.0 or 2.0; its handle,
// address, first bytes and deadline are the caller's to fill in.
std::optional<SourceLogin> passingSourceLogin(const CasterState& state,
                                              std::string_view request) {
  const std::string& password = state.settings.sourcePassword;
  SourceLogin login;
  if (auto mountpoint = sourceLoginTest(request, password)) {
    login.mountpoint = std::move(*mountpoint);
    login.strHeader = strHeaderValue(request);
  } else if (auto uploadTo = ntrip2SourceLoginTest(request, password)) {
    login.mountpoint = std::move(*uploadTo);
    login.strHeader = ntripStrHeaderValue(request);
    login.framing = ntrip2UploadFraming(request);
  } else {
    return std::nullopt;
  }
  return login;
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

// Asking for the sourcetable tries no secret, but it takes its turn and
// costs its address's and its side's budgets like a failed test: answering
// it is work, and its console line is output a flood could multiply.
void answerSourcetable(CasterState& state, SocketHandle handle,
                       std::string_view request) {
  const std::string record =
      state.peers.sclientM == kInvalidSocket
          ? std::string()
          : sourcetableRecord(state.source.mountpoint, state.source.strHeader);
  const std::string answer =
      isNtrip2Request(request)
          ? ntrip2SourcetableReply(record, httpDate(std::time(nullptr)))
          : sourcetableAnswer(record);
  sendSome(handle, answer.data(), answer.size());
}

// Tests the request as the side's login; one that passes is handed on.
bool logIn(CasterState& state, const Side& side, LoginConnection* connection,
           std::string_view request, std::string_view after) {
  if (side.isSource) {
    std::optional<SourceLogin> login = passingSourceLogin(state, request);
    if (!login) return false;
    login->handle = connection->handle;
    login->address = connection->address;
    login->firstBytes = std::string(after);
    login->deadline = connection->acceptedAt +
                      std::chrono::seconds(state.settings.loginTimeoutSeconds);
    release(state, side, connection);
    offerSource(state, std::move(*login));
    return true;
  }
  if (!clientLoginTest(request, state.settings.clientUser,
                       state.settings.clientPassword))
    return false;
  // What a rover sends behind its request (a position report) is dropped,
  // like everything it sends upstream.
  SocketHandle handle = connection->handle;
  bool ntrip2 = isNtrip2Request(request);
  release(state, side, connection);
  adoptRover(state, handle, ntrip2);
  return true;
}

// Tests one complete request.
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
      closeLogin(state, side, connection, kSourcetableSentLine);
      return Outcome::answered;
    }
    if (logIn(state, side, connection, request, after)) return Outcome::loggedIn;
  }
  Refusal refusal = side.isSource ? sourceRefusal(request) : clientRefusal(request);
  state.console.logLine(std::string(side.name) + " login failed from " +
                        connection->address + ": " +
                        std::string(refusalText(refusal)) + "\n");
  if (getsUnauthorized(side, request, refusal)) {
    const std::string reply =
        ntrip2UnauthorizedReply(realmFor(request), httpDate(std::time(nullptr)));
    // A fresh connection's kernel buffer has room for it; the close follows
    // whether it went or not.
    sendSome(connection->handle, reply.data(), reply.size());
    closeLogin(state, side, connection, side.unauthorizedLine);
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

void testQueued(CasterState& state, const Side& side) {
  LoginSide& logins = loginsOf(state, side);
  std::vector<std::string_view> waiting;
  while (!logins.testQueue.empty()) {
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

void onAcceptReady(CasterState& state, const Side& side) {
  SocketHandle listener = listenerOf(state, side);
  SocketHandle handle = acceptPeer(listener);
  if (handle == kInvalidSocket) {
    // The peer reset its connection before it could be taken.
    if (wouldBlock(lastSocketError())) return;
    state.console.logLine(side.acceptErrorLine);
    unsigned want = side.isSource || state.peers.sclientM != kInvalidSocket
                        ? kWantRead
                        : 0;
    state.loop.setWant(listener, 0);
    state.loop.addTimer(Clock::now() + kAcceptRetryPause,
                        [&state, listener, want] {
                          state.loop.setWant(listener, want);
                        });
    return;
  }
  tunePeer(handle, !side.isSource);
  if (!side.isSource) {
    limitRoverSocket(handle, state.settings.roverSendBufferBytes,
                     state.settings.roverUnackedSeconds);
  }
  state.console.logLine(side.connectedLine);

  LoginSide& logins = loginsOf(state, side);
  std::string address = peerAddress(handle);
  std::string key = addressKey(address);
  std::vector<std::string_view> slots;
  for (const auto& held : logins.connections) slots.push_back(held->addressKey);
  if (std::optional<std::size_t> evicted = logins.turns.evict(
          slots, key, state.settings.maxLoginsPerSide,
          state.settings.maxLoginsPerAddress, Clock::now())) {
    LoginConnection* oldest = logins.connections[*evicted].get();
    closeLogin(state, side, oldest,
               std::string(side.name) +
                   " too many logins, closed the longest waiting from " +
                   oldest->address + "\n");
  }
  auto connection = std::make_unique<LoginConnection>();
  LoginConnection* added = connection.get();
  added->handle = handle;
  added->address = std::move(address);
  added->addressKey = std::move(key);
  added->acceptedAt = Clock::now();
  added->deadline = state.loop.addTimer(
      added->acceptedAt + std::chrono::seconds(state.settings.loginTimeoutSeconds),
      [&state, &side, added] { closeLogin(state, side, added, side.timeoutLine); });
  logins.connections.push_back(std::move(connection));
  state.loop.watch(handle, kWantRead, [&state, &side, added](unsigned) {
    onLoginReadable(state, side, added);
  });
}

}  // namespace

void startLogins(CasterState& state) {
  state.loop.watch(state.listeners.socketM, kWantRead,
                   [&state](unsigned) { onAcceptReady(state, kSourceSide); });
  state.loop.watch(state.listeners.socketS, 0,
                   [&state](unsigned) { onAcceptReady(state, kClientSide); });
}

void closeLogins(CasterState& state) {
  for (LoginSide* logins : {&state.sourceLogins, &state.clientLogins}) {
    for (const auto& connection : logins->connections)
      closeSocket(connection->handle);
    logins->connections.clear();
    logins->testQueue.clear();
  }
  for (const WaitingSource& waiting : state.source.waiting)
    closeSocket(waiting.login.handle);
  state.source.waiting.clear();
}

}  // namespace corvanel
