#include "caster/caster.h"

#include <thread>

#include "caster/login.h"
#include "caster/relay.h"

namespace corvanel {
namespace {

// How often the loop looks at the stop flag.
constexpr std::chrono::milliseconds kStopPollInterval(100);
// With nothing due and nothing to stop it, the loop still wakes now and
// then; it costs nothing.
constexpr std::chrono::milliseconds kLongestWait(60000);
// A wait that fails (it should not) is not retried in a tight loop.
constexpr std::chrono::milliseconds kFailedWaitPause(100);
// How often the operator's log looks for summaries that are due.
constexpr std::chrono::seconds kLogFlushInterval(1);

void flushLogEverySecond(CasterState& state) {
  state.loop.addTimer(Clock::now() + kLogFlushInterval, [&state] {
    state.console.flushDue();
    flushLogEverySecond(state);
  });
}

}  // namespace

Caster::Caster(const CasterSettings& settings, std::ostream& out,
               std::ostream& errors)
    : state_(settings, out), errors_(errors) {
  state_.rover.queue.reserve(settings.roverQueueBytes +
                             static_cast<std::size_t>(settings.recvChunkSize));
  state_.source.backlog.reserve(settings.sourceBacklogBytes +
                                static_cast<std::size_t>(settings.recvChunkSize));
}

Caster::~Caster() {
  closeLogins(state_);
  closeSocket(state_.peers.sclientM);
  closeSocket(state_.peers.sclientS);
  closeListeners(state_.listeners);
}

std::optional<int> Caster::open() {
  return openListeners(state_.settings, state_.console, errors_,
                       state_.listeners);
}

std::uint16_t Caster::sourcePort() const {
  const auto& sockets = state_.listeners.socketsM;
  return sockets.empty() ? 0 : localPort(sockets.front());
}

std::uint16_t Caster::clientPort() const {
  const auto& sockets = state_.listeners.socketsS;
  return sockets.empty() ? 0 : localPort(sockets.front());
}

void Caster::serve(const std::atomic<bool>* stop) {
  // Nothing is accepted yet; the log shows that as handle 0.
  state_.console.logHandle("sclientM:", 0);
  state_.console.logHandle("sclientS:", 0);
  startLogins(state_);
  showWaits(state_);
  if (state_.console.operatorStyle()) flushLogEverySecond(state_);
  const auto slice = stop ? kStopPollInterval : kLongestWait;
  while (!(stop && stop->load())) {
    if (!state_.loop.runOnce(slice)) std::this_thread::sleep_for(kFailedWaitPause);
  }
  state_.console.flushAll();
}

}  // namespace corvanel
