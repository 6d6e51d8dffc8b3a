#include "caster/reload.h"

#include "caster/caster_state.h"

namespace corvanel {

// The rover accounts file is the one thing worth reading again; without
// one the request is only acknowledged, so the operator sees it arrived.
void reloadRequested(CasterState& state) {
  state.console.logLine(state.settings.clientsFile.empty()
                            ? "reload: no accounts file, nothing to reload"
                            : "reload: the accounts file is read at start only");
}

}  // namespace corvanel
