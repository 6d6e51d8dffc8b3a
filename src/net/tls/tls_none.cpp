// TLS where the build has no TLS library (Windows: Debian has no OpenSSL
// for mingw). Every load fails with the reason, so the caster refuses the
// TLS settings at start; no session ever exists.
#include "net/tls/tls.h"
#include "net/tls/tls_sessions.h"

namespace corvanel {

namespace tlsTable {
std::atomic<Slot*> pages[kPages];
}  // namespace tlsTable

class TlsContext {};
class TlsClientContext {};

namespace {
constexpr const char* kNoTls =
    "this build has no TLS (no TLS library for it); put stunnel in front of the "
    "plain ports instead (see README, TLS)";
}  // namespace

bool tlsAvailable() { return false; }

TlsLoad loadTlsContext(const std::string&, const std::string&) {
  TlsLoad load;
  load.error = kNoTls;
  return load;
}

TlsClientLoad loadTlsClientContext(const std::string&) {
  TlsClientLoad load;
  load.error =
      "this build has no TLS (no TLS library for it); reach an https upstream through "
      "stunnel in client mode instead";
  return load;
}

bool startTlsSession(SocketHandle, const TlsContext&) { return false; }
bool startTlsClientSession(SocketHandle, const TlsClientContext&, const std::string&) {
  return false;
}
bool isTlsSession(SocketHandle) { return false; }
std::string tlsFailure(SocketHandle) { return "no TLS in this build"; }

long tlsReceive(TlsSession&, char*, std::size_t) { return -1; }
long tlsSend(TlsSession&, const char*, std::size_t) { return -1; }
void endTlsSession(SocketHandle, TlsSession*) {}
unsigned tlsExtraWant(SocketHandle) { return 0; }
bool tlsHasPending(SocketHandle) { return false; }

std::vector<SocketHandle>& tlsAttention() {
  static std::vector<SocketHandle> none;
  return none;
}

}  // namespace corvanel
