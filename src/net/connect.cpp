// Socket-layer calls made of the platform's own ones, the same on every
// platform.
#include <optional>

#include "net/net.h"

namespace corvanel {

SocketHandle connectTcp(const char* address, std::uint16_t port) {
  std::optional<SocketAddress> parsed = parseAddress(address);
  if (!parsed) return kInvalidSocket;
  SocketHandle handle = openTcpSocketFor(*parsed);
  if (handle == kInvalidSocket) return kInvalidSocket;
  if (!connectSocket(handle, *parsed, port)) {
    closeSocket(handle);
    return kInvalidSocket;
  }
  return handle;
}

}  // namespace corvanel
