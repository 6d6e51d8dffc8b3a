// Between the socket layer's files only: a SocketAddress as the platform's
// calls fill and take it, port included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/net.h"

namespace corvanel {

// Copies what getpeername or getsockname wrote.
SocketAddress socketAddressFrom(const void* raw, std::size_t size);
std::uint16_t portOf(const SocketAddress& address);
SocketAddress withPort(SocketAddress address, std::uint16_t port);
// endpointText with the address's own port.
std::string endpointOf(const SocketAddress& address);

}  // namespace corvanel
