/*
 * Settles which address a connection is known by before its login goes on. takeProxyHeader gathers
 * the header a balancer sends first, over as many calls as the socket needs, with the partial
 * bytes kept in connection->proxyHeader; on success address and addressKey are the peer's.
 * refusedProxyHeader is the counterpart for a connection outside the trusted list: it closes it at
 * the cost of a failed login.
 */
#include "caster/logins/proxied_peer.h"

#include <algorithm>
#include <string>

#include "caster/logins/address_key.h"
#include "net/tls/tls.h"
#include "protocol/proxy/ip_text.h"
#include "protocol/proxy/proxy_header.h"

namespace corvanel {

bool fromTrustedProxy(const CasterSettings& settings, std::string_view address) {
  for (const std::string& trusted : settings.trustedProxies) {
    std::optional<AddressPrefix> prefix = parseAddressPrefix(trusted);
    // An entry that does not parse matches nothing, and the search goes on with the next.
    if (prefix && prefixContains(*prefix, address)) return true;
  }
  return false;
}

namespace {

// A balancer's connection without a header it can be read by: whatever
// came, the peer behind it is unknown.
void closeWithoutHeader(CasterState& state, const Side& side, LoginConnection* connection,
                        const char* problem) {
  state.observed.countFailure(side.isSource ? "source" : "rover", "bad PROXY header");
  closeLogin(state, side, connection,
             lineEvent(EventKind::requestRefused,
                       std::string(side.name) + " no PROXY header from the balancer " +
                           connection->address + " (" + problem + "), closed\n"));
}

}  // namespace

bool takeProxyHeader(CasterState& state, const Side& side, LoginConnection* connection) {
  for (;;) {
    ProxyHeader header = readProxyHeader(connection->proxyHeader);
    if (header.kind == ProxyHeader::Kind::malformed) {
      closeWithoutHeader(state, side, connection, header.problem);
      return false;
    }
    if (header.kind != ProxyHeader::Kind::incomplete) {
      // LOCAL: the balancer's own connection, a health check, keeps its
      // address.
      if (header.kind == ProxyHeader::Kind::proxied) {
        // Both change together: log lines name address, while turns and budgets go by addressKey.
        connection->address = header.peer;
        connection->addressKey = addressKey(header.peer);
      }
      connection->awaitingProxyHeader = false;
      connection->proxyHeader.clear();
      connection->proxyHeader.shrink_to_fit();
      // TLS can start only now, since the header travels in the clear ahead of the handshake.
      if (connection->tlsAfterHeader && !startTlsSession(connection->handle, *state.tls)) {
        closeLogin(state, side, connection, lineEvent(EventKind::acceptFailed, side.acceptErrorLine));
        return false;
      }
      state.console.report(fromEvent(side.connected, side.connectedLine, connection->address));
      return true;
    }
    char bytes[kProxyV2MostExtra];
    // Taking no more than the parser wants leaves what follows the header, a TLS handshake or the
    // request, in the socket; read here, it would be lost when proxyHeader is cleared.
    long n = receiveSome(connection->handle, bytes,
                         std::min<std::size_t>(header.wanted, sizeof bytes));
    // Tested ahead of n <= 0, so that waiting is not taken for a close; the next call carries on
    // from the bytes kept.
    if (n == kWouldBlock) return false;
    // A peer that leaves before its first byte is an ordinary close and counts as no failure;
    // after even one byte it is a header cut short.
    if (n <= 0 && connection->proxyHeader.empty()) {
      closeLogin(state, side, connection, lineEvent(EventKind::loginClosed, side.closedLine));
      return false;
    }
    if (n <= 0) {
      closeWithoutHeader(state, side, connection, "PROXY header cut short");
      return false;
    }
    connection->proxyHeader.append(bytes, static_cast<std::size_t>(n));
  }
}

// The address claimed in the header is not used: the log line and the charge both go to the
// address the connection came from.
bool refusedProxyHeader(CasterState& state, const Side& side, LoginConnection* connection,
                        std::string_view firstBytes) {
  if (!startsLikeProxyHeader(firstBytes)) return false;
  const std::string line = std::string(side.name) + " login failed from " +
                           connection->address + ": PROXY header from an untrusted address\n";
  const Event failed = fromEvent(EventKind::loginFailed, line, connection->address);
  state.console.report(failed);
  state.observed.note(failed);
  state.observed.countFailure(side.isSource ? "source" : "rover", "untrusted PROXY header");
  // A failed test's cost, so a peer cannot send them faster than guesses.
  loginsOf(state, side).turns.charge(connection->addressKey, true, Clock::now());
  // Named once, by the line above.
  const SocketHandle handle = connection->handle;
  // The handle was copied out first, as connection is not to be read after its release.
  releaseLogin(state, side, connection);
  closeSocket(handle);
  return true;
}

}  // namespace corvanel
