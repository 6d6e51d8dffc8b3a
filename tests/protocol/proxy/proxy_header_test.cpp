// PROXY protocol headers of both versions: what a balancer sends, read a
// byte or a block at a time, and the broken, truncated and foreign ones;
// the prefixes of trusted_proxies.
#include <gtest/gtest.h>

#include <string>

#include "protocol/proxy/ip_text.h"
#include "protocol/proxy/proxy_header.h"

namespace corvanel {
namespace {

using Kind = ProxyHeader::Kind;

// The length 12 is spelled out because the fifth byte is zero; built from the literal alone, the
// string would end there and hold only "\r\n\r\n".
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 block: command (0 LOCAL, 1 PROXY), family, then the bytes
// after the 16 fixed ones.
std::string v2(unsigned command, unsigned family, const std::string& extra) {
  std::string block = kSignature;
  // The high half of this byte is the version, the low half the command, so PROXY gives 0x21 and
  // LOCAL gives 0x20.
  block += static_cast<char>(0x20 | command);
  block += static_cast<char>(family);
  // The length goes out high byte first: the 12 bytes of kTcp4 give 0x00 0x0C. Only the low 16
  // bits are written, so an extra beyond 65535 bytes would no longer match its own length field.
  block += static_cast<char>(extra.size() >> 8);
  block += static_cast<char>(extra.size() & 0xFF);
  return block + extra;
}

// Takes ints and casts them one at a time, so values above 0x7F need no cast in the lists and zero
// bytes are kept. Ports are written high byte first: 0x9C 0xB0 is 156 * 256 + 176 = 40112.
std::string bytesOf(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// 192.0.2.7:40112 -> 198.51.100.1:1103
const std::string kTcp4 = bytesOf({192, 0, 2, 7, 198, 51, 100, 1, 0x9C, 0xB0, 0x04, 0x4F});
// 2001:db8::7:40112 -> 2001:db8::1:1103
const std::string kTcp6 =
    bytesOf({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,
             0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9C, 0xB0, 0x04, 0x4F});

// Reads as the caster does: only as many bytes as the header wants, so the
// request behind it stays unread.
ProxyHeader readLikeTheCaster(const std::string& stream, std::size_t& consumed) {
  // The first call passes an empty string, so the parser itself must say how much to read first.
  // An incomplete header has to want at least one byte, or this loop would not end while the
  // stream still holds some.
  std::string read;
  for (;;) {
    ProxyHeader header = readProxyHeader(read);
    if (header.kind != Kind::incomplete) {
      consumed = read.size();
      return header;
    }
    if (read.size() == stream.size()) {
      consumed = read.size();
      return header;  // truncated: the peer sent no more
    }
    // substr stops at the end of the stream, so a header that wants more than is left gets the
    // rest, and the next turn returns it as incomplete.
    read += stream.substr(read.size(), header.wanted);
  }
}

TEST(ProxyHeader, ReadsEachVersionWithoutReadingPastIt) {
  struct Case {
    const char* name;
    std::string header;
    Kind kind;
    std::string peer;
  };
  // Peers are expected in one normal form: IPv6 in lower case with its zeros shortened and in
  // brackets, a mapped IPv4 address as plain IPv4. The family bytes 0x11, 0x21 and 0x31 are TCP
  // over IPv4, TCP over IPv6 and a UNIX stream, whose two paths of 108 bytes make the 216. A local
  // header leaves the peer empty even where addresses came with it.
  const Case cases[] = {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 198.51.100.1 40112 1103\r\n", Kind::proxied,
       "192.0.2.7:40112"},
      {"v1 TCP6", "PROXY TCP6 2001:DB8:0:0::7 2001:db8::1 40112 1103\r\n", Kind::proxied,
       "[2001:db8::7]:40112"},
      {"v1 TCP6 mapped IPv4", "PROXY TCP6 ::ffff:192.0.2.7 ::1 5 1103\r\n", Kind::proxied,
       "192.0.2.7:5"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Kind::local, ""},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", Kind::local, ""},
      {"v2 PROXY TCP4", v2(1, 0x11, kTcp4), Kind::proxied, "192.0.2.7:40112"},
      {"v2 PROXY TCP6", v2(1, 0x21, kTcp6), Kind::proxied, "[2001:db8::7]:40112"},
      {"v2 PROXY TCP4 with TLVs", v2(1, 0x11, kTcp4 + bytesOf({0x04, 0, 2, 'a', 'b'})),
       Kind::proxied, "192.0.2.7:40112"},
      {"v2 LOCAL", v2(0, 0x00, ""), Kind::local, ""},
      {"v2 LOCAL with addresses", v2(0, 0x11, kTcp4), Kind::local, ""},
      {"v2 PROXY UNSPEC", v2(1, 0x00, ""), Kind::local, ""},
      {"v2 PROXY UNIX", v2(1, 0x31, std::string(216, 'x')), Kind::local, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A request and a TLS hello's first byte behind it.
    const std::string stream = c.header + "\x16GET /MOUNT HTTP/1.0\r\n\r\n";
    std::size_t consumed = 0;
    ProxyHeader header = readLikeTheCaster(stream, consumed);
    EXPECT_EQ(header.kind, c.kind) << header.problem;
    EXPECT_EQ(header.peer, c.peer);
    // The length is what the parser reports, consumed what the loop really took. Both must match:
    // a right length with too many bytes consumed would have swallowed the start of the request.
    EXPECT_EQ(header.length, c.header.size());
    EXPECT_EQ(consumed, c.header.size()) << "read past the header";
    // All at once reads the same.
    EXPECT_EQ(readProxyHeader(c.header).peer, c.peer);
  }
}

TEST(ProxyHeader, RefusesBrokenTruncatedAndForeignOnes) {
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;  // malformed, or incomplete for a truncated one
  };
  // Byte 12, the first after the signature, carries version and command, so 0x11 turns version 2
  // into 1 and leaves the command PROXY. Byte 10 is the T of QUIT.
  std::string v2BadVersion = v2(1, 0x11, kTcp4);
  v2BadVersion[12] = 0x11;
  std::string v2BadSignature = v2(1, 0x11, kTcp4);
  v2BadSignature[10] = 'X';
  // Too short and truncated differ in the length field. Cutting the addresses before v2() gives a
  // block that is complete by its own length but has 11 of the 12 bytes needed, which is
  // malformed. Cutting the finished block at 20 leaves 4 of the 12 promised bytes, which is
  // incomplete; cutting at 14 loses the length field itself. The overlong v1 line has 11 + 100 + 2
  // = 113 bytes, above the 107 that version 1 allows.
  const Case cases[] = {
      {"no header: a request", "GET /MOUNT HTTP/1.0\r\n\r\n", Kind::malformed},
      {"no header: a SOURCE line", "SOURCE pw MOUNT\r\n\r\n", Kind::malformed},
      {"no header: a TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9), Kind::malformed},
      {"v1 lower case", "proxy TCP4 192.0.2.7 198.51.100.1 1 2\r\n", Kind::malformed},
      {"v1 bare LF", "PROXY TCP4 192.0.2.7 198.51.100.1 1 2\n", Kind::malformed},
      {"v1 five fields", "PROXY TCP4 192.0.2.7 198.51.100.1 1\r\n", Kind::malformed},
      {"v1 seven fields", "PROXY TCP4 192.0.2.7 198.51.100.1 1 2 3\r\n", Kind::malformed},
      {"v1 two spaces", "PROXY TCP4  192.0.2.7 198.51.100.1 1 2\r\n", Kind::malformed},
      {"v1 UDP4", "PROXY UDP4 192.0.2.7 198.51.100.1 1 2\r\n", Kind::malformed},
      {"v1 TCP4 with an IPv6 address", "PROXY TCP4 ::1 198.51.100.1 1 2\r\n", Kind::malformed},
      {"v1 bad address", "PROXY TCP4 192.0.2.256 198.51.100.1 1 2\r\n", Kind::malformed},
      {"v1 port too big", "PROXY TCP4 192.0.2.7 198.51.100.1 65536 2\r\n", Kind::malformed},
      {"v1 port with a zero first", "PROXY TCP4 192.0.2.7 198.51.100.1 01 2\r\n",
       Kind::malformed},
      {"v1 too long", "PROXY TCP6 " + std::string(100, '1') + "\r\n", Kind::malformed},
      {"v1 truncated", "PROXY TCP4 192.0.2.7 198.5", Kind::incomplete},
      {"v2 bad signature", v2BadSignature, Kind::malformed},
      {"v2 version 1", v2BadVersion, Kind::malformed},
      {"v2 unknown command", v2(2, 0x11, kTcp4), Kind::malformed},
      {"v2 TCP4 too short", v2(1, 0x11, kTcp4.substr(0, 11)), Kind::malformed},
      {"v2 TCP6 too short", v2(1, 0x21, kTcp6.substr(0, 35)), Kind::malformed},
      {"v2 too long", v2(1, 0x11, std::string(kProxyV2MostExtra + 1, '\0')), Kind::malformed},
      {"v2 truncated in the fixed bytes", v2(1, 0x11, kTcp4).substr(0, 14), Kind::incomplete},
      {"v2 truncated in the addresses", v2(1, 0x11, kTcp4).substr(0, 20), Kind::incomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t consumed = 0;
    ProxyHeader header = readLikeTheCaster(c.bytes, consumed);
    EXPECT_EQ(header.kind, c.kind);
    EXPECT_TRUE(header.peer.empty());
    // Only a malformed header must give a reason; for a truncated one the text is left open.
    if (c.kind == Kind::malformed) {
      EXPECT_STRNE(header.problem, "");
    }
  }
}

TEST(ProxyHeader, TellsAHeaderFromAnUntrustedPeerByItsFirstBytes) {
  EXPECT_TRUE(startsLikeProxyHeader("PROXY TCP4 192.0.2.7 198.51.100.1 1 2\r\nGET /"));
  EXPECT_TRUE(startsLikeProxyHeader(v2(1, 0x11, kTcp4)));
  EXPECT_FALSE(startsLikeProxyHeader("GET /MOUNT HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(startsLikeProxyHeader("SOURCE pw MOUNT\r\n"));
  // These are the first four bytes of the version 2 signature, yet two blank lines alone must not
  // count as a header.
  EXPECT_FALSE(startsLikeProxyHeader("\r\n\r\n"));
}

TEST(AddressPrefix, MatchesPeersAsTheSocketLayerWritesThem) {
  struct Case {
    const char* prefix;
    const char* peer;
    bool inside;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7:5000", true},
      {"192.0.2.7", "192.0.2.8:5000", false},
      {"192.0.2.0/24", "192.0.2.200:1", true},
      {"192.0.2.0/24", "192.0.3.1:1", false},
      {"10.0.0.0/9", "10.127.255.255:1", true},
      {"10.0.0.0/9", "10.128.0.0:1", false},
      {"0.0.0.0/0", "203.0.113.1:1", true},
      {"192.0.2.7", "[::ffff:192.0.2.7]:5000", true},
      {"192.0.2.7", "[2001:db8::7]:5000", false},
      {"2001:db8::/32", "[2001:db8:ffff::1]:5000", true},
      {"2001:db8::/32", "[2001:db9::1]:5000", false},
      {"::1", "[::1]:5000", true},
      {"::1", "127.0.0.1:5000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.peer);
    std::optional<AddressPrefix> prefix = parseAddressPrefix(c.prefix);
    // ASSERT rather than EXPECT, since the next line dereferences the optional. A failure here
    // ends the whole test, later rows included.
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefixContains(*prefix, c.peer), c.inside);
  }
  // The largest prefix length depends on the family, 32 for IPv4 and 128 for IPv6, so /33 and /129
  // are each one too many. A slash must be followed by a number, and a host name is not taken for
  // an address.
  for (const char* bad : {"", "192.0.2", "192.0.2.7/33", "::1/129", "192.0.2.7/", "10.0.0.0/a",
                          "host.example", "192.0.2.7/-1"})
    EXPECT_FALSE(parseAddressPrefix(bad)) << bad;
}

}  // namespace
}  // namespace corvanel
