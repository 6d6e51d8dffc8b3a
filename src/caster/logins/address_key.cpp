/*
 * Reduces the text of a peer address to the string its logins are counted under. addressKey strips
 * the text with hostPart, then tries the IPv4 parser and, when that fails, the IPv6 one; text both
 * reject comes back whole, port included. Each parser returns bytes in network order and gives
 * nullopt unless the whole text fits. IPv6 keys are written from the bytes, so different spellings
 * of one address meet in one key.
 */
#include "caster/logins/address_key.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanel {
namespace {

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Takes up to four digits, one more than is valid, so "1234" is refused below and value cannot
    // pass 9999.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' &&
           text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: up to eight groups of hex, one "::" standing for the zero
// groups left out, the last 32 bits possibly in dotted IPv4 form.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
  // Groups before "::" go to head and those after it to tail, because how many zero groups lie
  // between is known only once the text ends.
  std::array<std::uint16_t, 8> head{};
  std::array<std::uint16_t, 8> tail{};
  std::size_t headCount = 0;
  std::size_t tailCount = 0;
  bool gap = false;
  if (text.substr(0, 2) == "::") {
    gap = true;
    text.remove_prefix(2);
  } else if (text.substr(0, 1) == ":") {
    return std::nullopt;
  }
  while (!text.empty()) {
    std::size_t& count = gap ? tailCount : headCount;
    std::array<std::uint16_t, 8>& groups = gap ? tail : head;
    std::size_t end = text.find(':');
    std::string_view group = text.substr(0, end);
    if (end == std::string_view::npos &&
        group.find('.') != std::string_view::npos) {
      std::optional<std::array<std::uint8_t, 4>> v4 = parseIpv4(group);
      if (!v4 || headCount + tailCount + 2 > 8) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      break;
    }
    if (group.empty() || group.size() > 4 || headCount + tailCount >= 8)
      return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      int digit = hexValue(c);
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    // A second colon here is a "::", allowed once. After "1::" the text is empty and the loop ends
    // with gap set, which is valid.
    if (text.substr(0, 1) == ":") {
      if (gap) return std::nullopt;
      gap = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a lone trailing ':'
    }
  }
  // "::" must stand for at least one group, so seven is the most beside it; without it all eight
  // must be written.
  if (gap ? headCount + tailCount > 7 : headCount != 8) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < headCount; ++i) groups[i] = head[i];
  // The tail is aligned to the end: 2001:db8::1 has two head groups and one tail group, which
  // lands in groups[7].
  for (std::size_t i = 0; i < tailCount; ++i)
    groups[8 - tailCount + i] = tail[i];
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return bytes;
}

std::string ipv4Text(const std::uint8_t* bytes) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

// The address without its port, brackets and zone.
std::string_view hostPart(std::string_view address) {
  // Without a closing bracket the text stays as it is, and neither parser accepts it. Unbracketed
  // text with several colons is kept whole as a bare IPv6 address.
  if (address.substr(0, 1) == "[") {
    std::size_t close = address.find(']');
    if (close != std::string_view::npos) address = address.substr(1, close - 1);
  } else if (address.find(':') == address.rfind(':')) {
    // One colon at most: IPv4 with a port, or no port at all.
    address = address.substr(0, address.find(':'));
  }
  return address.substr(0, address.find('%'));
}

}  // namespace

std::string addressKey(std::string_view peerAddress) {
  std::string_view host = hostPart(peerAddress);
  if (parseIpv4(host)) return std::string(host);
  std::optional<std::array<std::uint8_t, 16>> v6 = parseIpv6(host);
  if (!v6) return std::string(peerAddress);
  const std::array<std::uint8_t, 16>& bytes = *v6;
  bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
  if (mapped) return ipv4Text(bytes.data() + 12);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Eight bytes are the /64 prefix: 2001:db8::1 gives "2001:0db8:0000:0000::/64".
  for (std::size_t i = 0; i < 8; i += 2) {
    // Each group in full, so equal prefixes give equal keys.
    for (std::uint8_t b : {bytes[i], bytes[i + 1]}) {
      key += kHex[b >> 4];
      key += kHex[b & 0xF];
    }
    key += ':';
  }
  key += ":/64";
  return key;
}

}  // namespace corvanel
