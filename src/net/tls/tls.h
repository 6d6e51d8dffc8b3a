// TLS for the caster's connections: a certificate and key loaded once (and
// again on a reload), and a server session laid over an accepted
// connection; a trust store, and a client session laid over a connection
// the caster made to an upstream. Once a session is started, receiveSome,
// sendSome and closeSocket on that handle go through it, and the handshake
// runs inside its first receives (a server's) or its first send or
// receive (a client's), so the caster handles a TLS peer with the same
// calls as a plain one. Where the build has no TLS library (Windows:
// Debian has no OpenSSL for mingw), loading always fails with the reason.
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
// Why the handshake of a connection whose receive (or a client's send)
// gave kTlsFailed failed: a fixed text of the TLS library's, never
// anything the peer sent. A client whose peer's certificate did not pass
// gets "certificate verify failed: " and the check that failed, e.g.
// "unable to get local issuer certificate" or "hostname mismatch".
std::string tlsFailure(SocketHandle handle);

// The certificates a client trusts, with the same protocol floor and
// ciphers as the server side.
class TlsClientContext;

struct TlsClientLoad {
  std::shared_ptr<TlsClientContext> context;
  // "PATH: reason" when nothing was loaded.
  std::string error;
};

// caFile empty: the system's trust store (OpenSSL's default paths); else
// only the CA certificates of that PEM file.
TlsClientLoad loadTlsClientContext(const std::string& caFile);

// Makes the connected, non-blocking socket a TLS client connection to
// hostName, before anything is sent on it: the server's certificate must
// chain to the context's CAs and name hostName (a DNS name, also sent as
// SNI) or, when hostName is an IPv4 or IPv6 literal (brackets allowed),
// that address. False when no session could be made (an empty host name
// among them); the handle is then left as it was.
bool startTlsClientSession(SocketHandle handle, const TlsClientContext& context,
                           const std::string& hostName);

// Whether these first bytes of a connection are a TLS handshake record
// (type 22, version 3.x), i.e. a TLS client on a port that expects plain
// text.
inline bool looksLikeTlsHello(const char* bytes, std::size_t size) {
  return size >= 2 && static_cast<unsigned char>(bytes[0]) == 0x16 && bytes[1] == 3;
}

}  // namespace corvanel
