// Taking new connections on both sides, and making room for them when
// the logins waiting or the descriptors run out.
#include <algorithm>
#include <string>
#include <vector>

#include "caster/logins/address_key.h"
#include "caster/caster_state.h"
#include "caster/logins/login_side.h"
#include "caster/logins/proxied_peer.h"
#include "caster/mounts/waits.h"
#include "net/tls/tls.h"

namespace corvanel {
namespace {

// An accept that failed for another reason than a lack of descriptors is
// tried again after this pause.
constexpr std::chrono::milliseconds kAcceptRetryPause(100);

// A side's accept error line comes at most this often: out of descriptors,
// every accept fails, and the console would fill with the line.
constexpr std::chrono::seconds kAcceptErrorInterval(1);

void showAcceptError(CasterState& state, const Side& side) {
  auto& shownAt = loginsOf(state, side).acceptErrorShownAt;
  const Clock::time_point now = Clock::now();
  if (shownAt && now - *shownAt < kAcceptErrorInterval) return;
  shownAt = now;
  state.console.report(lineEvent(EventKind::acceptFailed, side.acceptErrorLine));
}

enum class Room { made, shed, none };

// Out of descriptors, a new connection gets the place of the login of
// either side that has waited longest, as with too many logins on a side:
// idle connections cannot keep the real peers out. With no login to close,
// the spare descriptor lets the connection be taken only to be closed, so
// it does not keep the listener ready with nothing to be done.
Room makeRoom(CasterState& state, SocketHandle listener) {
  LoginConnection* oldest = nullptr;
  const Side* oldestSide = nullptr;
  for (const Side* side : {&kSourceSide, &kClientSide}) {
    const auto& connections = loginsOf(state, *side).connections;
    if (connections.empty()) continue;
    if (!oldest || connections.front()->acceptedAt < oldest->acceptedAt) {
      oldest = connections.front().get();
      oldestSide = side;
    }
  }
  if (oldest) {
    closeLogin(state, *oldestSide, oldest,
               lineEvent(EventKind::tooManyLogins,
                         std::string(oldestSide->name) +
                             " out of descriptors, closed the longest waiting from " +
                             oldest->address + "\n"));
    return Room::made;
  }
  SocketHandle& spare = state.listeners.spare;
  if (spare == kInvalidSocket) return Room::none;
  closeSocket(spare);
  closeSocket(acceptPeer(listener));
  spare = openTcpSocket();
  return Room::shed;
}

// A connection just accepted has had no time to send its request: in a
// burst of connections the caster accepts many before it reads any. So
// whom a newcomer's arrival closes is decided this long after it came,
// once what the peers sent meanwhile has been read, and a connection is
// not taken for an idle one before it had this long to send: a fleet
// reconnecting at once has sent complete logins by then, which wait for
// their tests.
constexpr std::chrono::milliseconds kSettleTime(500);

// Whether the connection may be closed to make room: a request not yet
// whole after the settling time (an idle or slow client), or a complete one
// from an address that failed lately, or one beyond the queue of complete
// requests. A complete, well-formed login from any other address waits for
// its test instead.
// Unsettled: whether it may come to that once the settling time is over.
bool evictable(const LoginConnection& held, const LoginTurns& turns, bool settled,
               Clock::time_point now, std::size_t& queued, std::size_t queueRoom) {
  if (turns.recentlyFailed(held.addressKey, now)) return true;
  if (held.requestEnd == 0) return !settled || now - held.acceptedAt >= kSettleTime;
  return ++queued > queueRoom;
}

// The connection to close for the newcomer from key (serial: which one,
// left out of the count as it is counted as the newcomer), or null when
// there is room; unsettled, one that might have to go.
LoginConnection* chooseEviction(CasterState& state, const Side& side,
                                const std::string& key, std::uint64_t serial, bool settled) {
  LoginSide& logins = loginsOf(state, side);
  const Clock::time_point now = Clock::now();
  const std::size_t queueRoom = mostQueuedRequests(state.settings);
  std::size_t queued = 0;
  std::vector<LoginConnection*> candidates;
  std::vector<std::string_view> slots;
  for (const auto& held : logins.connections) {
    if (held->serial == serial ||
        !evictable(*held, logins.turns, settled, now, queued, queueRoom))
      continue;
    candidates.push_back(held.get());
    slots.push_back(held->addressKey);
  }
  std::optional<std::size_t> chosen =
      logins.turns.evict(slots, key, state.settings.maxLoginsPerSide,
                         state.settings.maxLoginsPerAddress, now);
  return chosen ? candidates[*chosen] : nullptr;
}

void settleEviction(CasterState& state, const Side& side, const std::string& key,
                    std::uint64_t serial) {
  readPendingRequests(state, side);
  if (LoginConnection* evicted = chooseEviction(state, side, key, serial, true)) {
    closeLogin(state, side, evicted,
               lineEvent(EventKind::tooManyLogins,
                         std::string(side.name) +
                             " too many logins, closed the longest waiting from " +
                             evicted->address + "\n"));
  }
}

void onAcceptReady(CasterState& state, const Side& side, SocketHandle listener,
                   bool tls) {
  SocketHandle handle = acceptPeer(listener);
  if (handle == kInvalidSocket) {
    const int error = lastSocketError();
    // The peer reset its connection before it could be taken.
    if (wouldBlock(error)) return;
    showAcceptError(state, side);
    const Room room = outOfDescriptors(error) ? makeRoom(state, listener) : Room::none;
    if (room == Room::made) handle = acceptPeer(listener);
    if (room == Room::none) {
      // Tried again after a pause, so a lasting failure cannot spin.
      unsigned want = side.isSource || roversWelcome(state) ? kWantRead : 0;
      state.loop.setWant(listener, 0);
      state.loop.addTimer(Clock::now() + kAcceptRetryPause,
                          [&state, listener, want] {
                            state.loop.setWant(listener, want);
                          });
    }
  }
  if (handle == kInvalidSocket) return;
  std::string address = peerAddress(handle);
  // A balancer's PROXY header comes before the TLS handshake.
  const bool fromBalancer = fromTrustedProxy(state.settings, address);
  // Its handshake runs inside the login's first receives, under the
  // login's deadline and turns.
  if (tls && !fromBalancer && !startTlsSession(handle, *state.tls)) {
    closeSocket(handle);
    showAcceptError(state, side);
    return;
  }
  tunePeer(handle, !side.isSource);
  if (!side.isSource) {
    limitUnsentBytes(handle, state.settings.roverUnsentBytes);
    limitUnackedTime(handle, state.settings.roverUnackedSeconds);
  }
  // From a balancer, once the header has told whose connection it is.
  if (!fromBalancer) state.console.report(fromEvent(side.connected, side.connectedLine, address));

  LoginSide& logins = loginsOf(state, side);
  std::string key = addressKey(address);
  auto connection = std::make_unique<LoginConnection>();
  LoginConnection* added = connection.get();
  added->handle = handle;
  added->address = std::move(address);
  added->addressKey = std::move(key);
  added->acceptedAt = Clock::now();
  added->awaitingProxyHeader = fromBalancer;
  added->tlsAfterHeader = fromBalancer && tls;
  added->deadline = state.loop.addTimer(
      added->acceptedAt + std::chrono::seconds(state.settings.loginTimeoutSeconds),
      [&state, &side, added] {
        state.observed.countFailure(side.isSource ? "source" : "rover", "login timeout");
        closeLogin(state, side, added, lineEvent(EventKind::requestRefused, side.timeoutLine));
      });
  added->serial = ++logins.accepted;
  logins.connections.push_back(std::move(connection));
  if (chooseEviction(state, side, added->addressKey, added->serial, false)) {
    state.loop.addTimer(added->acceptedAt + kSettleTime,
                        [&state, &side, key = added->addressKey, serial = added->serial] {
                          settleEviction(state, side, key, serial);
                        });
  }
  state.loop.watch(handle, kWantRead, [&state, &side, added](unsigned) {
    onLoginReadable(state, side, added);
  });
}

}  // namespace

std::size_t mostQueuedRequests(const CasterSettings& settings) {
  return std::clamp<std::size_t>(settings.maxClients, kLeastQueuedRequests, kMostQueuedRequests) +
         settings.maxLoginsPerSide;
}

void watchListeners(CasterState& state) {
  const ListenerSet& listeners = state.listeners;
  for (bool tls : {false, true}) {
    for (SocketHandle listener : tls ? listeners.tlsSources : listeners.sources) {
      state.loop.watch(listener, kWantRead, [&state, listener, tls](unsigned) {
        onAcceptReady(state, kSourceSide, listener, tls);
      });
    }
    for (SocketHandle listener : tls ? listeners.tlsClients : listeners.clients) {
      state.loop.watch(listener, 0, [&state, listener, tls](unsigned) {
        onAcceptReady(state, kClientSide, listener, tls);
      });
    }
  }
}

}  // namespace corvanel
