// What the caster does when the operator asks it to reload (SIGHUP,
// systemctl reload): it carries on serving either way.
#pragma once

namespace corvanel {

struct CasterState;

// Reads the clients file, the sources file and the mountpoint tables
// again. Added and changed accounts take effect at once; rovers logged in
// with an account that is gone or whose hash changed are dropped, and the
// mountpoints change as mounts.h's changeMounts says; every other peer
// streams on. A file or table that cannot be used leaves everything as it
// was and says why on standard error and the console.
void reloadRequested(CasterState& state);

}  // namespace corvanel
