/*
 * Reduces a peer's address text to the string its logins are counted under, trying IPv4 first,
 * then IPv6, then keeping the text whole.
 */
#include "caster/logins/address_key.h"

#include "protocol/proxy/ip_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanel {

std::string addressKey(std::string_view peerAddress) {
  std::string_view host = hostPart(peerAddress);
  if (parseIpv4(host)) return std::string(host);
  std::optional<std::array<std::uint8_t, 16>> v6 = parseIpv6(host);
  // Unlike the other keys, this one keeps any port.
  if (!v6) return std::string(peerAddress);
  const std::array<std::uint8_t, 16>& bytes = *v6;
  bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
  if (mapped) return ipv4Text(bytes.data() + 12);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Only the first 8 bytes, the /64 prefix, enter the key: bytes 0x0d, 0xb8 become "0db8:".
  for (std::size_t i = 0; i < 8; i += 2) {
    // Each group in full, so equal prefixes give equal keys.
    for (std::uint8_t b : {bytes[i], bytes[i + 1]}) {
      key += kHex[b >> 4];
      key += kHex[b & 0xF];
    }
    key += ':';
  }
  // The last group already ended in a colon, so this completes the "::".
  key += ":/64";
  return key;
}

}  // namespace corvanel
