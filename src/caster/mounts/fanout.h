// A mountpoint's stream on its way out: one chunk to every rover, each
// rover's queue for what its socket cannot take yet, what a rover sends
// back, and a rover's drop. Each handler does one step and never waits on
// any peer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "caster/console/events.h"

namespace corvanel {

struct CasterState;
struct Mount;
struct Rover;

// Stream bytes for every rover of the mountpoint. The rovers whose queue
// is empty are sent to together (on Linux one system call for a few
// hundred of them); the others queue the bytes.
void fanOut(CasterState& state, Mount& mount, const char* data, std::size_t size);

// Hands bytes to one rover: straight to its socket while nothing waits
// before them, else behind what is queued. False when the rover was dropped
// (its record is gone then).
bool sendToRover(CasterState& state, Rover& rover, const char* data,
                 std::size_t size);

// The rover has room again, or sent something, or went.
void onRoverReady(CasterState& state, Rover& rover, unsigned ready);

// Bytes the rover sent (position reports, usually), the bytes it sent
// behind its login request included. False when it was dropped for sending
// far more than position reports need.
bool takeRoverBytes(CasterState& state, Rover& rover, const char* data,
                    std::size_t size);

// Closes the rover with the event that says why; its record is gone
// afterwards. reason is the drop's kind as the metrics count it
// ("queue_full").
void dropRover(CasterState& state, Rover& rover, std::string_view reason, const Event& why);
// The rover's drop counted and kept for the page, without a line: the
// caller writes its own.
void noteRoverGone(CasterState& state, const Rover& rover, std::string_view reason,
                   const Event& why);
// Closes the rover's connection and forgets it, with no line.
void closeRover(CasterState& state, Rover& rover);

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
