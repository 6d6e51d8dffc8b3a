// What the caster does when the operator asks it to reload (SIGHUP,
// systemctl reload): it carries on serving either way.
#pragma once

namespace corvanel {

struct CasterState;

// Reads the clients file again. Added and changed accounts take effect at
// once; rovers logged in with an account that is gone or whose hash
// changed are dropped, every other rover streams on. A file that cannot be
// used leaves the accounts as they were and says why on standard error and
// the console.
void reloadRequested(CasterState& state);

}  // namespace corvanel
