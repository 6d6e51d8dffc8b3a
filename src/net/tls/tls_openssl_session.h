// Inside the OpenSSL build of the socket layer only: a session as both its
// server and client halves make it, and the settings both sides share.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "net/net.h"

namespace corvanel {

struct TlsSession {
  SSL* ssl = nullptr;
  SocketHandle handle = kInvalidSocket;
  // Set once the first byte has shown a TLS record; a client's from the
  // start, since it speaks first.
  bool started = false;
  bool client = false;
  unsigned extraWant = 0;
  // Once set, every later receive and send report kTlsFailed: a failed
  // connection's session would only name a later, vaguer error.
  std::string failure;
};

namespace tlsOpenssl {

// The reason of the library's last error, which it clears.
std::string libraryError();
// TLS 1.2 at least, the cipher list and groups, no compression or
// renegotiation, partial and moving writes. False (with error) when the
// library refuses them.
bool applySafeDefaults(SSL_CTX* context, std::string& error);
// Whether a file the library is to read can be opened at all, so a wrong
// path or mode is named with the system's reason ("Permission denied")
// rather than the library's ("system lib"). False with error
// ("PATH: REASON") otherwise.
bool openable(const std::string& path, std::string& error);
// Lays the session over its handle; false when the handle is past the
// table, the SSL then freed.
bool installSession(SocketHandle handle, SSL* ssl, bool client);

}  // namespace tlsOpenssl
}  // namespace corvanel
