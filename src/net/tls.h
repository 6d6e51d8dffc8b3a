// TLS for the caster's listeners: a certificate and key loaded once (and
// again on a reload), and a server session laid over an accepted
// connection. Once a session is started, receiveSome, sendSome and
// closeSocket on that handle go through it, and the handshake runs inside
// its first receives, so the caster handles a TLS peer with the same calls
// as a plain one. Where the build has no TLS library (Windows: Debian has
// no OpenSSL for mingw), loading always fails with the reason.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/net.h"

namespace corvanel {

// A certificate chain and its private key, ready to serve. Sessions
// started from it keep what they need of it, so a new one can replace it
// while they last.
class TlsContext;

struct TlsLoad {
  std::shared_ptr<TlsContext> context;
  // "PATH: reason" when nothing was loaded.
  std::string error;
};

// Whether this build can serve TLS at all.
bool tlsAvailable();

// Reads a PEM certificate (the full chain, the server's first) and its PEM
// private key. The key file is refused when others may read or change it.
TlsLoad loadTlsContext(const std::string& certificateFile,
                       const std::string& keyFile);

// Makes the accepted, non-blocking connection a TLS server connection.
// False when no session could be made; the handle is then left as it was.
bool startTlsSession(SocketHandle handle, const TlsContext& context);
bool isTlsSession(SocketHandle handle);
// Why the handshake of a connection whose receive gave kTlsFailed failed
// (a fixed text of the TLS library's, never anything the peer sent).
std::string tlsFailure(SocketHandle handle);

// Whether these first bytes of a connection are a TLS handshake record
// (type 22, version 3.x), i.e. a TLS client on a port that expects plain
// text.
inline bool looksLikeTlsHello(const char* bytes, std::size_t size) {
  return size >= 2 && static_cast<unsigned char>(bytes[0]) == 0x16 && bytes[1] == 3;
}

}  // namespace corvanel
