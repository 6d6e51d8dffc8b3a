// The Winsock side of the socket layer, where Winsock and BSD sockets
// differ: run as a Windows program (under wine when built on Linux).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/net.h"
#include "test_support.h"

namespace corvanel {
namespace {

using testing::AcceptedPair;

// Winsock's option numbers for the keepalive timing (Windows 10 1709 and
// later); MinGW's headers do not have them yet.
constexpr int kTcpKeepIdle = 3;
constexpr int kTcpKeepInterval = 17;

// The option's value, or nothing where Winsock cannot read it back.
std::optional<int> intOption(SocketHandle handle, int level, int name) {
  DWORD value = 0;
  int size = sizeof value;
  if (getsockopt(static_cast<SOCKET>(handle), level, name,
                 reinterpret_cast<char*>(&value), &size) != 0)
    return std::nullopt;
  return static_cast<int>(value);
}

class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(startSockets(), 0); }
};

// BSD sockets would listen at a port the system picks; the caster relies on
// a failed bind never turning into a listener somewhere else.
TEST_F(WinsockTest, RefusesToListenOnAnUnboundSocket) {
  SocketHandle handle = openTcpSocket();
  ASSERT_NE(handle, kInvalidSocket);
  EXPECT_FALSE(listenOn(handle, 1));
  EXPECT_EQ(lastSocketError(), WSAEINVAL);
  closeSocket(handle);
}

// Winsock's SO_REUSEADDR would let a second socket take a port in use, so a
// quick rebind must leave the first listener alone.
TEST_F(WinsockTest, APortInUseCannotBeTakenAfterAQuickRebind) {
  SocketHandle first = openTcpSocket();
  ASSERT_TRUE(bindAnyIpv4(first, 0));
  ASSERT_TRUE(listenOn(first, 1));
  SocketHandle second = openTcpSocket();
  allowQuickRebind(second);
  EXPECT_FALSE(bindAnyIpv4(second, localPort(first)));
  EXPECT_EQ(lastSocketError(), WSAEADDRINUSE);
  EXPECT_FALSE(socketErrorText(WSAEADDRINUSE).empty());
  closeSocket(second);
  closeSocket(first);
}

TEST_F(WinsockTest, TunesPeersForTheRelay) {
  for (bool noDelay : {false, true}) {
    AcceptedPair pair;
    ASSERT_NE(pair.accepted, kInvalidSocket);
    tunePeer(pair.accepted, noDelay);
    SocketHandle h = pair.accepted;
    EXPECT_EQ(intOption(h, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(h, IPPROTO_TCP, TCP_NODELAY) != 0, noDelay)
        << "only the rover's connection turns Nagle off";
    char byte;
    EXPECT_EQ(receiveSome(h, &byte, 1), kWouldBlock)
        << "the relay never blocks in a receive";
  }
}

TEST_F(WinsockTest, NoticesAVanishedPeerWithinTwoMinutes) {
  AcceptedPair pair;
  ASSERT_NE(pair.accepted, kInvalidSocket);
  tunePeer(pair.accepted, false);
  std::optional<int> idle = intOption(pair.accepted, IPPROTO_TCP, kTcpKeepIdle);
  std::optional<int> interval =
      intOption(pair.accepted, IPPROTO_TCP, kTcpKeepInterval);
  if (!idle && lastSocketError() == WSAENOPROTOOPT) {
    // Wine (8.0) sets these through SIO_KEEPALIVE_VALS on the host socket
    // but cannot read them back.
    GTEST_SKIP() << "this Winsock cannot read the keepalive timing back";
  }
  ASSERT_TRUE(idle && interval);
  EXPECT_GT(*idle, 0);
  // Windows sends 10 probes before it gives a connection up.
  EXPECT_LE(*idle + 10 * *interval, 120) << "seconds until a dead peer is noticed";
}

}  // namespace
}  // namespace corvanel
