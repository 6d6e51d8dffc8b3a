// Inside the relays only: one upstream connection's steps, from the name
// lookup to the stream, its failures and the delays before the next try.
#pragma once

#include <string>

#include "net/loop/event_loop.h"
#include "net/resolver.h"

namespace corvanel {

struct CasterState;
struct Mount;

// Starts a connection unless one is under way, streaming or waiting to be
// tried again.
void connectUpstream(CasterState& state, Mount& mount);

// Closes the upstream on purpose (no rover wants it, the caster stops):
// no failure, no retry.
void closeUpstream(CasterState& state, Mount& mount);

// A lookup is back from the resolver.
void upstreamResolved(CasterState& state, const Resolver::Result& result);

// Sends bytes upstream behind what waits already (position reports).
void sendUpstream(CasterState& state, Mount& mount, const std::string& bytes);

// The single place where a connected upstream socket would start TLS:
// false, with why, when it cannot. This build has no TLS client yet, and
// start-up refuses https upstreams before any gets here.
bool startUpstreamTls(Mount& mount, std::string& why);

// In relay_positions.cpp: the stream has started; the position reports
// start with it.
void startPositionReports(CasterState& state, Mount& mount);

// In relays.cpp: the stream has started; rovers waiting for it come in.
void upstreamStreaming(CasterState& state, Mount& mount);

// In relays.cpp: a try failed and the next is at nextTry; rovers whose wait
// ends before it, or all of them after a refusal, are answered now.
void upstreamFailing(CasterState& state, Mount& mount, Clock::time_point nextTry);

}  // namespace corvanel
