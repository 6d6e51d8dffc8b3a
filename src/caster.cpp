#include "caster.h"

#include <algorithm>

#include "login.h"
#include "relay.h"

namespace corvanel {

namespace {

// How often a wait looks at the stop flag.
constexpr std::chrono::milliseconds kStopPollInterval(100);
// With no deadline and nothing to stop it, a wait still wakes up now and
// then; it costs nothing and keeps every timeout within select's range.
constexpr std::chrono::milliseconds kLongestWait(60000);

}  // namespace

WaitResult waitForPeers(const CasterState& state, const SocketHandle* handles,
                        std::size_t count,
                        std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (state.stop && state.stop->load()) return {WaitResult::stopped, 0};
    auto slice = state.stop ? kStopPollInterval : kLongestWait;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               Clock::now());
      if (left.count() <= 0) return {WaitResult::timedOut, 0};
      slice = std::min(slice, left);
    }
    int mask = waitReadable(handles, count, slice);
    // A failed select leaves nothing to wait on; treat it as every handle
    // being ready, so the next receive finds out what is wrong.
    if (mask == -1) mask = (1 << count) - 1;
    if (mask != 0) return {WaitResult::ready, mask};
  }
}

void dropRover(CasterState& state, const std::string& line) {
  closeSocket(state.peers.sclientS);
  state.peers.sclientS = kInvalidSocket;
  state.console.logLine(line);
}

bool drainRover(CasterState& state) {
  char discard[1024];
  for (;;) {
    long n = receiveSome(state.peers.sclientS, discard, sizeof discard);
    if (n == kWouldBlock) return true;
    if (n == 0) {
      dropRover(state, "clients disconnected\n");
      return false;
    }
    if (n < 0) {
      dropRover(state, "clients connection error: " +
                           socketErrorText(lastSocketError()) + "\n");
      return false;
    }
  }
}

Caster::Caster(const CasterSettings& settings, std::ostream& out,
               std::ostream& errors)
    : state_(settings, out), errors_(errors) {
  state_.pendingStream.reserve(static_cast<std::size_t>(settings.recvChunkSize));
}

Caster::~Caster() {
  closeSocket(state_.peers.sclientM);
  closeSocket(state_.peers.sclientS);
  closeSocket(state_.listeners.socketM);
  closeSocket(state_.listeners.socketS);
}

std::optional<int> Caster::open() {
  return openListeners(state_.settings, state_.console, errors_,
                       state_.listeners);
}

std::uint16_t Caster::sourcePort() const {
  return localPort(state_.listeners.socketM);
}

std::uint16_t Caster::clientPort() const {
  return localPort(state_.listeners.socketS);
}

void Caster::serve(const std::atomic<bool>* stop) {
  state_.stop = stop;
  // Nothing is accepted yet; the log shows that as handle 0.
  state_.console.logHandle("sclientM:", 0);
  state_.console.logHandle("sclientS:", 0);
  for (;;) {
    if (state_.peers.sclientM == kInvalidSocket && !runSourcePhase(state_))
      return;
    if (state_.peers.sclientS == kInvalidSocket && !runClientPhase(state_))
      return;
    if (relayStream(state_) == RelayEnd::stopped) return;
  }
}

int runCaster(const CasterSettings& settings, std::ostream& out) {
  Caster caster(settings, out);
  if (std::optional<int> status = caster.open()) return *status;
  caster.serve(nullptr);
  return 0;
}

}  // namespace corvanel
