// IP addresses as text: read into bytes and written back, and the prefixes
// of a setting such as trusted_proxies. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// Dotted decimal, four parts, no leading sign or blanks.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text);
// RFC 4291 text: up to eight groups of hex, one "::" standing for the zero
// groups left out, the last 32 bits possibly in dotted IPv4 form.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text);

std::string ipv4Text(const std::uint8_t* bytes);
// RFC 5952: lower case, the longest run of two or more zero groups as "::";
// an IPv4 address mapped into IPv6 as that IPv4 address.
std::string ipv6Text(const std::uint8_t* bytes);

// The address without its port, brackets and zone: "a.b.c.d:port",
// "[v6]:port", or either without the port.
std::string_view hostPart(std::string_view address);

// "ADDR" or "ADDR/PREFIX"; an IPv4 prefix matches IPv4 peers and IPv4
// addresses mapped into IPv6.
struct AddressPrefix {
  bool ipv4 = true;
  std::array<std::uint8_t, 16> bytes{};
  int bits = 32;
};
std::optional<AddressPrefix> parseAddressPrefix(std::string_view text);
// Whether a peer address as the socket layer writes it lies in the prefix.
bool prefixContains(const AddressPrefix& prefix, std::string_view peerAddress);

}  // namespace corvanel
