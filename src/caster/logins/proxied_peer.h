// Connections passed on by a trusted balancer (trusted_proxies): each
// begins with a PROXY protocol header (protocol/proxy/proxy_header.h) naming the
// peer, whose address the login then carries everywhere, turns and budgets
// included. From any other address such a header is refused as a
// malformed login.
#pragma once

#include <string_view>

#include "caster/logins/login_side.h"

namespace corvanel {

// Whether the address is one of trusted_proxies.
bool fromTrustedProxy(const CasterSettings& settings, std::string_view address);

// Reads the header of a connection from a trusted balancer, only its bytes.
// True once it is read and the connection carries the peer's address (its
// TLS session then started, on a TLS port); false while it waits for more,
// or when the connection was closed: no header, or a malformed one.
bool takeProxyHeader(CasterState& state, const Side& side, LoginConnection* connection);

// A connection not from a trusted balancer whose first bytes are a PROXY
// header: refused as a failed login and closed. True when it was.
bool refusedProxyHeader(CasterState& state, const Side& side, LoginConnection* connection,
                        std::string_view firstBytes);

}  // namespace corvanel
