// The steady state: the source's stream, chunk by chunk, to the rover.
#pragma once

namespace corvanel {

struct CasterState;

enum class RelayEnd { sourceGone, roverGone, stopped };

// Forwards until one side goes (that side is closed and logged) or the
// caster is asked to stop.
RelayEnd relayStream(CasterState& state);

}  // namespace corvanel
