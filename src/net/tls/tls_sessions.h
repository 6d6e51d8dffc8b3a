// Inside the socket layer only: which connections carry a TLS session, and
// what the event loop must know of them. A connection's session is found
// from its handle in a table of pages, so a plain connection pays two loads
// and a branch per receive or send, and a table shared between threads
// (a test's peers beside the caster) needs no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "net/net.h"

namespace corvanel {

struct TlsSession;

namespace tlsTable {
constexpr std::size_t kPageBits = 10;
constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
// Handles up to about four million; a connection past that gets no session.
constexpr std::size_t kPages = 4096;
using Slot = std::atomic<TlsSession*>;
extern std::atomic<Slot*> pages[kPages];
}  // namespace tlsTable

inline TlsSession* tlsSessionOf(SocketHandle handle) {
  const std::size_t page = static_cast<std::size_t>(handle) >> tlsTable::kPageBits;
  if (page >= tlsTable::kPages) return nullptr;
  tlsTable::Slot* slots = tlsTable::pages[page].load(std::memory_order_acquire);
  if (slots == nullptr) return nullptr;
  return slots[handle & (tlsTable::kPageSize - 1)].load(std::memory_order_acquire);
}

long tlsReceive(TlsSession& session, char* buffer, std::size_t size);
long tlsSend(TlsSession& session, const char* data, std::size_t size);
// Ends the session (a close_notify when its handshake was done) and frees
// it; the caller closes the socket.
void endTlsSession(SocketHandle handle, TlsSession* session);

// What a session needs from the socket before its user's calls can go on:
// a receive whose TLS record must first be sent (kWantWrite), a send whose
// record must first be read (kWantRead), as a client's first send is until
// the server's handshake answer comes. Until it comes, the other direction
// is no use to them; 0 when nothing waits so.
unsigned tlsExtraWant(SocketHandle handle);
// Whether the session holds decrypted bytes not read yet, which the
// socket's readiness no longer shows.
bool tlsHasPending(SocketHandle handle);
// The handles (of this thread's sessions) whose extra want or pending bytes
// changed since the event loop last looked; it takes and clears them.
std::vector<SocketHandle>& tlsAttention();

}  // namespace corvanel
