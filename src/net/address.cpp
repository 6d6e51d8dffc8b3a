// Addresses in text and in the socket layer's form. Winsock and BSD sockets
// share these calls; only the headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cctype>
#include <cstring>

#include "net/address_raw.h"
#include "net/net.h"

namespace corvanel {
namespace {

// Converts addresses between text, the platform's sockaddr structures and the byte buffer of
// SocketAddress. Text comes in through parseAddress and raw structures through socketAddressFrom;
// the readers then look at the family stored in the bytes to choose between the IPv4 and IPv6
// layout. The bytes are moved with memcpy into a local structure of the right type, so no access
// depends on the buffer's declared type. A family that is neither of the two yields "unknown" as
// text and 0 as port.
static_assert(sizeof(sockaddr_in6) <= sizeof(SocketAddress::bytes),
              "an IPv6 socket address fits");
static_assert(sizeof(sockaddr_in) <= sizeof(SocketAddress::bytes),
              "an IPv4 socket address fits");

// The size is not checked here; the assertions above cover the two structures this is used with,
// and a further type needs its own.
template <typename Raw>
SocketAddress wrap(const Raw& raw, std::size_t size) {
  SocketAddress address;
  std::memcpy(address.bytes, &raw, size);
  address.size = static_cast<std::uint32_t>(size);
  return address;
}

// The family sits at the same place in each sockaddr type, so the short generic structure is
// enough to read it.
unsigned familyOf(const SocketAddress& address) {
  sockaddr raw{};
  std::memcpy(&raw, address.bytes, sizeof raw);
  return raw.sa_family;
}

// An IPv4 peer of a dual-stack listener arrives as ::ffff:a.b.c.d.
bool isV4Mapped(const in6_addr& address) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(&address, prefix, sizeof prefix) == 0;
}

std::string ipv4Text(const void* address) {
  char text[INET_ADDRSTRLEN] = {};
  // inet_ntop takes a non-const pointer on older Winsock headers.
  if (!::inet_ntop(AF_INET, const_cast<void*>(address), text, sizeof text))
    return "unknown";
  return text;
}

std::string ipv6Text(const sockaddr_in6& raw) {
  if (isV4Mapped(raw.sin6_addr)) return ipv4Text(&raw.sin6_addr.s6_addr[12]);
  // getnameinfo names a link-local address's interface (fe80::1%eth0),
  // which inet_ntop leaves out.
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&raw), sizeof raw, text,
                    sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return "unknown";
  return text;
}

// Only what an IPv6 address can hold: Winsock's getaddrinfo would also take
// "[::1]:1102", and each system has its own leniencies.
bool mayBeIpv6(const std::string& text) {
  // Without a '%' this is npos, so each index lies before it and the whole text must pass the
  // address rule.
  const std::size_t scope = text.find('%');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool allowed = i < scope ? std::isxdigit(c) || c == ':' || c == '.'
                                   : i == scope || std::isalnum(c) || c == '-' ||
                                         c == '_' || c == '.';
    if (!allowed) return false;
  }
  // Refuses an empty interface name: "fe80::1%" has its '%' at 7 and a size of 8. Without a '%',
  // npos differs from the last index of a non-empty text.
  return scope != text.size() - 1;
}

}  // namespace

std::optional<SocketAddress> parseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string copy(text);
  // An embedded NUL would end c_str() early, and the calls below would accept the part before it
  // as the whole address.
  if (copy.empty() || copy.find('\0') != std::string::npos) return std::nullopt;
  if (copy.find(':') == std::string::npos) {
    // inet_pton takes dotted quads only: getaddrinfo would also read "127.1"
    // or "0x7f.0.0.1", which are more likely typing mistakes than intent.
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    if (::inet_pton(AF_INET, copy.c_str(), &raw.sin_addr) != 1) return std::nullopt;
    return wrap(raw, sizeof raw);
  }
  if (!mayBeIpv6(copy)) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes getaddrinfo fail on a name instead of asking a resolver.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(copy.c_str(), nullptr, &hints, &found) != 0 || !found)
    return std::nullopt;
  std::optional<SocketAddress> result;
  if (found->ai_family == AF_INET6 && found->ai_addrlen <= sizeof(sockaddr_in6)) {
    sockaddr_in6 raw{};
    std::memcpy(&raw, found->ai_addr, found->ai_addrlen);
    // A parsed address carries port 0; the port is put in later by withPort.
    raw.sin6_port = 0;
    result = wrap(raw, sizeof raw);
  }
  ::freeaddrinfo(found);
  return result;
}

bool isIpv6(const SocketAddress& address) { return familyOf(address) == AF_INET6; }

std::string addressText(const SocketAddress& address) {
  if (isIpv6(address)) {
    sockaddr_in6 raw{};
    std::memcpy(&raw, address.bytes, sizeof raw);
    return ipv6Text(raw);
  }
  if (familyOf(address) == AF_INET) {
    sockaddr_in raw{};
    std::memcpy(&raw, address.bytes, sizeof raw);
    return ipv4Text(&raw.sin_addr);
  }
  return "unknown";
}

std::string endpointText(const SocketAddress& address, std::uint16_t port) {
  const std::string host = addressText(address);
  if (host == "unknown") return host;
  const std::string portText = ":" + std::to_string(port);
  // A colon can only come from IPv6 text, where brackets keep the port apart from the address. A
  // mapped address is already dotted here and gets none.
  if (host.find(':') != std::string::npos) return "[" + host + "]" + portText;
  return host + portText;
}

SocketAddress socketAddressFrom(const void* raw, std::size_t size) {
  SocketAddress address;
  // Callers may pass the length of a larger sockaddr_storage; anything past the 28 bytes is cut
  // off, and size records what was kept.
  if (size > sizeof address.bytes) size = sizeof address.bytes;
  std::memcpy(address.bytes, raw, size);
  address.size = static_cast<std::uint32_t>(size);
  return address;
}

std::uint16_t portOf(const SocketAddress& address) {
  if (isIpv6(address)) {
    sockaddr_in6 raw{};
    std::memcpy(&raw, address.bytes, sizeof raw);
    return ntohs(raw.sin6_port);
  }
  if (familyOf(address) == AF_INET) {
    sockaddr_in raw{};
    std::memcpy(&raw, address.bytes, sizeof raw);
    return ntohs(raw.sin_port);
  }
  return 0;
}

// Works on its own copy, so the caller's address keeps its port. An address of another family
// comes back unchanged.
SocketAddress withPort(SocketAddress address, std::uint16_t port) {
  if (isIpv6(address)) {
    sockaddr_in6 raw{};
    std::memcpy(&raw, address.bytes, sizeof raw);
    raw.sin6_port = htons(port);
    std::memcpy(address.bytes, &raw, sizeof raw);
  } else if (familyOf(address) == AF_INET) {
    sockaddr_in raw{};
    std::memcpy(&raw, address.bytes, sizeof raw);
    raw.sin_port = htons(port);
    std::memcpy(address.bytes, &raw, sizeof raw);
  }
  return address;
}

std::string endpointOf(const SocketAddress& address) {
  return endpointText(address, portOf(address));
}

}  // namespace corvanel
