// What the caster does when the operator asks it to reload (SIGHUP,
// systemctl reload): it carries on serving either way.
#pragma once

namespace corvanel {

struct CasterState;

// Runs on the caster's own thread, between two rounds of its loop.
void reloadRequested(CasterState& state);

}  // namespace corvanel
