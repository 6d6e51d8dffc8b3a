// The bytes between the peers: the source's body, read and (when it comes
// in HTTP chunks) decoded in place, then relayed to every rover or kept for
// the next one; each rover's queue; what rovers send upstream. Each handler
// does one step and never waits on any peer.
#pragma once

#include <cstddef>
#include <string>

namespace corvanel {

struct CasterState;
struct Mount;
struct Rover;

// Receives from the source while it has data, a few times at most, its
// stream bytes relayed: one line per receive, one send per rover per wake.
void onSourceReadable(CasterState& state, Mount& mount);

// Bytes of the source's body as it sent them, from its request on:
// decoded in place when chunked, then relayed or kept. The body's end or a
// malformed chunk drops the source.
void takeSourceBody(CasterState& state, Mount& mount, char* bytes, std::size_t size);

// Stream bytes for every rover of the mountpoint, with one "Bandwidth size"
// line.
void forwardChunk(CasterState& state, Mount& mount, const char* data,
                  std::size_t size);

// Hands bytes to one rover: straight to its socket while nothing waits
// before them, else behind what is queued. False when the rover was dropped
// (its record is gone then).
bool sendToRover(CasterState& state, Rover& rover, const char* data,
                 std::size_t size);

// The rover has room again, or sent something upstream, or went.
void onRoverReady(CasterState& state, Rover& rover, unsigned ready);

// Upstream bytes the rover sent (position reports, usually), the bytes it
// sent behind its login request included. False when it was dropped for
// sending far more than position reports need.
bool takeRoverBytes(CasterState& state, Rover& rover, const char* data,
                  std::size_t size);

// Whether a full rover queue may hold the mountpoint's source back rather
// than drop the rover: only in a caster for one rover, where the stream has
// no one else to serve, and only while the stream is not recorded: a
// recording must go on whatever the rover does. A caster for several drops
// a rover that cannot keep up, even while it is the only one logged in: a
// stuck rover must never make a healthy base look stalled.
bool sourceMayWaitForRover(const CasterState& state, const Mount& mount);

// The source is held back only while sourceMayWaitForRover and the rover's
// queue is full, so a bulk transfer to the one rover loses nothing.
void updateSourcePause(CasterState& state, Mount& mount);

// "source connection error: TEXT" and the like, for the last socket error
// or the one given.
std::string connectionErrorLine(const char* who);
std::string connectionErrorLine(const char* who, int error);

}  // namespace corvanel
