#include "caster/listeners.h"

#include <string>

namespace corvanel {

namespace {

// The console lines of a failed start keep their historical wording, which
// names neither the port nor the cause; this line on standard error tells
// the operator both (a port held by another program, a missing permission).
void reportFailure(std::ostream& errors, const std::string& what, int error) {
  errors << "corvanel: " << what << ": " << socketErrorText(error)
         << std::endl;
}

std::string portName(std::uint16_t port) {
  return "port " + std::to_string(port);
}

}  // namespace

std::optional<int> openListeners(const CasterSettings& settings,
                                 Console& console, std::ostream& errors,
                                 ListenerSet& listeners) {
  if (int error = startSockets(); error != 0) {
    console.logLine("WSAStartup() error!");
    reportFailure(errors, "socket layer", error);
    return -1;
  }
  listeners.socketM = openTcpSocket();
  if (listeners.socketM == kInvalidSocket) {
    int error = lastSocketError();
    console.logLine("socketM error !");
    reportFailure(errors, portName(settings.sourcePort), error);
    return -1;
  }
  listeners.socketS = openTcpSocket();
  if (listeners.socketS == kInvalidSocket) {
    int error = lastSocketError();
    console.logLine("socketS error !");
    reportFailure(errors, portName(settings.clientPort), error);
    return -1;
  }

  console.logLine("Corvanel NTRIP caster - one source, one rover");
  console.logLine("Corvanel Version 0.1.1 Initializing...");
  console.logLine("Corvanel Version 0.1.1 Starting");
  console.logLine("Source listening on port 1102");
  console.logLine("Clients listening on port 1103");
  const std::string clients = std::to_string(settings.maxClients);
  console.logLine("Server limits: " + clients + " clients, " + clients +
                  " clients per source, 1 sources ");

  allowQuickRebind(listeners.socketM);
  allowQuickRebind(listeners.socketS);
  bool boundM = bindAnyIpv4(listeners.socketM, settings.sourcePort);
  if (!boundM) {
    reportFailure(errors, portName(settings.sourcePort), lastSocketError());
    console.logBare("M bind error !");
  }
  bool boundS = bindAnyIpv4(listeners.socketS, settings.clientPort);
  if (!boundS) {
    reportFailure(errors, portName(settings.clientPort), lastSocketError());
    console.logBare("S bind error !");
  }

  // BSD sockets would listen on an unbound socket at a port the system
  // picks; a side that failed to bind fails here instead, as under Winsock.
  if (!boundM || !listenOn(listeners.socketM, settings.listenBacklog)) {
    if (boundM)
      reportFailure(errors, portName(settings.sourcePort), lastSocketError());
    console.logLine("listen M error !");
    return -1;
  }
  if (!boundS || !listenOn(listeners.socketS, settings.listenBacklog)) {
    if (boundS)
      reportFailure(errors, portName(settings.clientPort), lastSocketError());
    console.logLine("listen S error !");
    return -1;
  }
  return std::nullopt;
}

}  // namespace corvanel
