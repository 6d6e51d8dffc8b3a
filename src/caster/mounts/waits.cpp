/*
 * Works out from the mountpoints and the rovers which side is missing, reports a wait once when it
 * begins, and turns reading on the rover listeners on or off to match.
 */
#include "caster/mounts/waits.h"

#include <algorithm>

#include "caster/caster_state.h"
#include "caster/mounts/service_status.h"

namespace corvanel {

bool roversWelcome(const CasterState& state) {
  if (state.declaredMounts()) return true;
  return std::any_of(state.mounts.begin(), state.mounts.end(),
                     [](const auto& mount) { return mount->live(); });
}

void showWaits(CasterState& state) {
  bool sourceWanted = std::none_of(state.mounts.begin(), state.mounts.end(),
                                   [](const auto& mount) { return mount->live(); });
  // The shown flag turns a lasting state into one line: repeated calls during the same wait stay
  // silent, and a live source clears the flag, so the next loss is reported again.
  if (sourceWanted && !state.sourceWaitShown)
    state.console.report(lineEvent(EventKind::waitingForSource, "waitting sources connected\n"));
  state.sourceWaitShown = sourceWanted;

  // While no source is live this is false, which also clears the rover flag.
  bool roverWanted = !sourceWanted && state.rovers.empty();
  if (roverWanted && !state.clientWaitShown)
    state.console.report(lineEvent(EventKind::waitingForRover, "waitting clients connected\n"));
  state.clientWaitShown = roverWanted;
  // Rovers are taken only while there is a stream for them; until then
  // they wait in the listen queue.
  const unsigned want = roversWelcome(state) ? kWantRead : 0;
  for (const auto* sockets : {&state.listeners.clients, &state.listeners.tlsClients})
    for (SocketHandle listener : *sockets) state.loop.setWant(listener, want);
  reportServiceStatus(state);
}

}  // namespace corvanel
