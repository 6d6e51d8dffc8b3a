// The two listening endpoints: the source side and the client side.
#pragma once

#include <optional>
#include <ostream>

#include "caster/caster_settings.h"
#include "caster/console.h"
#include "net/net.h"

namespace corvanel {

struct ListenerSet {
  SocketHandle socketM = kInvalidSocket;  // source side
  SocketHandle socketS = kInvalidSocket;  // client side
};

// Starts the socket layer, writes the banner and opens both listeners.
// Either fills listeners and returns nothing, or returns the exit status
// the process ends with, its console lines already written. Every failure
// also gets a line on errors with the port and the system's reason
// ("corvanel: port 1102: Address already in use").
std::optional<int> openListeners(const CasterSettings& settings,
                                 Console& console, std::ostream& errors,
                                 ListenerSet& listeners);

}  // namespace corvanel
