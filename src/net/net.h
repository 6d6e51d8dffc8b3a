// The socket layer: every difference between Winsock and BSD sockets lives
// behind this header and its two platform files (net_posix.cpp,
// net_windows.cpp). The rest of the caster sees one handle type and plain
// functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

// Wide enough for a Winsock SOCKET and a POSIX descriptor alike; the invalid
// value matches Winsock's INVALID_SOCKET.
using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

using Clock = std::chrono::steady_clock;

// Starts the socket layer (WSAStartup 2.2 on Windows). On POSIX it also makes
// a send to a vanished peer fail instead of raising SIGPIPE. Returns 0 on
// success, the platform's error otherwise.
int startSockets();

// An IPv4 or IPv6 address (no port), kept in the platform's own socket
// address form.
struct SocketAddress {
  alignas(8) unsigned char bytes[28] = {};
  std::uint32_t size = 0;
};

// Reads a numeric address: "0.0.0.0", "::", "2001:db8::1", a link-local
// "fe80::1%eth0", an IPv6 address in brackets. Names are never looked up,
// so a start never waits on a resolver. Nothing when text is none of these.
std::optional<SocketAddress> parseAddress(std::string_view text);
bool isIpv6(const SocketAddress& address);
// The address in its usual text form, IPv6 without brackets.
std::string addressText(const SocketAddress& address);
// "a.b.c.d:port", "[2001:db8::1]:port"; an IPv4 client reaching a
// dual-stack listener shows as plain IPv4.
std::string endpointText(const SocketAddress& address, std::uint16_t port);

// An IPv4 TCP socket.
SocketHandle openTcpSocket();
// A TCP socket of the address's family.
SocketHandle openTcpSocketFor(const SocketAddress& address);
void closeSocket(SocketHandle handle);
// Tells the peer nothing more will be sent (a plain connection's FIN), the
// connection staying open for reading.
void finishSending(SocketHandle handle);

// SO_REUSEADDR where it only allows a quick restart (POSIX); nothing on
// Windows, where it would let another program take the port.
void allowQuickRebind(SocketHandle handle);
// For an IPv6 socket: whether it takes IPv4 connections too (IPV6_V6ONLY
// off). Set either way: Linux and Windows differ in what they assume.
void setDualStack(SocketHandle handle, bool on);
bool bindAnyIpv4(SocketHandle handle, std::uint16_t port);
bool bindTo(SocketHandle handle, const SocketAddress& address,
            std::uint16_t port);
// Listens without blocking: an accept with nothing pending fails with an
// error wouldBlock accepts.
bool listenOn(SocketHandle handle, int backlog);
// The port a bound socket got; 0 when it cannot be read.
std::uint16_t localPort(SocketHandle handle);
SocketHandle acceptPeer(SocketHandle listener);
// A blocking connection to a numeric IPv4 or IPv6 address; for peers in
// tests and benchmarks.
SocketHandle connectTcp(const char* address, std::uint16_t port);
// Connects a socket made beforehand (openTcpSocketFor), so a test can
// connect while no descriptor is left; false when it fails.
bool connectSocket(SocketHandle handle, const SocketAddress& address,
                   std::uint16_t port);

// Starts a connection without waiting for it: the handle, non-blocking
// and tuned as tunePeer with noDelay, while it is under way or made; once
// it is writable, connectError tells which. kInvalidSocket when it failed
// at once (lastSocketError says why).
SocketHandle startConnect(const SocketAddress& address, std::uint16_t port);
// 0 once the connection startConnect began is made, else its error.
int connectError(SocketHandle handle);

// The addresses a host name (or a numeric address) stands for, or why
// there are none. Blocks on the resolver: call it off the event loop.
struct Resolved {
  std::vector<SocketAddress> addresses;
  std::string error;
};
Resolved resolveHost(const std::string& host);

// Peer connections are non-blocking, with keepalive tuned to notice a
// vanished peer within two minutes; noDelay turns Nagle's algorithm off.
void tunePeer(SocketHandle handle, bool noDelay);
// Sent data left unacknowledged for unackedSeconds ends the connection.
void limitUnackedTime(SocketHandle handle, int unackedSeconds);
// Sends take no more once about bytes wait in the kernel unsent, so what a
// slow peer has not taken shows in the caller's queue instead. Where the
// system can bound only the whole send buffer (Windows, or without
// TCP_NOTSENT_LOWAT), that buffer is set to bytes, which bounds what is in
// flight as well.
void limitUnsentBytes(SocketHandle handle, int bytes);
// "a.b.c.d:port" of the connected peer; "unknown" when it cannot be read.
std::string peerAddress(SocketHandle handle);

// One receive: >0 bytes read, 0 on orderly close, -1 on error, -2 when the
// socket has nothing to read right now.
constexpr long kWouldBlock = -2;
// On a TLS connection (net/tls.h), before its handshake is done: the peer
// sent something that is no TLS handshake, or a handshake that failed.
constexpr long kNotTls = -3;
constexpr long kTlsFailed = -4;
long receiveSome(SocketHandle handle, char* buffer, std::size_t size);

// One send on a non-blocking socket: the bytes taken (>0), kWouldBlock when
// the kernel has no room right now, -1 on error.
long sendSome(SocketHandle handle, const char* data, std::size_t size);

// One send to each of many sockets, as sendSome would make them one after
// another, for a caller that hands bytes to many peers in a row. On Linux,
// built with liburing, they reach the kernel together (io_uring), one
// system call for a few hundred sockets rather than one each; elsewhere, on
// a TLS connection, and where the kernel refuses io_uring, they are made one
// by one. A handle comes at most once in a call. Each entry gets sendSome's
// result (bytes taken, kWouldBlock, -1) and, with -1, the platform's error.
struct BatchedSend {
  SocketHandle handle;
  const char* data;
  std::size_t size;
  long result = 0;
  int error = 0;
};
void sendEach(BatchedSend* sends, std::size_t count);

enum class SendResult { sent, failed, timedOut };
// Sends every byte, waiting while the peer's window is full, but never past
// the deadline.
SendResult sendAll(SocketHandle handle, const char* data, std::size_t size,
                   Clock::time_point deadline);

// What a wait is for, and what it found: readable covers data, end of
// stream, a pending connection and an error; writable, room to send.
constexpr unsigned kWantRead = 1;
constexpr unsigned kWantWrite = 2;
struct WaitEntry {
  SocketHandle handle;
  unsigned want;
  unsigned ready;
};
// One wait on every entry until one is ready or the timeout passes; fills
// each entry's ready bits (an error or hang-up counts as whatever it wanted).
// Returns how many are ready, 0 on timeout or interruption, -1 on failure.
int waitSockets(WaitEntry* entries, std::size_t count,
                std::chrono::milliseconds timeout);

int lastSocketError();
// Whether the error only says "nothing to do right now".
bool wouldBlock(int error);
// Whether the error says the process (or the system) has no descriptor
// left for a new socket.
bool outOfDescriptors(int error);
// Raises the soft limit on open descriptors to the hard one, so a caster
// started from a shell with the usual 1024 can serve more peers than that.
// Nothing to do on Windows.
void raiseDescriptorLimit();
std::string socketErrorText(int error);

}  // namespace corvanel
