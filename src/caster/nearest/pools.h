// Nearest-base pools: mountpoints with no base of their own whose rovers
// are each served the nearest live member, switched between two frames as
// they move or as members come and go (the choice itself is
// protocol/gnss/nearest_choice.h). The mountpoints reach it through
// PoolHooks.
#pragma once

namespace corvanel {

struct CasterState;
struct Mount;

// Sets the hooks and the once-a-second look at every pool rover when some
// mountpoints are pools.
void startPools(CasterState& state);

}  // namespace corvanel
