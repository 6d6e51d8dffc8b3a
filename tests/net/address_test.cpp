// Addresses as an operator writes them and as the console shows peers,
// the same on Winsock and BSD sockets.
#include <gtest/gtest.h>

#include <string>

#include "net/net.h"
#include "test_support.h"

namespace corvanel {
namespace {

class AddressTest : public ::testing::Test {
 protected:
  // Winsock's getaddrinfo needs the socket layer started.
  void SetUp() override { ASSERT_EQ(startSockets(), 0); }
};

TEST_F(AddressTest, ReadsNumericIpv4AndIpv6AddressesOnly) {
  struct Good {
    const char* text;
    bool ipv6;
    const char* shown;
  };
  const Good good[] = {
      {"0.0.0.0", false, "0.0.0.0"},
      {"127.0.0.1", false, "127.0.0.1"},
      {"192.0.2.254", false, "192.0.2.254"},
      {"::", true, "::"},
      {"::1", true, "::1"},
      {"[::1]", true, "::1"},
      {"[::]", true, "::"},
      {"2001:DB8:0:0::1", true, "2001:db8::1"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    std::optional<SocketAddress> address = parseAddress(g.text);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(isIpv6(*address), g.ipv6);
    EXPECT_EQ(addressText(*address), g.shown);
  }
  // Names would mean a resolver at start; the short and hexadecimal IPv4
  // forms that inet_aton reads are more likely typing mistakes.
  const char* const bad[] = {
      "",           "localhost",   "example.org", "127.1",         "0x7f.0.0.1",
      "256.1.1.1",  "1.2.3.4.5",   "1.2.3.",      " 127.0.0.1",    "127.0.0.1 ",
      "::1::",      "[::1",        "::1]",        "1.2.3.4:1102",  "[::1]:1102",
      "*",          "2001:db8::g", "[]",          "0.0.0.0\n",    "::1%",
      "[::1]]",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    EXPECT_FALSE(parseAddress(text).has_value());
  }
  EXPECT_FALSE(parseAddress(std::string("127.0.0.1\0", 10)).has_value())
      << "a zero byte does not end the address";
}

TEST_F(AddressTest, ShowsEndpointsWithIpv6InBracketsAndMappedIpv4Plain) {
  struct Case {
    const char* address;
    const char* shown;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1:1102"},
      {"2001:db8::1", "[2001:db8::1]:1102"},
      {"::", "[::]:1102"},
      // How an IPv4 peer of a dual-stack listener arrives.
      {"::ffff:192.0.2.1", "192.0.2.1:1102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::optional<SocketAddress> address = parseAddress(c.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(endpointText(*address, 1102), c.shown);
  }
}

// A dual-stack listener (Windows makes IPv6 sockets IPv6-only unless told)
// takes both families, and each peer shows as it would on its own family.
TEST_F(AddressTest, DualStackListenerTakesBothFamiliesAndNamesEachPeer) {
  if (!testing::haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) here";
  std::optional<SocketAddress> any = parseAddress("::");
  ASSERT_TRUE(any.has_value());
  SocketHandle listener = openTcpSocketFor(*any);
  ASSERT_NE(listener, kInvalidSocket);
  setDualStack(listener, true);
  ASSERT_TRUE(bindTo(listener, *any, 0));
  ASSERT_TRUE(listenOn(listener, 4));
  const std::uint16_t port = localPort(listener);
  ASSERT_NE(port, 0);
  for (const char* client : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(client);
    SocketHandle connected = connectTcp(client, port);
    ASSERT_NE(connected, kInvalidSocket);
    ASSERT_EQ(testing::waitReadable(listener, std::chrono::seconds(5)), 1);
    SocketHandle accepted = acceptPeer(listener);
    ASSERT_NE(accepted, kInvalidSocket);
    const std::string host = std::string(client) == "::1" ? "[::1]" : client;
    EXPECT_EQ(peerAddress(accepted), host + ":" + std::to_string(localPort(connected)));
    closeSocket(accepted);
    closeSocket(connected);
  }
  closeSocket(listener);

  // Told IPv6 only, it refuses IPv4.
  SocketHandle v6Only = openTcpSocketFor(*any);
  setDualStack(v6Only, false);
  ASSERT_TRUE(bindTo(v6Only, *any, 0));
  ASSERT_TRUE(listenOn(v6Only, 4));
  testing::Peer ipv4("127.0.0.1", localPort(v6Only));
  EXPECT_FALSE(ipv4.connected());
  closeSocket(v6Only);
}

}  // namespace
}  // namespace corvanel
