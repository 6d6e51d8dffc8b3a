// A mountpoint's source: who it is, who waits to take over and when, and
// its body read (decoded in place when it comes in HTTP chunks), counted,
// recorded and fanned out, or kept for the next rover.
#pragma once

#include <cstddef>
#include <string>

#include "caster/console/events.h"

namespace corvanel {

struct CasterState;
struct Mount;
struct SourceLogin;

// Makes it its mountpoint's source at once when there is none or the
// current one has gone quiet; otherwise it waits, unanswered, until it may
// take over or its deadline passes. It is answered (ICY, or HTTP/1.1 for a
// 2.0 upload) when it becomes the source.
void offerSource(CasterState& state, SourceLogin login);

// Closes the source with the event that says why; a source waiting to take
// over does so at once.
void dropSource(CasterState& state, Mount& mount, const Event& why);

// Drops a mountpoint's source and the sources waiting to take over, with
// the event; its rovers stay for the next source.
void closeSources(CasterState& state, Mount& mount, const Event& why);

// Receives from the source while it has data, a few times at most, its
// stream bytes fanned out: one line per receive, one send per rover per
// wake.
void onSourceReadable(CasterState& state, Mount& mount);

// Bytes of the source's body as it sent them, from its request on:
// decoded in place when chunked, then fanned out or kept. The body's end or
// a malformed chunk drops the source.
void takeSourceBody(CasterState& state, Mount& mount, char* bytes, std::size_t size);

// A new base, or none: what a new rover starts with is forgotten.
void resetStreamStart(CasterState& state, Mount& mount);

// The first bytes of a rover that joins an RTCM stream, where the caster
// may serve several rovers: the base's station messages, its whole frames
// of the last second and the frame under way. Empty otherwise: the rover
// gets the backlog, if any, as before.
std::string roverStart(CasterState& state, Mount& mount);

// Stream bytes that are already the stream (a relayed mountpoint's, the
// backlog a new rover gets) for every rover, with one "Bandwidth size" line.
void forwardChunk(CasterState& state, Mount& mount, const char* data,
                  std::size_t size);

}  // namespace corvanel
