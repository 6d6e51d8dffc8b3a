// The listening endpoints: the source side and the client side, each on
// every bind address.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

#include "caster/caster_settings.h"
#include "caster/console/console.h"
#include "net/net.h"

namespace corvanel {

struct ListenerSet {
  // One listener per bind address, in the order the addresses are given;
  // with the default bind, one each.
  std::vector<SocketHandle> sources;  // source side
  std::vector<SocketHandle> clients;  // client side
  // The TLS ports' listeners, on the same addresses; none unless set.
  std::vector<SocketHandle> tlsSources;
  std::vector<SocketHandle> tlsClients;
  // A descriptor held back for the moment none is left: closed, it lets
  // one waiting connection be accepted and closed at once, so the listener
  // does not stay ready with nothing the caster can do about it.
  SocketHandle spare = kInvalidSocket;
};

// What the banner's limits line names beside max_clients: the most rovers
// one mountpoint may have, and how many mountpoints there are.
struct BannerLimits {
  std::size_t clientsPerSource = 1;
  std::size_t sources = 1;
  // The declared and relayed mountpoints, which the first line names;
  // empty for the one unnamed mountpoint.
  std::vector<std::string> mountpoints;
};

// Starts the socket layer, writes the banner and opens the listeners.
// Either fills listeners and returns nothing, or returns the exit status
// the process ends with, its console lines already written. Every failure
// also gets a line on errors with the port and the system's reason
// ("corvanel: port 1102: Address already in use"); a bind address that is
// no numeric IPv4 or IPv6 address fails before anything is opened.
std::optional<int> openListeners(const CasterSettings& settings,
                                 const BannerLimits& limits, Console& console,
                                 std::ostream& errors, ListenerSet& listeners);

// Closes every listener and the spare.
void closeListeners(ListenerSet& listeners);

// The NTRIP listeners' backlog: the classic 5 fits one rover, but a fleet
// reconnecting at once (after an outage, a restart) needs room for each
// device, or the system drops their connection requests and they retry
// only seconds later. So with max_clients above 1, the larger of the two,
// as far as the system allows.
int listenBacklogFor(const CasterSettings& settings);

}  // namespace corvanel
