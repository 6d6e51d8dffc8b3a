/*
 * Converts IP addresses between text and bytes in network order, and tests peers against a prefix.
 * The two parsers accept only text they can use to its end and give nothing otherwise.
 * prefixContains strips the peer's port, brackets and zone with hostPart, parses what is left and
 * compares the leading bits with samePrefix. An IPv4 address mapped into IPv6 is treated as IPv4
 * both when written and when matched as a peer.
 */
#include "protocol/proxy/ip_text.h"

#include <cstddef>

namespace corvanel {
namespace {

// Mapped means ten zero bytes, then two of 0xFF; the last four bytes are the IPv4 address.
bool isMapped(const std::array<std::uint8_t, 16>& bytes) {
  bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
  return mapped;
}

bool samePrefix(const std::uint8_t* a, const std::uint8_t* b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    // With 20 bits the masks are 0xFF, 0xFF and, for the 4 left, 0xF0; then bits is negative and
    // the loop ends. Zero bits compare nothing and match every address. The caller keeps bits
    // within the length of both arrays, as parseAddressPrefix does with its limit.
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Up to four digits are read so that a fourth is seen and refused below; the same bound keeps
    // value far from overflow. Leading zeros are taken as decimal: "010" is 10.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' &&
           text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  // Whatever follows the fourth part, such as a port or a blank, makes the text invalid.
  if (!text.empty()) return std::nullopt;
  return bytes;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: up to eight groups of hex, one "::" standing for the zero
// groups left out, the last 32 bits possibly in dotted IPv4 form.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
  // Groups before "::" go to head and those after it to tail, because the size of the gap is known
  // only at the end. "2001:db8::1" gives two head groups and one tail group, which lands in
  // groups[7].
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
      // The dotted form fills two groups, so at most six may come before it.
      if (!v4 || headCount + tailCount + 2 > 8) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      break;
    }
    // An empty group here comes from a colon too many, as in "1:::2". The count test also keeps
    // the writes inside head and tail.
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
    if (text.substr(0, 1) == ":") {
      // A second "::" would leave it open how many zeros each one stands for.
      if (gap) return std::nullopt;
      gap = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a lone trailing ':'
    }
  }
  // A gap stands for at least one group, so at most seven may be written out; without a gap there
  // must be exactly eight. Empty text fails here too.
  if (gap ? headCount + tailCount > 7 : headCount != 8) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < headCount; ++i) groups[i] = head[i];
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
  if (address.substr(0, 1) == "[") {
    std::size_t close = address.find(']');
    // For "[::1]:80" close is 4 and the three characters "::1" remain. An address with an unclosed
    // bracket keeps it and then fails to parse.
    if (close != std::string_view::npos) address = address.substr(1, close - 1);
  } else if (address.find(':') == address.rfind(':')) {
    // One colon at most: IPv4 with a port, or no port at all.
    address = address.substr(0, address.find(':'));
  }
  // Without a zone find gives npos and the whole text stays. The view returned points into the
  // caller's address.
  return address.substr(0, address.find('%'));
}

// Reads 16 bytes, so the pointer must have that many behind it.
std::string ipv6Text(const std::uint8_t* bytes) {
  std::array<std::uint8_t, 16> all{};
  for (std::size_t i = 0; i < 16; ++i) all[i] = bytes[i];
  if (isMapped(all)) return ipv4Text(bytes + 12);
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];
  // The longest run of zero groups, the first of equal ones; one alone stays.
  std::size_t runStart = 8, runLength = 0;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > runLength && j - i >= 2) {
      runStart = i;
      runLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == runStart) {
      text += "::";
      // The loop's own ++i adds the last step. In 2001:db8:0:0:0:0:0:1 the run starts at 2 with
      // length 5, so i goes to 6 and then 7; the text already ends in a colon, so the last group
      // follows directly: "2001:db8::1".
      i += runLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::string group;
    // The group.empty() test makes a zero group print one "0"; other groups lose their leading
    // zeros, as 0x0db8 becomes "db8".
    for (unsigned value = groups[i]; value != 0 || group.empty(); value >>= 4)
      group.insert(group.begin(), kHex[value & 0xF]);
    text += group;
  }
  return text;
}

std::optional<AddressPrefix> parseAddressPrefix(std::string_view text) {
  std::string_view host = text.substr(0, text.find('/'));
  AddressPrefix prefix;
  if (auto v4 = parseIpv4(host)) {
    for (std::size_t i = 0; i < 4; ++i) prefix.bytes[i] = (*v4)[i];
  } else if (auto v6 = parseIpv6(host)) {
    prefix.ipv4 = false;
    prefix.bytes = *v6;
    prefix.bits = 128;
  } else {
    return std::nullopt;
  }
  // Equal sizes mean there is no slash: the prefix is the whole address, 32 or 128 bits.
  if (host.size() == text.size()) return prefix;
  std::string_view digits = text.substr(host.size() + 1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > prefix.bits) return std::nullopt;
  prefix.bits = bits;
  return prefix;
}

bool prefixContains(const AddressPrefix& prefix, std::string_view peerAddress) {
  std::string_view host = hostPart(peerAddress);
  if (auto v4 = parseIpv4(host)) return prefix.ipv4 && samePrefix(v4->data(), prefix.bytes.data(), prefix.bits);
  std::optional<std::array<std::uint8_t, 16>> v6 = parseIpv6(host);
  if (!v6) return false;
  if (isMapped(*v6)) return prefix.ipv4 && samePrefix(v6->data() + 12, prefix.bytes.data(), prefix.bits);
  return !prefix.ipv4 && samePrefix(v6->data(), prefix.bytes.data(), prefix.bits);
}

}  // namespace corvanel
