// The two listening endpoints: the source side and the client side.
#pragma once

#include <optional>

#include "console.h"
#include "net.h"
#include "settings.h"

namespace corvanel {

struct ListenerSet {
  SocketHandle socketM = kInvalidSocket;  // source side
  SocketHandle socketS = kInvalidSocket;  // client side
};

// Starts the socket layer, writes the banner and opens both listeners.
// Either fills listeners and returns nothing, or returns the exit status
// the process ends with, its message already written.
std::optional<int> openListeners(const CasterSettings& settings,
                                 Console& console, ListenerSet& listeners);

}  // namespace corvanel
