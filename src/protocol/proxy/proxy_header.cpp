/*
 * Reads a PROXY header in steps without keeping state between calls. The caller passes all the
 * bytes read so far, reads at most wanted more while the answer is incomplete, and calls again;
 * every call parses from the start. readProxyHeader tells the versions apart by their first bytes
 * and hands over to readV1 or readV2, which check the block and write the peer as an address with
 * its port.
 */
#include "protocol/proxy/proxy_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/proxy/ip_text.h"

namespace corvanel {
namespace {

// The length is given because the signature holds a zero byte, where a view made from the bare
// literal would end.
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::string_view kV1Start = "PROXY ";
// Both versions' first bytes can be told apart from this many.
constexpr std::size_t kFirstRead = 8;

// The pointer is stored, not the text, so problem must be a string literal or live as long.
ProxyHeader malformed(const char* problem) {
  ProxyHeader header;
  header.kind = ProxyHeader::Kind::malformed;
  header.problem = problem;
  return header;
}

ProxyHeader wants(std::size_t bytes) {
  ProxyHeader header;
  header.wanted = bytes;
  return header;
}

std::optional<unsigned> portNumber(std::string_view text) {
  // "0" is a port here, "080" is not. Five digits at most keep value below 100000, so it cannot
  // overflow before the range test.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  // Blanks are not merged: two in a row give an empty field, and so does one at the end, which the
  // <= is there for. readV1 then refuses the line for its field count or for a field that is
  // empty.
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    out.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

// "PROXY TCP4 src dst sport dport\r\n", TCP6 likewise, or "PROXY UNKNOWN
// ...\r\n" (the balancer could not tell: its own connection).
ProxyHeader readV1(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) {
    // A line that has used up its longest size without CR LF can no longer become valid, so no
    // more is asked for.
    if (bytes.size() >= kProxyV1Longest) return malformed("PROXY line too long");
    if (bytes.find('\n') != std::string_view::npos) return malformed("PROXY line ends without CR");
    // The line's length is unknown until its end is seen; asking for more than one byte could take
    // the first bytes after the header.
    return wants(1);
  }
  if (end + 2 > kProxyV1Longest) return malformed("PROXY line too long");
  std::vector<std::string_view> parts = fields(bytes.substr(0, end));
  ProxyHeader header;
  header.length = end + 2;
  // Fields after UNKNOWN are neither checked nor used.
  if (parts.size() >= 2 && parts[1] == "UNKNOWN") {
    header.kind = ProxyHeader::Kind::local;
    return header;
  }
  if (parts.size() != 6) return malformed("PROXY line without its six fields");
  const bool v4 = parts[1] == "TCP4";
  if (!v4 && parts[1] != "TCP6") return malformed("PROXY line of an unknown protocol");
  const bool addressesFit = v4 ? parseIpv4(parts[2]) && parseIpv4(parts[3])
                               : parseIpv6(parts[2]) && parseIpv6(parts[3]);
  if (!addressesFit) return malformed("PROXY line with a bad address");
  if (!portNumber(parts[4]) || !portNumber(parts[5]))
    return malformed("PROXY line with a bad port");
  header.kind = ProxyHeader::Kind::proxied;
  if (v4) {
    header.peer = std::string(parts[2]) + ":" + std::string(parts[4]);
  } else {
    std::array<std::uint8_t, 16> bytes16 = *parseIpv6(parts[2]);
    std::string text = ipv6Text(bytes16.data());
    header.peer = (text.find(':') == std::string::npos ? text : "[" + text + "]") + ":" +
                  std::string(parts[4]);
  }
  return header;
}

unsigned byteAt(std::string_view bytes, std::size_t at) {
  // Where char is signed, a byte such as 0xFF would otherwise widen to a huge unsigned value and
  // spoil the shifts in readV2.
  return static_cast<unsigned char>(bytes[at]);
}

ProxyHeader readV2(std::string_view bytes) {
  if (bytes.size() < 16) return wants(16 - bytes.size());
  const unsigned versionCommand = byteAt(bytes, 12);
  // The high half holds the version, the low half the command: 0x21 is version 2 passing on a
  // peer, 0x20 the balancer's own connection.
  if (versionCommand >> 4 != 2) return malformed("PROXY block of an unknown version");
  const unsigned command = versionCommand & 0xF;
  if (command > 1) return malformed("PROXY block of an unknown command");
  const std::size_t extra = byteAt(bytes, 14) << 8 | byteAt(bytes, 15);
  // Tested before more bytes are asked for, so the length field cannot make the caller read beyond
  // this limit.
  if (extra > kProxyV2MostExtra) return malformed("PROXY block too long");
  // With extra 12 and only the 16 fixed bytes read, 12 more are wanted.
  if (bytes.size() < 16 + extra) return wants(16 + extra - bytes.size());
  ProxyHeader header;
  // Counts everything after the fixed bytes, so TLVs behind the addresses are passed over unread.
  header.length = 16 + extra;
  const unsigned family = byteAt(bytes, 13);
  // LOCAL, or a family the caster does not take (UNIX, UDP): the balancer's
  // own connection, as the protocol asks.
  if (command == 0 || (family != 0x11 && family != 0x21)) {
    header.kind = ProxyHeader::Kind::local;
    return header;
  }
  const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 16;
  if (family == 0x11) {
    // Two addresses of 4 bytes and two ports of 2 make 12; the source port stands at offset 8.
    // Without this test a short block would be read past its end.
    if (extra < 12) return malformed("PROXY block too short for its addresses");
    header.peer = ipv4Text(data) + ":" + std::to_string(unsigned{data[8]} << 8 | data[9]);
  } else {
    // Two addresses of 16 bytes and two ports make 36, with the source port at offset 32.
    if (extra < 36) return malformed("PROXY block too short for its addresses");
    std::string text = ipv6Text(data);
    header.peer = (text.find(':') == std::string::npos ? text : "[" + text + "]") + ":" +
                  std::to_string(unsigned{data[32]} << 8 | data[33]);
  }
  header.kind = ProxyHeader::Kind::proxied;
  return header;
}

}  // namespace

ProxyHeader readProxyHeader(std::string_view bytes) {
  if (bytes.size() < kFirstRead) {
    const std::size_t n = bytes.size();
    const std::size_t v1 = std::min(n, kV1Start.size());
    // What has come so far must begin one of the two starts, so a wrong first byte is refused at
    // once. "PROXY " is six long, so with seven bytes only six are compared. No bytes at all match
    // both, and eight are wanted.
    if (bytes != kV2Signature.substr(0, n) && bytes.substr(0, v1) != kV1Start.substr(0, v1))
      return malformed("no PROXY header");
    return wants(kFirstRead - n);
  }
  if (bytes.substr(0, kV1Start.size()) == kV1Start) return readV1(bytes);
  if (bytes.substr(0, kFirstRead) == kV2Signature.substr(0, kFirstRead)) {
    // With 8 to 11 bytes the end of the signature is still unread; readV2 then asks for the rest
    // of the 16, and the next call checks it here.
    if (bytes.size() >= kV2Signature.size() &&
        bytes.substr(0, kV2Signature.size()) != kV2Signature)
      return malformed("no PROXY header");
    return readV2(bytes);
  }
  return malformed("no PROXY header");
}

// Six bytes are enough to know version 1, but version 2 needs eight; anything shorter gives false.
bool startsLikeProxyHeader(std::string_view bytes) {
  return bytes.substr(0, kV1Start.size()) == kV1Start ||
         (bytes.size() >= kFirstRead && bytes.substr(0, kFirstRead) == kV2Signature.substr(0, kFirstRead));
}

}  // namespace corvanel
