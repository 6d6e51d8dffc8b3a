#include "caster/listeners.h"

#include <algorithm>

#include <string>

namespace corvanel {

namespace {

const char* const kAnyIpv4 = "0.0.0.0";

// The console lines of a failed start keep their historical wording, which
// names neither the port nor the cause; this line on standard error tells
// the operator both (a port held by another program, a missing permission).
void reportFailure(std::ostream& errors, const std::string& what, int error) {
  errors << "corvanel: " << what << ": " << socketErrorText(error)
         << std::endl;
}

// The operator's text as it can be shown on one line of standard error.
std::string printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return shown;
}

// The bind addresses, each read once; where they are only the historical
// "all IPv4 addresses", the console and standard error say what they
// always said.
struct BindPlan {
  std::vector<SocketAddress> addresses;
  bool historical = true;
  // An IPv6 "::" takes IPv4 too, unless IPv4 addresses are bound as well:
  // both would claim the same port on 0.0.0.0.
  bool dualStack = true;
};

std::optional<BindPlan> planBinds(const CasterSettings& settings,
                                  std::ostream& errors) {
  std::vector<std::string> texts = settings.bindAddresses;
  if (texts.empty()) texts.push_back(kAnyIpv4);
  BindPlan plan;
  plan.historical = texts.size() == 1 && texts[0] == kAnyIpv4;
  for (const std::string& text : texts) {
    std::optional<SocketAddress> address = parseAddress(text);
    if (!address) {
      errors << "corvanel: bind address \"" << printable(text)
             << "\" is not a numeric IPv4 or IPv6 address" << std::endl;
      return std::nullopt;
    }
    if (!isIpv6(*address)) plan.dualStack = false;
    plan.addresses.push_back(*address);
  }
  return plan;
}

std::string placeName(const BindPlan& plan, const SocketAddress& address,
                      std::uint16_t port) {
  std::string name = "port " + std::to_string(port);
  if (!plan.historical) name += " on " + addressText(address);
  return name;
}

// One socket per address; the console line and the status of a failure.
std::optional<int> openSide(const BindPlan& plan, std::uint16_t port,
                            const char* failureLine, Console& console,
                            std::ostream& errors,
                            std::vector<SocketHandle>& sockets) {
  for (const SocketAddress& address : plan.addresses) {
    SocketHandle handle = openTcpSocketFor(address);
    if (handle == kInvalidSocket) {
      int error = lastSocketError();
      console.report(lineEvent(EventKind::startFailed, failureLine));
      reportFailure(errors, placeName(plan, address, port), error);
      return -1;
    }
    sockets.push_back(handle);
  }
  return std::nullopt;
}

void announceSide(const BindPlan& plan, const char* side, std::uint16_t port,
                  Console& console) {
  const std::string start = std::string(side) + " listening on ";
  if (plan.historical) {
    console.report(lineEvent(EventKind::banner, start + "port " + std::to_string(port)));
    return;
  }
  for (const SocketAddress& address : plan.addresses)
    console.report(lineEvent(EventKind::banner, start + endpointText(address, port)));
}

// Binds every socket of a side. With port 0 the first gets one from the
// system and the others share it, so a client may use any address.
bool bindSide(const BindPlan& plan, std::uint16_t port,
              const std::vector<SocketHandle>& sockets, std::ostream& errors) {
  bool bound = true;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const SocketAddress& address = plan.addresses[i];
    allowQuickRebind(sockets[i]);
    if (isIpv6(address)) setDualStack(sockets[i], plan.dualStack);
    if (!bindTo(sockets[i], address, port)) {
      reportFailure(errors, placeName(plan, address, port), lastSocketError());
      bound = false;
    } else if (port == 0) {
      port = localPort(sockets[i]);
    }
  }
  return bound;
}

bool listenSide(const BindPlan& plan, std::uint16_t port, int backlog,
                const std::vector<SocketHandle>& sockets, std::ostream& errors) {
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (!listenOn(sockets[i], backlog)) {
      reportFailure(errors, placeName(plan, plan.addresses[i], port),
                    lastSocketError());
      return false;
    }
  }
  return true;
}

// A TLS side, opened once the plain ones listen: it has no historical
// console lines of its own, so one line tells of it either way.
std::optional<int> openTlsSide(const BindPlan& plan, std::uint16_t port,
                               const char* side, const CasterSettings& settings,
                               Console& console, std::ostream& errors,
                               std::vector<SocketHandle>& sockets) {
  if (port == 0) return std::nullopt;
  for (const SocketAddress& address : plan.addresses) {
    SocketHandle handle = openTcpSocketFor(address);
    if (handle == kInvalidSocket) {
      reportFailure(errors, placeName(plan, address, port), lastSocketError());
      console.report(lineEvent(EventKind::startFailed, std::string(side) + " TLS listen error !"));
      return -1;
    }
    sockets.push_back(handle);
  }
  if (!bindSide(plan, port, sockets, errors) ||
      !listenSide(plan, port, settings.listenBacklog, sockets, errors)) {
    console.report(lineEvent(EventKind::startFailed, std::string(side) + " TLS listen error !"));
    return -1;
  }
  announceSide(plan, (std::string(side) + " TLS").c_str(), port, console);
  return std::nullopt;
}

// "one source, up to 40 rovers", or with declared mountpoints their names:
// "3 mountpoints (FARM, FIELD, NEAR), up to 40 rovers".
std::string bannerTitle(const CasterSettings& settings, const BannerLimits& limits) {
  const std::string title = "Corvanel NTRIP caster - ";
  const std::string rovers = servesOneRover(settings)
                                 ? std::string("one rover")
                                 : "up to " + std::to_string(settings.maxClients) + " rovers";
  if (limits.mountpoints.empty()) return title + "one source, " + rovers;
  // A caster of hundreds of mountpoints keeps one readable line.
  constexpr std::size_t kMostNamed = 8;
  const std::size_t count = limits.mountpoints.size();
  std::string names;
  for (std::size_t i = 0; i < count && i < kMostNamed; ++i)
    names += (i == 0 ? "" : ", ") + limits.mountpoints[i];
  if (count > kMostNamed) names += " and " + std::to_string(count - kMostNamed) + " more";
  return title + std::to_string(count) + (count == 1 ? " mountpoint (" : " mountpoints (") +
         names + "), " + rovers;
}

}  // namespace

std::optional<int> openListeners(const CasterSettings& settings,
                                 const BannerLimits& limits, Console& console,
                                 std::ostream& errors, ListenerSet& listeners) {
  if (int error = startSockets(); error != 0) {
    console.report(lineEvent(EventKind::startFailed, "WSAStartup() error!"));
    reportFailure(errors, "socket layer", error);
    return -1;
  }
  std::optional<BindPlan> plan = planBinds(settings, errors);
  if (!plan) return -1;
  if (auto failed = openSide(*plan, settings.sourcePort, "socketM error !",
                             console, errors, listeners.sources))
    return failed;
  if (auto failed = openSide(*plan, settings.clientPort, "socketS error !",
                             console, errors, listeners.clients))
    return failed;

  // What this caster is set to serve: one rover by default, more when asked.
  console.report(lineEvent(EventKind::banner, bannerTitle(settings, limits)));
  console.report(lineEvent(EventKind::banner, "Corvanel Version 0.1.1 Initializing..."));
  console.report(lineEvent(EventKind::banner, "Corvanel Version 0.1.1 Starting"));
  announceSide(*plan, "Source", settings.sourcePort, console);
  announceSide(*plan, "Clients", settings.clientPort, console);
  console.report(lineEvent(EventKind::banner,
                           "Server limits: " + std::to_string(settings.maxClients) +
                               " clients, " + std::to_string(limits.clientsPerSource) +
                               " clients per source, " + std::to_string(limits.sources) +
                               " sources "));

  bool boundM = bindSide(*plan, settings.sourcePort, listeners.sources, errors);
  if (!boundM) console.report(lineEvent(EventKind::bindFailed, "M bind error !"));
  bool boundS = bindSide(*plan, settings.clientPort, listeners.clients, errors);
  if (!boundS) console.report(lineEvent(EventKind::bindFailed, "S bind error !"));

  // BSD sockets would listen on an unbound socket at a port the system
  // picks; a side that failed to bind fails here instead, as under Winsock.
  const int backlog = listenBacklogFor(settings);
  if (!boundM || !listenSide(*plan, settings.sourcePort, backlog,
                             listeners.sources, errors)) {
    console.report(lineEvent(EventKind::startFailed, "listen M error !"));
    return -1;
  }
  if (!boundS || !listenSide(*plan, settings.clientPort, backlog,
                             listeners.clients, errors)) {
    console.report(lineEvent(EventKind::startFailed, "listen S error !"));
    return -1;
  }
  if (auto failed = openTlsSide(*plan, settings.tlsSourcePort, "Source", settings,
                                console, errors, listeners.tlsSources))
    return failed;
  if (auto failed = openTlsSide(*plan, settings.tlsClientPort, "Clients", settings,
                                console, errors, listeners.tlsClients))
    return failed;
  // Without it (no descriptor even now), a caster out of descriptors
  // pauses its accepts instead.
  listeners.spare = openTcpSocket();
  return std::nullopt;
}

int listenBacklogFor(const CasterSettings& settings) {
  // More rovers than the backlog asked for each get a place in it; a
  // max_clients of 0 is refused before this.
  if (servesOneRover(settings)) return settings.listenBacklog;
  // The system lowers it to its own maximum.
  constexpr std::size_t kMostAsked = 65535;
  return static_cast<int>(std::min(
      kMostAsked,
      std::max(static_cast<std::size_t>(settings.listenBacklog), settings.maxClients)));
}

void closeListeners(ListenerSet& listeners) {
  for (auto* side : {&listeners.sources, &listeners.clients, &listeners.tlsSources,
                     &listeners.tlsClients}) {
    for (SocketHandle handle : *side) closeSocket(handle);
    side->clear();
  }
  closeSocket(listeners.spare);
  listeners.spare = kInvalidSocket;
}

}  // namespace corvanel
