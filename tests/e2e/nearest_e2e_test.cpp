// The real caster with three scripted bases about 27 km apart, each sending
// its own 1005 every 30 s and an epoch every 100 ms: a rover's first frame
// is its base's 1005 at once, and a nearest-base mountpoint serves 1.0 and
// 2.0 rovers by their GGA, switches between whole frames and fails over
// when a base stops. Each wait is bounded; the switch and failover times
// are printed for the record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "caster/accounts/accounts_fixture.h"
#include "harness.h"
#include "peers.h"
#include "protocol/gnss/geodesy.h"
#include "protocol/gnss/nmea.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;
using corvanel::testing::kTractorHash;
using corvanel::testing::PeriodicSender;
using SteadyClock = std::chrono::steady_clock;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

struct Place {
  const char* name;
  unsigned station;
  Geodetic at;
};
const Place kPlaces[] = {{"A", 101, {52.0, 9.0, 60}},
                         {"B", 102, {52.0, 9.4, 60}},
                         {"C", 103, {52.25, 9.2, 60}}};

std::string ggaBetween(double f) { return ggaSentenceFor(52.0, 9.0 + 0.4 * f, 60, 43200); }

std::string stationOf(const Place& place) {
  const Ecef at = toEcef(place.at);
  return corvanel::testing::stationFrame(1005, place.station, at.x, at.y, at.z);
}

// An epoch: a 1077 carrying its station and number, as long as a real one.
std::string epochOf(const Place& place, std::uint32_t n) {
  corvanel::testing::BitWriter bits;
  bits.put(1077, 12);
  bits.put(place.station, 12);
  bits.put(n, 32);
  for (int i = 0; i < 300; ++i) bits.put(i % 5 == 2 ? 0xD3 : i & 0xFF, 8);
  return corvanel::testing::rtcmFrame(bits.bytes());
}

// A base: its 1005 every 30 s (only at its login in these tests), an epoch
// every 100 ms, each epoch's sending time kept.
class Base {
 public:
  explicit Base(const Place& place) : place_(place) {
    // The first 1005 rides with the login, so the caster knows where the
    // base is once it says the base logged in.
    link_ = logIn(kSourcePort, "SOURCE tractor-pw " + std::string(place.name) +
                                   "\r\nSource-Agent: NTRIP scripted\r\n\r\n" +
                                   stationOf(place));
    sender_ = std::make_unique<PeriodicSender>(
        *link_,
        [this](int n) {
          std::lock_guard<std::mutex> lock(mutex_);
          sentAt_.push_back(SteadyClock::now());
          return (n % 300 == 299 ? stationOf(place_) : std::string()) +
                 epochOf(place_, static_cast<std::uint32_t>(n));
        },
        100ms);
  }
  void stop() {
    sender_->stop();
    link_->close();
  }
  SteadyClock::time_point sentAt(std::uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return n < sentAt_.size() ? sentAt_[n] : SteadyClock::time_point();
  }

 private:
  const Place& place_;
  std::unique_ptr<Peer> link_;
  std::unique_ptr<PeriodicSender> sender_;
  std::mutex mutex_;
  std::vector<SteadyClock::time_point> sentAt_;
};

struct Frame {
  unsigned type = 0;
  unsigned station = 0;
  std::uint32_t epoch = 0;
  bool whole = false;  // read in full, its CRC right
};

// The next frame the rover gets; not whole when the bytes are no frame.
Frame readFrame(Peer& rover, std::chrono::milliseconds limit = 3000ms) {
  Frame frame;
  const std::string head = rover.receive(3, limit);
  if (head.size() < 3 || static_cast<unsigned char>(head[0]) != 0xD3 || (head[1] & 0xFC))
    return frame;
  const std::size_t length = (static_cast<std::size_t>(head[1] & 3) << 8) |
                             static_cast<unsigned char>(head[2]);
  const std::string rest = rover.receive(length + 3, limit);
  if (rest.size() < length + 3) return frame;
  const std::string bytes = head + rest;
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint32_t crc = (std::uint32_t{b[length + 3]} << 16) |
                            (std::uint32_t{b[length + 4]} << 8) | b[length + 5];
  frame.whole = crc24q(b, length + 3) == crc;
  frame.type = (std::uint32_t{b[3]} << 4) | (b[4] >> 4);
  frame.station = ((std::uint32_t{b[4]} & 0x0F) << 8) | b[5];
  if (frame.type == 1077)
    frame.epoch = (std::uint32_t{b[6]} << 24) | (std::uint32_t{b[7]} << 16) |
                  (std::uint32_t{b[8]} << 8) | b[9];
  return frame;
}

// Reads whole frames until one of the station's 1005 comes; false on a
// frame that is not whole or at the limit. frames counts those read.
bool untilStation(Peer& rover, unsigned station, int& frames,
                  std::chrono::milliseconds limit = 3000ms) {
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    const Frame frame = readFrame(rover, limit);
    if (!frame.whole) return false;
    ++frames;
    if (frame.type == 1005 && frame.station == station) return true;
  }
  return false;
}

std::string roverLogin(const std::string& mountpoint, const std::string& gga, bool ntrip2) {
  const std::string auth = "Authorization: Basic " + corvanel::testing::base64("rover:rover-pw");
  if (ntrip2)
    return "GET /" + mountpoint + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
           "\r\nNtrip-Version: Ntrip/2.0\r\n" +
           (gga.empty() ? "" : "Ntrip-GGA: " + gga.substr(0, gga.size() - 2) + "\r\n") + "\r\n";
  return "GET /" + mountpoint + " HTTP/1.0\r\nUser-Agent: NTRIP scripted\r\n" + auth +
         "\r\n\r\n" + gga;
}

// Logs in and reads the reply through its blank line.
std::unique_ptr<Peer> roverOn(const std::string& mountpoint, const std::string& gga = "",
                              bool ntrip2 = false) {
  auto rover = std::make_unique<Peer>(kClientPort);
  EXPECT_TRUE(rover->send(roverLogin(mountpoint, gga, ntrip2)));
  const std::string reply = rover->receiveUntil(ntrip2 ? "\r\n\r\n" : "\r\n", 5000ms);
  EXPECT_EQ(reply.substr(0, 9), ntrip2 ? "HTTP/1.1 " : "ICY 200 O") << reply;
  return rover;
}

double millisecondsSince(SteadyClock::time_point since) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

class NearestE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSigpipeIgnored);
    if (windowsBuild()) GTEST_SKIP() << "no sources file on Windows";
    ASSERT_FALSE(folder_.path().empty());
    const std::string sources = folder_.path() + "/sources";
    std::ofstream(sources) << "A:" << kTractorHash << "\nB:" << kTractorHash << "\nC:"
                           << kTractorHash << "\n";
    ASSERT_EQ(::chmod(sources.c_str(), 0600), 0);
    const std::string config = folder_.path() + "/corvanel.conf";
    std::ofstream(config) << "max_clients = 8\n"
                             "[[mountpoint]]\nname = 'NEAR'\nnearest = ['A', 'B', 'C']\n"
                             "default = 'C'\ngga_wait_seconds = 1\nswitch_km = 5\n";
    caster_ = std::make_unique<Caster>(
        std::vector<std::string>{"--config", config, "--sources-file", sources});
    ASSERT_TRUE(caster_->waitFor("Server limits: 8 clients"))
        << caster_->output() << caster_->errors();
    for (const Place& place : kPlaces) bases_.push_back(std::make_unique<Base>(place));
    ASSERT_TRUE(caster_->waitFor("source login OK", 3)) << caster_->output();
  }

  ScratchFolder folder_;
  std::unique_ptr<Caster> caster_;
  std::vector<std::unique_ptr<Base>> bases_;
};

// The bases have streamed past a second with no rover: a new rover's first
// frame is its base's 1005 at once, then only epochs under a second old.
TEST_F(NearestE2e, ANewRoversFirstFrameIsItsBases1005AtOnceThenNothingStale) {
  // C's rover marks the time: 15 epochs are 1.5 s.
  auto clock = roverOn("C");
  int frames = 0;
  ASSERT_TRUE(untilStation(*clock, 103, frames));
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(readFrame(*clock).whole);
  const auto asked = SteadyClock::now();
  auto rover = roverOn("A");
  const auto replied = SteadyClock::now();
  const Frame first = readFrame(*rover, 1000ms);
  const double firstMs = millisecondsSince(replied);
  const double loginMs = millisecondsSince(asked);
  ASSERT_TRUE(first.whole);
  EXPECT_EQ(first.type, 1005u);
  EXPECT_EQ(first.station, 101u);
  EXPECT_LT(firstMs, 100.0);
  std::printf("first frame (A's 1005) %.1f ms after the reply, %.1f ms after the request\n",
              firstMs, loginMs);
  for (int i = 0; i < 12; ++i) {
    const Frame frame = readFrame(*rover);
    ASSERT_TRUE(frame.whole) << "frame " << i;
    ASSERT_EQ(frame.type, 1077u);
    EXPECT_LT(SteadyClock::now() - bases_[0]->sentAt(frame.epoch), 1100ms) << frame.epoch;
  }
}

TEST_F(NearestE2e, RoversGetTheNearestBaseSwitchOnceBetweenFramesAndFailOver) {
  // A 1.0 rover near A, moving towards B.
  auto moving = roverOn("NEAR", ggaBetween(0.1));
  int frames = 0;
  ASSERT_TRUE(untilStation(*moving, 101, frames));
  EXPECT_EQ(frames, 1) << "A's 1005 comes first";
  ASSERT_TRUE(moving->send(ggaBetween(0.55)));
  for (int i = 0; i < 5; ++i) {
    const Frame frame = readFrame(*moving);
    ASSERT_TRUE(frame.whole);
    EXPECT_EQ(frame.station, 101u);
  }
  // 5.5 km nearer B than A: switched once, B's 1005 first after A's last
  // whole frame.
  const auto moved = SteadyClock::now();
  ASSERT_TRUE(moving->send(ggaBetween(0.6)));
  ASSERT_TRUE(untilStation(*moving, 102, frames));
  const double switchMs = millisecondsSince(moved);
  ASSERT_TRUE(caster_->waitFor("clients switched from base A to B on mountpoint NEAR"));
  std::printf("switch: B's 1005 %.1f ms after the GGA was sent\n", switchMs);
  for (int i = 0; i < 3; ++i) {
    const Frame frame = readFrame(*moving);
    ASSERT_TRUE(frame.whole);
    EXPECT_EQ(frame.station, 102u);
  }
  // A 2.0 rover placed near B by its Ntrip-GGA header.
  auto second = roverOn("NEAR", ggaBetween(0.9), true);
  frames = 0;
  ASSERT_TRUE(untilStation(*second, 102, frames));
  EXPECT_EQ(frames, 1);
  // A rover that never sends GGA: nothing for gga_wait_seconds, then C.
  auto silent = roverOn("NEAR");
  EXPECT_TRUE(silent->silentFor(800ms));
  frames = 0;
  ASSERT_TRUE(untilStation(*silent, 103, frames));
  ASSERT_TRUE(caster_->waitFor("clients served base C on mountpoint NEAR, by default"));

  // B stops: both its rovers on A, the next nearest, within 2 s.
  const auto stopped = SteadyClock::now();
  bases_[1]->stop();
  ASSERT_TRUE(untilStation(*moving, 101, frames, 2000ms));
  const double failoverMs = millisecondsSince(stopped);
  EXPECT_LT(failoverMs, 2000.0);
  std::printf("failover: A's 1005 %.1f ms after B's connection closed\n", failoverMs);
  ASSERT_TRUE(untilStation(*second, 101, frames, 2000ms));
  EXPECT_EQ(caster_->output().find("clients switched from base A to B", 0),
            caster_->output().rfind("clients switched from base A to B"))
      << "one switch from A to B";
}

}  // namespace
}  // namespace corvanel::e2e
