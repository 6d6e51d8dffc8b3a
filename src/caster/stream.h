// The bytes between the peers: the source's body, read and (when it comes
// in HTTP chunks) decoded in place, then relayed or kept for the next rover;
// the rover's queue; what the rover sends upstream. Each handler does one
// step and never waits on either peer.
#pragma once

#include <cstddef>
#include <string>

namespace corvanel {

struct CasterState;

// One receive from the source, its stream bytes relayed.
void onSourceReadable(CasterState& state);

// Bytes of the source's body as it sent them, from its request on:
// decoded in place when chunked, then relayed or kept. The body's end or a
// malformed chunk drops the source.
void takeSourceBody(CasterState& state, char* bytes, std::size_t size);

// Stream bytes for the rover, with their "Bandwidth size" line.
void forwardChunk(CasterState& state, const char* data, std::size_t size);

// Hands bytes to the rover: straight to its socket while nothing waits
// before them, else behind what is queued. False when the rover was dropped.
bool sendToRover(CasterState& state, const char* data, std::size_t size);

// The rover has room again, or sent something upstream, or went.
void onRoverReady(CasterState& state, unsigned ready);

// The source is not read while the rover's queue is full.
void setSourcePaused(CasterState& state, bool paused);

// "source connection error: TEXT" and the like, for the last socket error.
std::string connectionErrorLine(const char* who);

}  // namespace corvanel
