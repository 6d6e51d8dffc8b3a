// The logged-in peers and the stream between them: who is the source and
// who the rover, who replaces whom, and the source's bytes to the rover,
// chunk by chunk, without ever waiting on either.
#pragma once

#include <string>

#include "net.h"

namespace corvanel {

struct CasterState;

// A source whose login passed.
struct SourceLogin {
  SocketHandle handle;
  std::string address;
  std::string mountpoint;
  std::string strHeader;
  std::string firstBytes;  // what came behind its request: its stream's start
  Clock::time_point deadline;  // of its login, should it have to wait
};

// Makes it the source at once when there is none or the current one has
// gone quiet; otherwise it waits, unanswered, until it may take over or its
// deadline passes.
void offerSource(CasterState& state, SourceLogin login);

// Makes the connection the rover, closing the one that was there: a rover
// that logs in again is almost always the same device on a new link.
void adoptRover(CasterState& state, SocketHandle handle);

// Writes the "waitting ... connected" line of a side that has just started
// waiting for its peer, and accepts rovers only while a source is there.
void showWaits(CasterState& state);

}  // namespace corvanel
