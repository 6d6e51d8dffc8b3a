// The PROXY protocol header a balancer (HAProxy's send-proxy and
// send-proxy-v2) puts before a connection's first byte, telling whose
// connection it passes on. Version 1 is one text line; version 2 a binary
// block. Pure: the caller reads the bytes, as many as wanted says, so that
// nothing after the header (a TLS handshake, the request) is read with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanel {

// The longest version 1 line, and the most a version 2 block may carry
// after its 16 fixed bytes (addresses and TLVs such as HAProxy's).
constexpr std::size_t kProxyV1Longest = 107;
constexpr std::size_t kProxyV2MostExtra = 1024;

struct ProxyHeader {
  enum class Kind {
    incomplete,  // read wanted more bytes
    malformed,   // not a header, or one that breaks its rules
    local,       // the balancer's own connection (a health check)
    proxied,     // a peer's connection, from peer
  };
  Kind kind = Kind::incomplete;
  // While incomplete: how many bytes may be read next without reading
  // past the header.
  std::size_t wanted = 0;
  // The whole header's length, once read.
  std::size_t length = 0;
  // Proxied: the peer's address as the socket layer writes one,
  // "a.b.c.d:port" or "[v6]:port".
  std::string peer;
  // Malformed: what was wrong, for the log.
  const char* problem = "";
};

// The header at the start of bytes (all that was read so far).
ProxyHeader readProxyHeader(std::string_view bytes);

// Whether bytes begin as a PROXY header of either version would (at least
// its first bytes): a peer sending one where no balancer is trusted.
bool startsLikeProxyHeader(std::string_view bytes);

}  // namespace corvanel
