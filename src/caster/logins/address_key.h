// What the login turns count per peer: its IPv4 address, or the /64 of its
// IPv6 address (one subscriber's network gets a whole /64, so counting
// single IPv6 addresses would give a guesser billions of them). Pure.
#pragma once

#include <string>
#include <string_view>

namespace corvanel {

// The key of a peer address as the socket layer writes it: "a.b.c.d:port",
// "[v6]:port", or either without the port. An IPv4 address mapped into
// IPv6 (::ffff:a.b.c.d) counts as that IPv4 address; an IPv6 zone
// ("%eth0") is dropped. Text that is neither is its own key, so peers
// whose address cannot be read ("unknown") share one.
std::string addressKey(std::string_view peerAddress);

}  // namespace corvanel
