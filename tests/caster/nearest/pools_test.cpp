// A nearest-base pool in-process: three bases whose 1005s place them about
// 27 km apart, rovers served the nearest by their GGA, switched between two
// frames with the new base's station message first, moved on when their
// base goes and back once it has streamed again. POSIX: the hashes need
// libxcrypt.
#include <gtest/gtest.h>

#include <sstream>

#include "caster/accounts/accounts_fixture.h"
#include "caster_fixture.h"
#include "protocol/gnss/geodesy.h"
#include "protocol/gnss/nmea.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

const Geodetic kA{52.0, 9.0, 60};
const Geodetic kB{52.0, 9.4, 60};
const Geodetic kC{52.25, 9.2, 60};

std::string stationAt(unsigned id, const Geodetic& place) {
  const Ecef at = toEcef(place);
  return stationFrame(1005, id, at.x, at.y, at.z);
}

// On the line from A to B, at fraction f of the way.
std::string ggaBetween(double f) { return ggaSentenceFor(52.0, 9.0 + 0.4 * f, 60, 43200); }

std::string login(const std::string& mountpoint, const std::string& user,
                  const std::string& password, const std::string& gga = "",
                  bool ntrip2 = false) {
  if (ntrip2)
    return "GET /" + mountpoint + " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
           base64(user + ":" + password) + "\r\nNtrip-Version: Ntrip/2.0\r\n" +
           (gga.empty() ? "" : "Ntrip-GGA: " + gga.substr(0, gga.size() - 2) + "\r\n") +
           "\r\n";
  return "GET /" + mountpoint + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\nAuthorization: Basic " +
         base64(user + ":" + password) + "\r\n\r\n" + gga;
}

class PoolsTest : public CasterTest {
 protected:
  void SetUp() override {
    sources_.write("A:" + kTractorHash + "\nB:" + kTractorHash + "\nC:" + kTractorHash + "\n");
    accounts_.write("drone:" + kDroneHash + "\n");
    MountpointSettings pool;
    pool.name = "NEAR";
    pool.nearest = {"A", "B", "C"};
    pool.nearestRules.ggaWaitSeconds = 0.3;
    pool.nearestRules.returnSeconds = 1;
    pool.nearestRules.defaultMember = "C";
    settings_.mountpoints.push_back(pool);
  }
  void startPool() {
    settings_.sourcesFile = sources_.path();
    settings_.clientsFile = accounts_.path();
    settings_.maxClients = 8;
    settings_.statusPort = freePort();
    settings_.statusBind = "127.0.0.1";
    start();
  }
  std::string status(const std::string& path) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return client.receiveUntil("\x01never");
  }
  // A base logged in to its mountpoint, its station message sent.
  std::unique_ptr<Peer> base(const std::string& name, unsigned id, const Geodetic& place) {
    auto src = source();
    EXPECT_TRUE(src->send("SOURCE tractor-pw " + name + "\r\nSource-Agent: NTRIP test\r\n\r\n" +
                          stationAt(id, place)));
    EXPECT_EQ(src->receive(kReply.size()), kReply);
    return src;
  }
  std::unique_ptr<Peer> poolRover(const std::string& request, const std::string& reply = kReply) {
    auto rov = rover();
    EXPECT_TRUE(rov->send(request));
    EXPECT_EQ(rov->receive(reply.size()).substr(0, 12), reply.substr(0, 12));
    return rov;
  }

  AccountsFile sources_;
  AccountsFile accounts_;
};

TEST_F(PoolsTest, ARoverMovingFromAToBSwitchesOnceBetweenFramesAndFailsOverWhenItsBaseGoes) {
  startPool();
  auto a = base("A", 1, kA);
  auto b = base("B", 2, kB);
  auto c = base("C", 3, kC);
  ASSERT_TRUE(log_.waitFor("source login OK", 3));
  auto rov = poolRover(login("NEAR", "rover", "rover-pw", ggaBetween(0.1)));
  // A's station message at once, then A's frames only.
  EXPECT_EQ(rov->receive(stationAt(1, kA).size()), stationAt(1, kA));
  ASSERT_TRUE(log_.waitFor("clients served base A on mountpoint NEAR, 2.7 km"));
  const std::string fromA = typedFrame(1077, 1, 200);
  const std::string fromB = typedFrame(1077, 2, 180);
  ASSERT_TRUE(b->send(fromB));
  ASSERT_TRUE(a->send(fromA));
  EXPECT_EQ(rov->receive(fromA.size()), fromA);
  // Past the midpoint, but not by switch_km (5 km): it stays on A.
  ASSERT_TRUE(rov->send(ggaBetween(0.58)));
  ASSERT_TRUE(a->send(fromA));
  EXPECT_EQ(rov->receive(fromA.size()), fromA);
  // Half of A's next frame has come when the rover is 5.5 km nearer B: it
  // gets none of that frame, and B's station message comes first.
  ASSERT_TRUE(a->send(fromA.substr(0, 90)));
  ASSERT_TRUE(rov->send(ggaBetween(0.6)));
  ASSERT_TRUE(log_.waitFor("clients switched from base A to B on mountpoint NEAR, 11.0 km"));
  ASSERT_TRUE(a->send(fromA.substr(90)));
  ASSERT_TRUE(b->send(fromB));
  const std::string afterSwitch = stationAt(2, kB) + fromB;
  EXPECT_EQ(rov->receive(afterSwitch.size()), afterSwitch);
  // Back and forth within switch_km of the midpoint: no more switches.
  for (double f : {0.5, 0.45, 0.55}) ASSERT_TRUE(rov->send(ggaBetween(f)));
  ASSERT_TRUE(b->send(fromB));
  EXPECT_EQ(rov->receive(fromB.size()), fromB);
  EXPECT_EQ(log_.occurrences("clients switched"), 1);

  // B goes: A, the nearest live one, within 2 s, its station message first.
  const auto stopped = Clock::now();
  b->close();
  EXPECT_EQ(rov->receive(stationAt(1, kA).size(), 2000ms), stationAt(1, kA));
  EXPECT_LT(Clock::now() - stopped, 2s);
  ASSERT_TRUE(a->send(fromA));
  EXPECT_EQ(rov->receive(fromA.size()), fromA);
  // On to 11 km nearer B while it is down; B back: the rover returns once
  // B has streamed return_seconds (1 s).
  ASSERT_TRUE(rov->send(ggaBetween(0.7)));
  auto b2 = base("B", 2, kB);
  ASSERT_TRUE(log_.waitFor("clients switched from base A to B", 2, 5000ms)) << log_.text();
  ASSERT_TRUE(b2->send(fromB));
  const std::string back = stationAt(2, kB) + fromB;
  EXPECT_EQ(rov->receive(back.size()), back);
  // Three switches: to B, to A when B went, back to B.
  EXPECT_NE(status("/metrics").find("corvanel_rover_switches_total{mountpoint=\"NEAR\"} 3\n"),
            std::string::npos);
  const std::string json = status("/status.json");
  EXPECT_NE(json.find("\"pool\":{\"served_by\":\"B\",\"distance_km\":8.24"),
            std::string::npos) << json;
  EXPECT_NE(json.find("{\"name\":\"B\",\"live\":true,\"latitude\":52.00000000,"
                      "\"longitude\":9.40000000,\"served_rovers\":1}"),
            std::string::npos) << json;
  const std::string page = status("/");
  EXPECT_NE(page.find("base B, 8.2 km, 3 switches"), std::string::npos);
  // Drawn around the base that serves it.
  EXPECT_NE(page.find("<circle class=\"rover\""), std::string::npos);
  // Listed with nmea 1 amid its bases.
  auto table = rover();
  ASSERT_TRUE(table->send("GET / HTTP/1.0\r\n\r\n"));
  const std::string sourcetable = table->receiveUntil("ENDSOURCETABLE");
  EXPECT_NE(sourcetable.find("STR;NEAR;"), std::string::npos) << sourcetable;
}

// A base that stays connected but sends nothing for source_quiet_seconds
// is down for the pool: its rover moves on within 2 s of that.
TEST_F(PoolsTest, ASilentBaseIsLeftWithinTwoSecondsOfTheQuietLimit) {
  settings_.sourceQuietSeconds = 1;
  startPool();
  auto a = base("A", 1, kA);
  auto b = base("B", 2, kB);
  auto c = base("C", 3, kC);
  ASSERT_TRUE(log_.waitFor("source login OK", 3));
  auto rov = poolRover(login("NEAR", "rover", "rover-pw", ggaBetween(0.2)));
  EXPECT_EQ(rov->receive(stationAt(1, kA).size()), stationAt(1, kA));
  // B and C keep streaming; A falls silent.
  PeriodicSender fromB(*b, [](int) { return typedFrame(1077, 2, 50); }, 100ms);
  PeriodicSender fromC(*c, [](int) { return typedFrame(1077, 3, 50); }, 100ms);
  const auto silent = Clock::now();
  EXPECT_EQ(rov->receive(stationAt(2, kB).size(), 3000ms), stationAt(2, kB));
  EXPECT_LT(Clock::now() - silent, 1s + 2s);
  ASSERT_TRUE(log_.waitFor("clients switched from base A to B on mountpoint NEAR"));
  // The sourcetable lists the pool with nmea 1 amid its bases.
  auto table = rover();
  ASSERT_TRUE(table->send("GET / HTTP/1.0\r\n\r\n"));
  const std::string sourcetable = table->receiveUntil("ENDSOURCETABLE");
  const std::size_t line = sourcetable.find("STR;NEAR;");
  ASSERT_NE(line, std::string::npos) << sourcetable;
  const std::string fields = sourcetable.substr(line, sourcetable.find('\r', line) - line);
  EXPECT_NE(fields.find(";52.08;9.20;1;"), std::string::npos) << fields;
}

TEST_F(PoolsTest, NoPositionGetsTheDefaultA20RoverItsHeaderAndAFarOneNothing) {
  settings_.mountpoints[0].nearestRules.maxKm = 40;
  settings_.mountpoints.push_back(MountpointSettings());
  settings_.mountpoints.back().name = "A";
  settings_.mountpoints.back().rovers = std::vector<std::string>{"rover"};
  startPool();
  auto a = base("A", 1, kA);
  auto b = base("B", 2, kB);
  auto c = base("C", 3, kC);
  ASSERT_TRUE(log_.waitFor("source login OK", 3));
  // No GGA: nothing until gga_wait_seconds, then the default, C.
  auto silent = poolRover(login("NEAR", "rover", "rover-pw"));
  EXPECT_TRUE(silent->silentFor(150ms));
  EXPECT_EQ(silent->receive(stationAt(3, kC).size()), stationAt(3, kC));
  ASSERT_TRUE(log_.waitFor("clients served base C on mountpoint NEAR, by default"));
  // A 2.0 rover placed by its Ntrip-GGA header at B.
  auto second = poolRover(login("NEAR", "rover", "rover-pw", ggaBetween(0.95), true),
                          "HTTP/1.1 200 OK\r\n");
  ASSERT_TRUE(second->receive(1, 2000ms).size() == 1);
  ASSERT_TRUE(log_.waitFor("clients served base B on mountpoint NEAR, 1.4 km"));
  // The account rule: drone may not read A, so at A it gets B.
  auto barred = poolRover(login("NEAR", "drone", "drone-pw", ggaBetween(0)));
  ASSERT_TRUE(log_.waitFor("clients served base B on mountpoint NEAR, 27.5 km"));
  // 100 km north of every base: nothing, with the distance.
  auto far = poolRover(login("NEAR", "rover", "rover-pw",
                             ggaSentenceFor(53.2, 9.2, 60, 43200)));
  ASSERT_TRUE(log_.waitFor("from the nearest live base C of mountpoint NEAR, beyond max_km"));
  ASSERT_TRUE(c->send(typedFrame(1230, 3, 6)));
  EXPECT_TRUE(far->silentFor(100ms));
}

}  // namespace
}  // namespace corvanel::testing
