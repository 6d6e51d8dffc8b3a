// The logged-in peers: who is the source and who the rover, who replaces
// whom, and what each is answered when it starts. The bytes between them
// are stream.h's.
#pragma once

#include <string>

#include "net/net.h"

namespace corvanel {

struct CasterState;
struct SourceLogin;

// Makes it the source at once when there is none or the current one has
// gone quiet; otherwise it waits, unanswered, until it may take over or its
// deadline passes. It is answered (ICY, or HTTP/1.1 for a 2.0 upload) when
// it becomes the source.
void offerSource(CasterState& state, SourceLogin login);

// Makes the connection the rover, closing the one that was there: a rover
// that logs in again is almost always the same device on a new link. A 2.0
// rover is answered with an HTTP/1.1 response, a 1.0 rover with ICY.
// who names it in the operator's log (see loginDescription).
void adoptRover(CasterState& state, SocketHandle handle, bool ntrip2,
                std::string who = {});

// Closes the source or the rover, with the console line that says why; a
// source waiting to take over does so at once.
void dropSource(CasterState& state, const std::string& line);
void dropRover(CasterState& state, const std::string& line);

// Writes the "waitting ... connected" line of a side that has just started
// waiting for its peer, and accepts rovers only while a source is there.
void showWaits(CasterState& state);

}  // namespace corvanel
