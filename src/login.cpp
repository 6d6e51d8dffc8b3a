#include "login.h"

#include <cstring>

#include "caster.h"
#include "request.h"
#include "sourcetable.h"

namespace corvanel {

namespace {

// The texts that tell one side's login from the other's.
struct Side {
  bool isSource;
  const char* waitLine;
  const char* acceptErrorLine;
  const char* connectedLine;
  const char* loginOkLine;
  const char* closedLine;
  const char* timeoutLine;
  const char* tooLongLine;
};

constexpr Side kSourceSide{true,
                           "waitting sources connected\n",
                           "accept M error !",
                           "sources connected OK, waitting sources login\n",
                           "source login OK\n",
                           "sources disconnected before login\n",
                           "sources login timeout, closed\n",
                           "sources request too long, closed\n"};
constexpr Side kClientSide{false,
                           "waitting clients connected\n",
                           "accept S error !",
                           "clients connected OK, waitting clients login\n",
                           "clients login OK\n",
                           "clients disconnected before login\n",
                           "clients login timeout, closed\n",
                           "clients request too long, closed\n"};

constexpr const char* kSourcetableSentLine = "clients sourcetable sent, closed\n";

enum class LoginEnd {
  loggedIn,
  sourcetableAsked,
  closed,
  timedOut,
  tooLong,
  stopped
};

bool passes(CasterState& state, const Side& side, std::string_view request) {
  if (!side.isSource) {
    return clientLoginTest(request, state.settings.clientUser,
                           state.settings.clientPassword);
  }
  std::optional<std::string> mountpoint =
      sourceLoginTest(request, state.settings.sourcePassword);
  if (mountpoint) {
    state.mountpoint = *mountpoint;
    state.sourceStr = strHeaderValue(request);
  }
  return mountpoint.has_value();
}

// Receives on the connection until a whole request header passes the
// side's test. A request that fails gets no answer; the next one on the
// same connection is tested afresh.
LoginEnd waitLogin(CasterState& state, const Side& side,
                   SocketHandle connection, Clock::time_point deadline) {
  char* buffer = state.recvBuffer.data();
  std::size_t used = 0;
  for (;;) {
    while (auto end = findHeaderEnd(std::string_view(buffer, used))) {
      // The client phase only runs with a source logged in, so there is
      // always a mountpoint to list.
      if (!side.isSource &&
          isSourcetableRequest(std::string_view(buffer, *end)))
        return LoginEnd::sourcetableAsked;
      if (passes(state, side, std::string_view(buffer, *end))) {
        if (side.isSource) state.pendingStream.assign(buffer + *end, used - *end);
        return LoginEnd::loggedIn;
      }
      std::memmove(buffer, buffer + *end, used - *end);
      used -= *end;
    }
    if (used >= kMaxRequestSize) return LoginEnd::tooLong;

    // While a source logs in, a kept rover is watched too.
    SocketHandle handles[2] = {connection, side.isSource
                                               ? state.peers.sclientS
                                               : kInvalidSocket};
    WaitResult waited = waitForPeers(state, handles, 2, deadline);
    if (waited.kind == WaitResult::stopped) return LoginEnd::stopped;
    if (waited.kind == WaitResult::timedOut) return LoginEnd::timedOut;
    if (waited.mask & 2) drainRover(state);
    if (!(waited.mask & 1)) continue;

    long n = receiveSome(connection, buffer + used, kMaxRequestSize - used);
    if (n == kWouldBlock) continue;
    if (n <= 0) return LoginEnd::closed;
    buffer[used + static_cast<std::size_t>(n)] = '\0';
    state.console.logLine("revData size :", n);
    used += static_cast<std::size_t>(n);
  }
}

// Waits for a connection on the side's listener; invalid when stopped.
SocketHandle acceptOne(CasterState& state, const Side& side,
                       SocketHandle listener) {
  for (;;) {
    SocketHandle handles[2] = {listener, side.isSource ? state.peers.sclientS
                                                       : kInvalidSocket};
    WaitResult waited = waitForPeers(state, handles, 2, std::nullopt);
    if (waited.kind == WaitResult::stopped) return kInvalidSocket;
    if (waited.mask & 2) drainRover(state);
    if (!(waited.mask & 1)) continue;
    SocketHandle peer = acceptPeer(listener);
    if (peer != kInvalidSocket) return peer;
    state.console.logLine(side.acceptErrorLine);
    // A failure that persists (out of descriptors) must not spin the CPU.
    waitForPeers(state, nullptr, 0,
                 Clock::now() + std::chrono::milliseconds(100));
  }
}

bool runPhase(CasterState& state, const Side& side) {
  SocketHandle listener =
      side.isSource ? state.listeners.socketM : state.listeners.socketS;
  SocketHandle& connection =
      side.isSource ? state.peers.sclientM : state.peers.sclientS;
  for (;;) {
    state.console.logLine(side.waitLine);
    connection = acceptOne(state, side, listener);
    if (connection == kInvalidSocket) return false;
    tunePeer(connection, !side.isSource);
    state.console.logLine(side.connectedLine);

    auto deadline =
        Clock::now() + std::chrono::seconds(state.settings.loginTimeoutSeconds);
    LoginEnd end = waitLogin(state, side, connection, deadline);
    if (end == LoginEnd::loggedIn) {
      state.console.logLine(side.loginOkLine);
      // A reply that cannot be sent shows up as a closed connection later.
      sendAll(connection, kLoginReply.data(), kLoginReply.size(),
              Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds));
      return true;
    }
    if (end == LoginEnd::sourcetableAsked) {
      // One table per connection, as a rover expects: it logs in afresh on
      // a new one. The close tells it where the table ends.
      std::string answer = sourcetableAnswer(
          sourcetableRecord(state.mountpoint, state.sourceStr));
      sendAll(connection, answer.data(), answer.size(),
              Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds));
    }
    closeSocket(connection);
    connection = kInvalidSocket;
    if (end == LoginEnd::stopped) return false;
    state.console.logLine(end == LoginEnd::sourcetableAsked ? kSourcetableSentLine
                          : end == LoginEnd::closed         ? side.closedLine
                          : end == LoginEnd::timedOut       ? side.timeoutLine
                                                            : side.tooLongLine);
  }
}

}  // namespace

bool runSourcePhase(CasterState& state) { return runPhase(state, kSourceSide); }
bool runClientPhase(CasterState& state) { return runPhase(state, kClientSide); }

}  // namespace corvanel
