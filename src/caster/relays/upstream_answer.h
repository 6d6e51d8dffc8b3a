// Inside the relays only: what the upstream's answer becomes. Its stream
// makes the mountpoint live and its bytes go out like a base's; its table
// gives the mountpoint's record. These steps only take what came: what to do
// next (the stall check, a retry, the next connection) is the connection
// steps' (relay_connection.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "protocol/upstream_caster.h"

namespace corvanel {

struct CasterState;
struct Mount;
struct RelayLink;

// "upstream HOST:PORT/MOUNT", as the lines name it: never its credentials.
std::string upstreamShown(const RelayLink& link);

// The answer said the stream follows: the mountpoint is the upstream's from
// now on (its line says so, once or after a failure). What came behind the
// answer's header is returned, the stream's first bytes.
std::string startStream(CasterState& state, Mount& mount, const UpstreamAnswer& answer);

// Stream bytes as received: chunks decoded in place, then the mountpoint's
// like a base's. What ended the stream, if anything did.
std::optional<std::string> feedStream(CasterState& state, Mount& mount, char* bytes,
                                      std::size_t size);

// The upstream's STR record for the mountpoint, from its table as read.
void takeTable(Mount& mount);

}  // namespace corvanel
