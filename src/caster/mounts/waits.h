// Whom the caster waits for: the "waitting ... connected" line of a side
// that has just started waiting for its peer, and whether rovers are taken
// from the listeners at all.
#pragma once

namespace corvanel {

struct CasterState;

// Writes the line of a side that has just started waiting, and accepts
// rovers only while there is a stream for them: with declared mountpoints,
// always (a rover of a mountpoint with no base is told so).
void showWaits(CasterState& state);

// Whether the rovers' listeners are being taken from.
bool roversWelcome(const CasterState& state);

}  // namespace corvanel
