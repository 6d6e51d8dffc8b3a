// The logged-in peers: who is the source and who the rovers, who replaces
// whom, and what each is answered when it starts. The bytes between them
// are stream.h's.
#pragma once

#include <string>
#include <string_view>

#include "caster/accounts/client_accounts.h"
#include "caster/observation.h"
#include "net/net.h"

namespace corvanel {

struct CasterState;
struct Mount;
struct Rover;
struct RoverLogin;
struct SourceLogin;

// Makes it its mountpoint's source at once when there is none or the
// current one has gone quiet; otherwise it waits, unanswered, until it may take over or its
// deadline passes. It is answered (ICY, or HTTP/1.1 for a 2.0 upload) when
// it becomes the source.
void offerSource(CasterState& state, SourceLogin login);

// Admits the rover to its mountpoint while there are fewer than
// maxClients, and fewer than the mountpoint's own limit. At a limit it
// replaces the oldest connection of its own account there (a device that logs in
// again is almost always the same device on a new link), and is refused
// when its account has none: a 2.0 rover with a 503, a 1.0 rover by the
// close. An admitted 2.0 rover is answered with an HTTP/1.1 response, a
// 1.0 rover with ICY, then the source's recent bytes. firstBytes is what
// it sent behind its request.
void admitRover(CasterState& state, RoverLogin login, std::string_view firstBytes);

// Closes the source or a rover, with the event that says why; a source
// waiting to take over does so at once. The rover's record is gone
// afterwards.
void dropSource(CasterState& state, Mount& mount, const Event& why);
// reason is the rover drop's kind as the metrics count it ("queue_full").
void dropRover(CasterState& state, Rover& rover, std::string_view reason, const Event& why);

// Writes the "waitting ... connected" line of a side that has just started
// waiting for its peer, and accepts rovers only while there is a stream for
// them: with declared mountpoints, always (a rover of a mountpoint with no
// base is told so).
void showWaits(CasterState& state);

// Whether the rovers' listeners are being taken from.
bool roversWelcome(const CasterState& state);

// Drops a mountpoint's base, its waiting bases and its rovers, each with
// the event: a reload took the mountpoint away.
void closeMount(CasterState& state, Mount& mount, const Event& why);

// Drops a mountpoint's base and the bases waiting to take over, with the
// event; its rovers stay for the next base.
void closeSources(CasterState& state, Mount& mount, const Event& why);

}  // namespace corvanel
