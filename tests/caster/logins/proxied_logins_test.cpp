// Logins passed on by a trusted balancer: the PROXY header's peer is the
// login's address (in its lines, turns and budgets), a balancer's
// connection without a usable header is closed and named, LOCAL is the
// balancer itself, and a header from anyone else is a failed login. Every
// test peer is 127.0.0.1, here the balancer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

std::string v1(const std::string& peer, int port) {
  return "PROXY TCP4 " + peer + " 127.0.0.1 " + std::to_string(port) + " 1103\r\n";
}

// A version 2 PROXY (or LOCAL) block for an IPv4 peer.
std::string v2(bool local, unsigned a, unsigned b, unsigned c, unsigned d, unsigned port) {
  std::string block = kV2Signature;
  block += static_cast<char>(local ? 0x20 : 0x21);
  block += static_cast<char>(0x11);
  block += std::string("\0\x0c", 2);
  for (unsigned byte : {a, b, c, d, 127u, 0u, 0u, 1u, port >> 8, port & 0xFF, 0x04u, 0x4Fu})
    block += static_cast<char>(byte);
  return block;
}

class ProxiedLoginsTest : public CasterTest {
 protected:
  void startBehindBalancer() {
    settings_.trustedProxies = {"127.0.0.0/8"};
    start();
    base_ = source();
    ASSERT_TRUE(base_->send(v1("192.0.2.1", 5000) + kSourceLogin));
    ASSERT_EQ(base_->receive(kReply.size()), kReply) << log_.text();
  }
  std::unique_ptr<Peer> base_;
};

TEST_F(ProxiedLoginsTest, EachVersionsPeerIsTheLoginsAddress) {
  startBehindBalancer();
  auto rov = rover();
  ASSERT_TRUE(rov->send(v2(false, 198, 51, 100, 7, 40112) + kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply) << log_.text();
  ASSERT_TRUE(base_->send("rtcm"));
  EXPECT_EQ(rov->receive(4), "rtcm");

  // A device's wrong login is named by its own address, not the balancer's.
  auto wrong = rover();
  ASSERT_TRUE(wrong->send(v1("203.0.113.9", 6000) +
                          "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6d3Jvbmc=\r\n\r\n"));
  EXPECT_TRUE(log_.waitFor("clients login failed from 203.0.113.9:6000")) << log_.text();
  EXPECT_EQ(log_.text().find("from 127.0.0.1"), std::string::npos) << log_.text();
}

TEST_F(ProxiedLoginsTest, ABalancersConnectionWithoutAUsableHeaderIsClosedAndNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;
    bool cutShort = false;  // the balancer then closes its side
  };
  std::string badVersion = v2(false, 192, 0, 2, 7, 1);
  badVersion[12] = 0x31;
  const Case cases[] = {
      {"no header", kRoverLogin, "no PROXY header"},
      {"a TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8), "no PROXY header"},
      {"v1 of an unknown protocol", "PROXY UDP4 192.0.2.7 127.0.0.1 1 2\r\n" + kRoverLogin,
       "PROXY line of an unknown protocol"},
      {"v1 bad address", "PROXY TCP4 192.0.2.300 127.0.0.1 1 2\r\n" + kRoverLogin,
       "PROXY line with a bad address"},
      {"v1 without CR", "PROXY TCP4 192.0.2.7 127.0.0.1 1 2\n" + kRoverLogin,
       "PROXY line ends without CR"},
      {"v1 truncated", "PROXY TCP4 192.0.2.7 127.0", "PROXY header cut short", true},
      {"v2 of an unknown version", badVersion + kRoverLogin, "PROXY block of an unknown version"},
      {"v2 truncated", v2(false, 192, 0, 2, 7, 1).substr(0, 20), "PROXY header cut short", true},
  };
  startBehindBalancer();
  int closed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rov = rover();
    ASSERT_TRUE(rov->send(c.bytes));
    if (c.cutShort) rov.reset();
    EXPECT_TRUE(log_.waitFor(std::string("clients no PROXY header from the balancer 127.0.0.1:"),
                             ++closed))
        << log_.text();
    EXPECT_TRUE(log_.waitFor(std::string(" (") + c.problem + "), closed\n")) << log_.text();
    if (rov) {
      EXPECT_TRUE(rov->closedByCaster());
    }
  }
  EXPECT_EQ(log_.occurrences("clients login OK"), 0);
}

TEST_F(ProxiedLoginsTest, LocalIsTheBalancerItself) {
  startBehindBalancer();
  // A health check asking for the sourcetable.
  auto check = rover();
  ASSERT_TRUE(check->send(v2(true, 0, 0, 0, 0, 0) + "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(check->receive(15), "SOURCETABLE 200") << log_.text();
  // The v1 form of it.
  auto rov = rover();
  ASSERT_TRUE(rov->send("PROXY UNKNOWN\r\n" + kRoverLogin));
  EXPECT_EQ(rov->receive(kReply.size()), kReply) << log_.text();
}

TEST_F(ProxiedLoginsTest, AHeaderFromAnUntrustedAddressIsAFailedLogin) {
  settings_.trustedProxies = {"192.0.2.0/24"};
  start();
  // The peer's own login, without a header, gets in.
  auto real = source();
  ASSERT_TRUE(real->send(kSourceLogin));
  ASSERT_EQ(real->receive(kReply.size()), kReply);
  auto src = source();
  ASSERT_TRUE(src->send(v1("192.0.2.7", 1) + kSourceLogin));
  EXPECT_TRUE(src->closedByCaster());
  auto rov = rover();
  ASSERT_TRUE(rov->send(v2(false, 192, 0, 2, 7, 1) + kRoverLogin));
  EXPECT_TRUE(rov->closedByCaster());
  EXPECT_TRUE(log_.waitFor(": PROXY header from an untrusted address\n", 2)) << log_.text();
  for (const char* side : {"sources", "clients"})
    EXPECT_EQ(log_.occurrences(std::string(side) + " login failed from 127.0.0.1:"), 1)
        << log_.text();
}

// One device behind the balancer guessing on several connections spends
// its own address's budget, not its neighbours': the real rover behind the
// same balancer is in at once.
TEST_F(ProxiedLoginsTest, AGuessingDeviceLeavesItsNeighbourBehindTheBalancerUnaffected) {
  startBehindBalancer();
  std::string guesses;
  for (int i = 0; i < 200; ++i)
    guesses += "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6Z3Vlc3M=\r\n\r\n";
  std::vector<std::unique_ptr<Peer>> guessing;
  for (int i = 0; i < 4; ++i) {
    guessing.push_back(rover());
    ASSERT_TRUE(guessing.back()->send(v1("203.0.113.9", 6000 + i) + guesses.substr(0, 3000)));
  }
  ASSERT_TRUE(log_.waitFor("clients login failed from 203.0.113.9", 3)) << log_.text();
  const auto began = Clock::now();
  auto real = rover();
  ASSERT_TRUE(real->send(v1("198.51.100.7", 7000) + kRoverLogin));
  EXPECT_EQ(real->receive(kReply.size(), 2s), kReply) << log_.text();
  EXPECT_LT(Clock::now() - began, 2s);
  EXPECT_EQ(log_.text().find("too many logins, closed the longest waiting from 198.51.100.7"),
            std::string::npos);
}

}  // namespace
}  // namespace corvanel::testing
