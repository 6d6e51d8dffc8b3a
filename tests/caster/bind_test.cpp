// The caster on chosen bind addresses: IPv6 peers of both NTRIP versions,
// a dual-stack "::" that still serves IPv4, several addresses sharing one
// port, an address that refuses connections to another, and bind
// addresses that stop the start.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "caster_fixture.h"

namespace corvanel {
namespace {

using testing::CasterTest;
using testing::Peer;
using testing::receiveReply;

const std::string kRawUpload =
    "POST /MOUNT HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
    "Authorization: Basic OnNyYy1wdw==\r\n\r\n";
const std::string kWrongRoverLogin =
    "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6d3Jvbmc=\r\n\r\n";

class BindTest : public CasterTest {
 protected:
  void startOn(std::vector<std::string> addresses) {
    settings_.bindAddresses = std::move(addresses);
    start();
  }
  void skipWithoutIpv6() {
    if (!testing::haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) here";
  }
  // A 1.0 source logged in from address.
  std::unique_ptr<Peer> sourceAt(const char* address) {
    auto peer = std::make_unique<Peer>(address, caster_->sourcePort());
    EXPECT_TRUE(peer->send(testing::kSourceLogin));
    EXPECT_EQ(peer->receive(testing::kReply.size()), testing::kReply);
    return peer;
  }
  std::unique_ptr<Peer> roverAt(const char* address) {
    auto peer = std::make_unique<Peer>(address, caster_->clientPort());
    EXPECT_TRUE(peer->send(testing::kRoverLogin));
    EXPECT_EQ(peer->receive(testing::kReply.size()), testing::kReply);
    return peer;
  }
};

// Both logins of one NTRIP version, and their answers (DATE for the date).
struct Version {
  const char* name;
  std::string sourceLogin;
  std::string sourceReply;
  std::string roverLogin;
  std::string roverReply;
};

class Ipv6Logins : public BindTest,
                   public ::testing::WithParamInterface<Version> {};

TEST_P(Ipv6Logins, SourceAndRoverLogInAndRelayOverIpv6) {
  skipWithoutIpv6();
  const Version& v = GetParam();
  startOn({"::1"});
  const std::time_t since = std::time(nullptr);
  Peer src("::1", caster_->sourcePort());
  ASSERT_TRUE(src.connected());
  ASSERT_TRUE(src.send(v.sourceLogin));
  ASSERT_EQ(receiveReply(src, v.sourceReply, since), v.sourceReply);
  Peer rov("::1", caster_->clientPort());
  ASSERT_TRUE(rov.send(v.roverLogin));
  ASSERT_EQ(receiveReply(rov, v.roverReply, since), v.roverReply);
  const std::string data = testing::randomBytes(5000, 6);
  ASSERT_TRUE(src.send(data));
  EXPECT_EQ(rov.receive(data.size()), data);
}

INSTANTIATE_TEST_SUITE_P(
    BothVersions, Ipv6Logins,
    ::testing::Values(
        Version{"Ntrip1", testing::kSourceLogin, testing::kReply,
                testing::kRoverLogin, testing::kReply},
        Version{"Ntrip2", kRawUpload, testing::kNtrip2SourceReply,
                testing::kNtrip2RoverLogin, testing::kNtrip2StreamReply}),
    [](const ::testing::TestParamInfo<Version>& version) {
      return version.param.name;
    });

TEST_F(BindTest, SourcetableAndConsoleLinesOverIpv6) {
  skipWithoutIpv6();
  startOn({"::1"});
  auto src = sourceAt("::1");
  Peer asking("::1", caster_->clientPort());
  ASSERT_TRUE(asking.send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(asking.receive(testing::kMinimalTable.size()), testing::kMinimalTable);
  EXPECT_TRUE(asking.closedByCaster());

  Peer wrong("::1", caster_->clientPort());
  ASSERT_TRUE(wrong.send(kWrongRoverLogin));
  EXPECT_TRUE(log_.waitFor("clients login failed from [::1]:")) << log_.text();
}

// "::" with no IPv4 address beside it takes IPv4 peers too, and names them
// as IPv4 (not ::ffff:127.0.0.1).
TEST_F(BindTest, DualStackServesIpv4AndIpv6PeersAlike) {
  skipWithoutIpv6();
  startOn({"::"});
  auto src = sourceAt("127.0.0.1");
  auto rov = roverAt("::1");
  const std::string data = "over both families";
  ASSERT_TRUE(src->send(data));
  EXPECT_EQ(rov->receive(data.size()), data);

  Peer wrong("127.0.0.1", caster_->clientPort());
  ASSERT_TRUE(wrong.send(kWrongRoverLogin));
  EXPECT_TRUE(log_.waitFor("clients login failed from 127.0.0.1:")) << log_.text();
}

// On port 0 the first listener of a side gets a port and the others take
// the same one, so each side is one port on every address. With 0.0.0.0
// bound too, "::" is IPv6 only: dual stack, it would claim the same port.
TEST_F(BindTest, SeveralAddressesShareEachSidesPort) {
  skipWithoutIpv6();
  startOn({"0.0.0.0", "::"});
  auto src = sourceAt("::1");
  auto rov = roverAt("127.0.0.1");
  ASSERT_TRUE(src->send("shared"));
  EXPECT_EQ(rov->receive(6), "shared");
}

TEST_F(BindTest, ASpecificAddressRefusesConnectionsToAnother) {
  startOn({"127.0.0.1"});
  for (std::uint16_t port : {caster_->sourcePort(), caster_->clientPort()}) {
    EXPECT_FALSE(Peer("127.0.0.2", port).connected()) << port;
    if (testing::haveIpv6Loopback()) {
      EXPECT_FALSE(Peer("::1", port).connected()) << port;
    }
  }
  auto src = sourceAt("127.0.0.1");
  auto rov = roverAt("127.0.0.1");
  ASSERT_TRUE(src->send("here"));
  EXPECT_EQ(rov->receive(4), "here");
}

TEST(BindStartup, AnAddressThatIsNoNumericAddressStopsTheStartAtOnce) {
  struct Case {
    std::vector<std::string> addresses;
    std::string reason;
  };
  const Case cases[] = {
      {{"localhost"},
       "corvanel: bind address \"localhost\" is not a numeric IPv4 or IPv6 address\n"},
      {{"0.0.0.0", "127.1"},
       "corvanel: bind address \"127.1\" is not a numeric IPv4 or IPv6 address\n"},
      {{"::1", "1.2.3.4:1102"},
       "corvanel: bind address \"1.2.3.4:1102\" is not a numeric IPv4 or IPv6 "
       "address\n"},
      {{"10.0.0.1\n"},
       "corvanel: bind address \"10.0.0.1?\" is not a numeric IPv4 or IPv6 address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CasterSettings settings;
    settings.sourcePort = 0;
    settings.clientPort = 0;
    settings.bindAddresses = c.addresses;
    std::ostringstream out;
    std::ostringstream errors;
    Caster caster(settings, out, errors);
    EXPECT_EQ(caster.open(), std::optional<int>(-1));
    EXPECT_EQ(errors.str(), c.reason);
    EXPECT_EQ(out.str(), "") << "nothing opened, nothing announced";
  }
}

// Addresses of no interface here (documentation ranges): the banner names
// each, and each bind that fails is explained with its address.
TEST(BindStartup, AnAddressOfNoInterfaceFailsAtItsBindWithItsName) {
  CasterSettings settings;
  settings.bindAddresses = {"192.0.2.1", "198.51.100.1"};
  std::ostringstream out;
  std::ostringstream errors;
  Caster caster(settings, out, errors);
  EXPECT_EQ(caster.open(), std::optional<int>(-1));
  EXPECT_EQ(out.str(),
            "Corvanel NTRIP caster - one source, one rover\n"
            "Corvanel Version 0.1.1 Initializing...\n"
            "Corvanel Version 0.1.1 Starting\n"
            "Source listening on 192.0.2.1:1102\n"
            "Source listening on 198.51.100.1:1102\n"
            "Clients listening on 192.0.2.1:1103\n"
            "Clients listening on 198.51.100.1:1103\n"
            "Server limits: 1 clients, 1 clients per source, 1 sources \n"
            "M bind error !S bind error !listen M error !\n");
  std::istringstream lines(errors.str());
  std::vector<std::string> starts;
  for (std::string line; std::getline(lines, line);)
    starts.push_back(line.substr(0, line.find(": ", 10) + 2));
  EXPECT_EQ(starts, (std::vector<std::string>{
                        "corvanel: port 1102 on 192.0.2.1: ",
                        "corvanel: port 1102 on 198.51.100.1: ",
                        "corvanel: port 1103 on 192.0.2.1: ",
                        "corvanel: port 1103 on 198.51.100.1: ",
                    }))
      << errors.str();
}

}  // namespace
}  // namespace corvanel
