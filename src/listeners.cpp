/*
 * Brings up the socket layer, creates both sockets, then binds and listens on them, source side
 * first. An empty result means both sides are listening; a value, 0 included, is an exit status. A
 * failure before the banner gives 0, one after it -1.
 */
#include "listeners.h"

namespace corvanel {

std::optional<int> openListeners(const CasterSettings& settings,
                                 Console& console, ListenerSet& listeners) {
  if (startSockets() != 0) {
    console.logLine("WSAStartup() error!");
    return 0;
  }
  listeners.socketM = openTcpSocket();
  if (listeners.socketM == kInvalidSocket) {
    console.logLine("socketM error !");
    return 0;
  }
  listeners.socketS = openTcpSocket();
  if (listeners.socketS == kInvalidSocket) {
    console.logLine("socketS error !");
    return 0;
  }

  console.logLine("Corvanel NTRIP caster - one source, one rover");
  console.logLine("Corvanel Version 0.1.1 Initializing...");
  console.logLine("Corvanel Version 0.1.1 Starting");
  console.logLine("Source listening on port 1102");
  console.logLine("Clients listening on port 1103");
  console.logLine("Server limits: 1 clients, 1 clients per source, 1 sources ");

  // Set before the binds, since address reuse is checked when a port is bound.
  allowQuickRebind(listeners.socketM);
  allowQuickRebind(listeners.socketS);
  limitSegmentSize(listeners.socketS, settings.roverSegmentBytes);
  bool boundM = bindAnyIpv4(listeners.socketM, settings.sourcePort);
  // No return yet: the client port is still tried. With no newline here, a failure of this bind
  // alone prints "M bind error !listen M error !" as one line.
  if (!boundM) console.logBare("M bind error !");
  bool boundS = bindAnyIpv4(listeners.socketS, settings.clientPort);
  if (!boundS) console.logBare("S bind error !");

  // BSD sockets would listen on an unbound socket at a port the system
  // picks; a side that failed to bind fails here instead, as under Winsock.
  if (!boundM || !listenOn(listeners.socketM, settings.listenBacklog)) {
    console.logLine("listen M error !");
    return -1;
  }
  if (!boundS || !listenOn(listeners.socketS, settings.listenBacklog)) {
    console.logLine("listen S error !");
    return -1;
  }
  return std::nullopt;
}

}  // namespace corvanel
